/*
 * Turns push-service deliveries into what the phone shows and posts, and exposes the send API as
 * the device actions "messaging.send" and "messaging.failNextSend". The constructor hands
 * PushService a callback into deliver, so every accepted send that reaches this device comes back
 * here on the main thread, whether it came from the action or from elsewhere through push(). send
 * reads the action's arguments, parses them with readMessage and passes the Message to the push
 * service, which checks it, applies planned faults and calls deliver. The form builders describe
 * the argument shapes given at registration, and kFaults and faultNamed tie the fault names of
 * failNextSend to SendErrorCode values.
 */
#include "host/services/messaging/push_composer.h"

#include <array>
#include <utility>

#include "host/device/action_form.h"
#include "host/device/device_args.h"
#include "host/services/messaging/message.h"

namespace host::services::messaging {

namespace {

using platform::JsObject;
using platform::JsValue;

// The notification the phone shows for a delivery; its request identifier is the message id.
platform::Notification notificationOf(const Delivery& delivery) {
  platform::Notification notification;
  notification.request.identifier = delivery.messageId;
  platform::NotificationContent& content = notification.request.content;
  content.title = delivery.alert.title;
  content.subtitle = delivery.alert.subtitle;
  content.body = delivery.alert.body;
  content.userInfo = delivery.userInfo;
  // An absent category becomes an empty category identifier rather than staying unset.
  content.categoryIdentifier = delivery.category.value_or("");
  return notification;
}

// The names failNextSend offers: the same four codes faultNamed maps and PushService::failNext
// accepts, so no other name is offered by the action's form.
constexpr std::array<std::string_view, 4> kFaults = {"QUOTA_EXCEEDED", "UNAVAILABLE", "INTERNAL",
                                                     "THIRD_PARTY_AUTH_ERROR"};

// The form of APNs' "aps" dictionary: the keys APNs knows (checkApnsPayload holds them to it);
// other keys pass.
JsObject apsForm() {
  using form::kOptional;
  // The loc-args keys of the alert take arrays whose elements are text.
  const JsObject strings = form::arrayOf(form::text());
  const JsObject alert = form::object({{"title", form::text(), kOptional},
                                       {"subtitle", form::text(), kOptional},
                                       {"body", form::text(), kOptional},
                                       {"launch-image", form::text(), kOptional},
                                       {"title-loc-key", form::text(), kOptional},
                                       {"title-loc-args", strings, kOptional},
                                       {"subtitle-loc-key", form::text(), kOptional},
                                       {"subtitle-loc-args", strings, kOptional},
                                       {"loc-key", form::text(), kOptional},
                                       {"loc-args", strings, kOptional}},
                                      JsObject{});
  const JsObject sound = form::object({{"critical", form::integer(), kOptional},
                                       {"name", form::text(), kOptional},
                                       {"volume", form::number(), kOptional}},
                                      JsObject{});
  // "alert" and "sound" each accept either a plain string or a dictionary of the shape built
  // above.
  return form::object(
      {{"alert", form::oneOf({form::text(), alert}), kOptional},
       {"badge", form::integer(), kOptional},
       {"sound", form::oneOf({form::text(), sound}), kOptional},
       {"content-available", form::integer(), kOptional},
       {"mutable-content", form::integer(), kOptional},
       {"thread-id", form::text(), kOptional},
       {"category", form::text(), kOptional},
       {"target-content-id", form::text(), kOptional},
       {"interruption-level", form::choice({"passive", "active", "time-sensitive", "critical"}),
        kOptional},
       {"relevance-score", form::number(), kOptional}},
      JsObject{});
}

// The form of a message of the send API, as readMessage reads it. Exactly one of token, topic and
// condition addresses it; android and webpush are checked, then not used on this platform.
JsObject messageForm() {
  using form::kOptional;
  // Here `strings` is a map from keys to text, used for "data" and the APNs "headers"; a data
  // value such as the number 3 does not fit it.
  const JsObject strings = form::mapOf(form::text());
  return form::object(
      {{"name", form::text(), kOptional},
       {"token", form::text(), kOptional},
       {"topic", form::text(), kOptional},
       {"condition", form::text(), kOptional},
       {"data", strings, kOptional},
       {"notification",
        form::object({{"title", form::text(), kOptional},
                      {"body", form::text(), kOptional},
                      {"image", form::text(), kOptional}}),
        kOptional},
       {"apns",
        form::object(
            {{"headers", strings, kOptional},
             {"payload", form::object({{"aps", apsForm(), kOptional}}, JsObject{}), kOptional},
             {"fcmOptions",
              form::object({{"analyticsLabel", form::text(), kOptional},
                            {"image", form::text(), kOptional}}),
              kOptional}}),
        kOptional},
       {"android", form::anyObject(), kOptional},
       {"webpush", form::anyObject(), kOptional},
       {"fcmOptions", form::object({{"analyticsLabel", form::text(), kOptional}}), kOptional}});
}

// Maps a name back to its code by comparing it with sendErrorCodeName of each of the four codes
// kFaults lists; any other name gives nullopt.
std::optional<SendErrorCode> faultNamed(std::string_view name) {
  for (SendErrorCode code : {SendErrorCode::kQuotaExceeded, SendErrorCode::kUnavailable,
                             SendErrorCode::kInternal, SendErrorCode::kThirdPartyAuthError}) {
    if (sendErrorCodeName(code) == name) return code;
  }
  return std::nullopt;
}

}  // namespace

// registration_ is declared before push_, so it is already constructed when push_ takes a
// reference to it; the deliver lambda captures this and only runs later, from PushService::send.
PushComposer::PushComposer(MessagingService& messaging, UserNotificationCenter& notifications,
                           platform::NotificationCenter& appNotifications,
                           std::function<bool()> inForeground, PushService::MessageIds messageIds)
    : notifications_(notifications),
      appNotifications_(appNotifications),
      inForeground_(std::move(inForeground)),
      registration_(messaging),
      push_(
          registration_, [this](const Delivery& delivery) { return deliver(delivery); },
          std::move(messageIds)) {}

JsObject PushComposer::deliver(const Delivery& delivery) {
  // Binds mainThread_ to the calling thread on the first delivery and checks every later delivery
  // against it.
  mainThread_.check("PushComposer::deliver");
  const platform::Notification notification = notificationOf(delivery);
  JsObject result{{"delivered", true}};
  // A message that is not visible skips both presentation and the delivered list, but may still be
  // posted below.
  if (delivery.visible()) {
    // An empty inForeground_ function counts as foreground. In the foreground the router's
    // presentation options are returned as "flags"; in the background the notification goes
    // straight to the delivered list.
    if (!inForeground_ || inForeground_()) {
      result.set("flags", notifications_.present(notification));
    } else {
      notifications_.deliver(notification);
    }
  }
  // "listed" comes from scanning the delivered list for this message id, so it reports the result
  // of either path; in the composer test, flags 7 lead to listed true and flags 0 to false.
  bool listed = false;
  for (const auto& delivered : notifications_.delivered()) {
    listed = listed || delivered.request.identifier == delivery.messageId;
  }
  result.set("listed", listed);
  // Posting depends only on content-available, not on visibility, and carries the delivery's
  // userInfo as its payload.
  if (delivery.contentAvailable) {
    appNotifications_.post(
        {std::string(platform::kDidReceiveRemoteNotificationName), {}, delivery.userInfo});
  }
  result.set("posted", delivery.contentAvailable);
  return result;
}

DeviceResult PushComposer::send(const JsObject& args) {
  DeviceArgs reader(args);
  // The message argument must be present and an object; validateOnly defaults to false when
  // absent.
  const JsValue& sent = reader.value("message", "an object");
  const bool validateOnly = reader.optionalBoolean("validateOnly").value_or(false);
  // done reports any error from the reads above; every error of this action is prefixed with its
  // name.
  if (Result<> read = reader.done(); !read) return fail("messaging.send: " + read.error().message);
  auto message = readMessage(sent);
  if (!message) return fail("messaging.send: " + message.error().message);
  auto outcome = push_.send(*message, validateOnly);
  if (!outcome) return fail("messaging.send: " + outcome.error().message);
  // The keys deliver returned are merged in; its own "delivered": true only replaces the same
  // value. When the message does not reach this device, device is empty and the answer is just
  // {"id", "delivered": false}.
  JsObject result{{"id", outcome->messageId}, {"delivered", outcome->delivered}};
  for (const auto& [key, value] : outcome->device) result.set(key, value);
  return DeviceData(std::move(result));
}

void PushComposer::registerActions(DeviceActions& actions) {
  // Each action spec gives the name, the journaling mode, the argument form, an example argument
  // set and a description.
  actions.add(
      {"messaging.send",
       Journaling::kJournaled,
       form::object(
           {{"message", messageForm()}, {"validateOnly", form::boolean(), form::kOptional}}),
       {{"message", JsObject{{"topic", "news"},
                             {"notification", JsObject{{"title", "Hello"}, {"body", "World"}}}}}},
       "Sends a push in the send API's message format, with its rules; answers {\"id\", "
       "\"delivered\", ...}."},
      [this](const JsObject& args) { return send(args); });
  actions.add({"messaging.failNextSend",
               Journaling::kJournaled,
               form::object({{"code", form::choice(kFaults)}}),
               {{"code", "UNAVAILABLE"}},
               "The next send (here or through the REST API) fails with that error code."},
              [this](const JsObject& args) -> DeviceResult {
                DeviceArgs reader(args);
                const std::string code = reader.oneOf("code", kFaults);
                if (Result<> read = reader.done(); !read) return read.error();
                // faultNamed turns the name checked by oneOf into a code; the nullopt branch
                // covers a name it does not map.
                const std::optional<SendErrorCode> fault = faultNamed(code);
                if (!fault)
                  return fail("code \"" + code + "\" is not a fault a send can be made to meet");
                // Each call queues one fault; queued faults fail the next real sends one at a
                // time, in order.
                if (auto planned = push_.failNext(*fault); !planned)
                  return fail(planned.error().message);
                return {};
              });
}

}  // namespace host::services::messaging
