#include "host/services/messaging/push_composer.h"

#include <array>
#include <cstdint>
#include <utility>

#include "host/device/device_args.h"
#include "platform/crypto.h"

namespace host {

namespace {

using platform::JsObject;
using platform::JsValue;

constexpr std::string_view kTopicPrefix = "/topics/";

// A request identifier in the platform's UUID form (version 4, upper-case hex).
Result<std::string> newIdentifier(const RandomSource& random) {
  std::array<std::uint8_t, 16> bytes{};
  if (Result<> filled = random(bytes); !filled) {
    return fail("no notification identifier could be made: " + filled.error().message);
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  const std::string hex = platform::upperHex(bytes);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

// Exactly one of a token and a topic; a topic may carry the "/topics/" prefix.
void readTarget(DeviceArgs& message, ComposedPush& push) {
  if (message.members().contains("condition")) {
    message.fail(message.path("condition") + " is not supported: address a token or a topic");
  }
  std::optional<std::string> token = message.optionalString("token");
  std::optional<std::string> topic = message.optionalString("topic");
  if (!message) return;
  if (token.has_value() == topic.has_value()) {
    return message.fail("message must have exactly one of \"token\" and \"topic\"");
  }
  if (token && token->empty()) message.fail(message.path("token") + " must not be empty");
  if (topic) {
    if (topic->starts_with(kTopicPrefix)) topic->erase(0, kTopicPrefix.size());
    if (!isValidTopicName(*topic)) {
      message.fail(message.path("topic") + ": " +
                   std::string(EmulatedMessagingService::kInvalidTopic));
    }
  }
  push.token = std::move(token);
  push.topic = std::move(topic);
}

// The data entries: strings, under any key but "aps".
void checkData(DeviceArgs& data) {
  for (const auto& [key, entry] : data.members()) {
    data.string(key);
    if (key == "aps") data.fail(data.path(key) + " is reserved for the APNs dictionary");
  }
}

// The members of the APNs dictionary that the device reads; the others pass as they are.
void checkAps(DeviceArgs& aps) {
  if (const JsValue* alert = aps.optionalStringOrObject("alert"); alert && alert->isObject()) {
    DeviceArgs fields = aps.object("alert");
    for (const char* key : {"title", "subtitle", "body"}) fields.optionalString(key);
  }
  aps.optionalInteger("badge", 0);
  aps.optionalStringOrObject("sound");
  aps.optionalString("category");
  aps.optionalInteger("content-available", 0);
}

// The alert as the device sees it: the APNs alert, completed by the general notification's title
// and body where it does not set them; written back into `aps` and into the content.
void applyAlert(JsObject& aps, const std::optional<std::string>& title,
                const std::optional<std::string>& body, platform::NotificationContent& content) {
  JsValue alert = aps.find("alert") != nullptr ? *aps.find("alert") : JsValue();
  if (title || body) {
    JsObject merged;
    if (const std::string* text = alert.asString()) merged.set("body", *text);
    if (const JsObject* object = alert.asObject()) merged = *object;
    if (title && !merged.contains("title")) merged.set("title", *title);
    if (body && !merged.contains("body")) merged.set("body", *body);
    alert = std::move(merged);
    aps.set("alert", alert);
  }
  if (const std::string* text = alert.asString()) content.body = *text;
  if (const JsObject* object = alert.asObject()) {
    for (auto [key, target] :
         {std::pair{"title", &content.title}, std::pair{"subtitle", &content.subtitle},
          std::pair{"body", &content.body}}) {
      if (const JsValue* text = object->find(key); text && text->isString()) {
        *target = *text->asString();
      }
    }
  }
}

}  // namespace

Result<ComposedPush> composePush(const JsObject& args, std::string identifier) {
  DeviceArgs reader(args);
  DeviceArgs message = reader.object("message");
  ComposedPush push;
  readTarget(message, push);

  std::optional<std::string> title;
  std::optional<std::string> body;
  if (std::optional<DeviceArgs> notification = message.optionalObject("notification")) {
    title = notification->optionalString("title");
    body = notification->optionalString("body");
  }
  std::optional<DeviceArgs> data = message.optionalObject("data");
  if (data) checkData(*data);
  JsObject payload;
  JsObject aps;
  if (std::optional<DeviceArgs> apns = message.optionalObject("apns")) {
    apns->optionalObject("headers");
    if (std::optional<DeviceArgs> given = apns->optionalObject("payload")) {
      payload = given->members();
      if (std::optional<DeviceArgs> givenAps = given->optionalObject("aps")) {
        checkAps(*givenAps);
        aps = givenAps->members();
      }
    }
  }
  if (Result<> read = reader.done(); !read) return read.error();

  auto& content = push.notification.request.content;
  push.notification.request.identifier = std::move(identifier);
  applyAlert(aps, title, body, content);
  if (const JsValue* category = aps.find("category"); category && category->isString()) {
    content.categoryIdentifier = *category->asString();
  }
  const JsValue* contentAvailable = aps.find("content-available");
  push.visible = !content.title.empty() || !content.subtitle.empty() || !content.body.empty() ||
                 aps.contains("badge") || aps.contains("sound");
  push.contentAvailable = contentAvailable != nullptr && contentAvailable->asNumber() != nullptr &&
                          *contentAvailable->asNumber() == 1;

  content.userInfo.set("aps", std::move(aps));
  for (const auto& [key, entry] : payload) {
    if (key != "aps") content.userInfo.set(key, entry);
  }
  if (data) {
    for (const auto& [key, entry] : data->members()) content.userInfo.set(key, entry);
  }
  return push;
}

PushComposer::PushComposer(EmulatedMessagingService& messaging,
                           EmulatedNotificationCenter& notifications,
                           platform::NotificationCenter& appNotifications,
                           std::function<bool()> inForeground, RandomSource random)
    : messaging_(messaging),
      notifications_(notifications),
      appNotifications_(appNotifications),
      inForeground_(std::move(inForeground)),
      random_(std::move(random)) {}

DeviceResult PushComposer::send(const JsObject& args) {
  Result<std::string> identifier = newIdentifier(random_);
  if (!identifier) return identifier.error();
  Result<ComposedPush> push = composePush(args, *identifier);
  if (!push) return push.error();

  const bool reaches = push->token ? push->token == messaging_.currentToken()
                                   : messaging_.isSubscribed(*push->topic);
  JsObject result{{"id", *identifier}, {"delivered", reaches}};
  if (!reaches) return result;

  if (push->visible) {
    if (!inForeground_ || inForeground_()) {
      result.set("flags", notifications_.present(push->notification));
    } else {
      notifications_.deliver(push->notification);
    }
  }
  bool listed = false;
  for (const auto& delivered : notifications_.delivered()) {
    listed = listed || delivered.request.identifier == *identifier;
  }
  result.set("listed", listed);
  if (push->contentAvailable) {
    appNotifications_.post({std::string(platform::kDidReceiveRemoteNotificationName),
                            {},
                            push->notification.request.content.userInfo});
  }
  result.set("posted", push->contentAvailable);
  return result;
}

void PushComposer::registerActions(DeviceActions& actions) {
  actions.add("messaging.send", [this](const JsObject& args) { return send(args); });
}

}  // namespace host
