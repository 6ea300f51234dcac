#include "host/services/messaging/push_composer.h"

#include <array>
#include <utility>

#include "host/services/common/document.h"
#include "host/services/messaging/message.h"

namespace host {

namespace {

using platform::JsObject;
using platform::JsValue;
namespace messaging = services::messaging;

constexpr std::array<std::string_view, 2> kSendFields = {"message", "validateOnly"};
constexpr std::array<std::string_view, 1> kFaultFields = {"code"};

// The notification the phone shows for a delivery; its request identifier is the message id.
platform::Notification notificationOf(const messaging::Delivery& delivery) {
  platform::Notification notification;
  notification.request.identifier = delivery.messageId;
  platform::NotificationContent& content = notification.request.content;
  content.title = delivery.alert.title;
  content.subtitle = delivery.alert.subtitle;
  content.body = delivery.alert.body;
  content.userInfo = delivery.userInfo;
  content.categoryIdentifier = delivery.category.value_or("");
  return notification;
}

std::optional<messaging::FcmErrorCode> faultNamed(std::string_view name) {
  for (messaging::FcmErrorCode code :
       {messaging::FcmErrorCode::kQuotaExceeded, messaging::FcmErrorCode::kUnavailable,
        messaging::FcmErrorCode::kInternal, messaging::FcmErrorCode::kThirdPartyAuthError}) {
    if (messaging::fcmErrorCodeName(code) == name) return code;
  }
  return std::nullopt;
}

}  // namespace

PushComposer::PushComposer(EmulatedMessagingService& messaging,
                           EmulatedNotificationCenter& notifications,
                           platform::NotificationCenter& appNotifications,
                           std::function<bool()> inForeground,
                           messaging::PushService::MessageIds messageIds)
    : notifications_(notifications),
      appNotifications_(appNotifications),
      inForeground_(std::move(inForeground)),
      registration_(messaging),
      push_(
          registration_, [this](const messaging::Delivery& delivery) { return deliver(delivery); },
          std::move(messageIds)) {}

JsObject PushComposer::deliver(const messaging::Delivery& delivery) {
  const platform::Notification notification = notificationOf(delivery);
  JsObject result{{"delivered", true}};
  if (delivery.visible()) {
    if (!inForeground_ || inForeground_()) {
      result.set("flags", notifications_.present(notification));
    } else {
      notifications_.deliver(notification);
    }
  }
  bool listed = false;
  for (const auto& delivered : notifications_.delivered()) {
    listed = listed || delivered.request.identifier == delivery.messageId;
  }
  result.set("listed", listed);
  if (delivery.contentAvailable) {
    appNotifications_.post(
        {std::string(platform::kDidReceiveRemoteNotificationName), {}, delivery.userInfo});
  }
  result.set("posted", delivery.contentAvailable);
  return result;
}

DeviceResult PushComposer::send(const JsObject& args) {
  const services::Place root = services::Place::document("args");
  const JsValue given(args);
  auto fields = services::Fields::read(given, root, kSendFields);
  if (!fields) return DeviceResult::failure("messaging.send: " + fields.error().message);
  const JsValue* sent = fields->get("message");
  if (sent == nullptr) return DeviceResult::failure("messaging.send: message must be given");
  bool validateOnly = false;
  if (const JsValue* flag = fields->get("validateOnly")) {
    if (!flag->isBoolean()) {
      return DeviceResult::failure("messaging.send: validateOnly must be a boolean");
    }
    validateOnly = *flag->asBoolean();
  }
  auto message = messaging::readMessage(*sent);
  if (!message) return DeviceResult::failure("messaging.send: " + message.error().message);
  auto outcome = push_.send(*message, validateOnly);
  if (!outcome) return DeviceResult::failure("messaging.send: " + outcome.error().message);
  JsObject result{{"id", outcome->messageId}, {"delivered", outcome->delivered}};
  for (const auto& [key, value] : outcome->device) result.set(key, value);
  return DeviceResult::success(std::move(result));
}

void PushComposer::registerActions(DeviceActions& actions) {
  actions.add("messaging.send", [this](const JsObject& args) { return send(args); });
  actions.add("messaging.failNextSend", [this](const JsObject& args) {
    const services::Place root = services::Place::document("args");
    const JsValue given(args);
    auto fields = services::Fields::read(given, root, kFaultFields);
    const JsValue* code = fields ? fields->get("code") : nullptr;
    const auto fault =
        code != nullptr && code->isString() ? faultNamed(*code->asString()) : std::nullopt;
    if (!fault) {
      return DeviceResult::failure(
          "code must be \"QUOTA_EXCEEDED\", \"UNAVAILABLE\", \"INTERNAL\" or "
          "\"THIRD_PARTY_AUTH_ERROR\"");
    }
    if (auto planned = push_.failNext(*fault); !planned) {
      return DeviceResult::failure(planned.error().message);
    }
    return DeviceResult::success();
  });
}

}  // namespace host
