#include "host/services/messaging/push_composer.h"

#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>
#include <utility>

namespace host {

namespace {

using platform::JsObject;
using platform::JsValue;

constexpr std::string_view kTopicPrefix = "/topics/";

// A request identifier in the platform's UUID form.
std::string newIdentifier() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text;
}

// Field checks: each returns false and sets `error` naming `field` when the value is present and
// of the wrong kind.
class Checker {
 public:
  explicit Checker(std::string& error) : error_(error) {}

  const JsObject* object(const JsObject& parent, std::string_view key, const std::string& field) {
    const JsValue* value = parent.find(key);
    if (value == nullptr) return nullptr;
    if (!value->isObject()) fail(field + " must be an object");
    return value->asObject();
  }
  const std::string* text(const JsObject& parent, std::string_view key, const std::string& field) {
    const JsValue* value = parent.find(key);
    if (value == nullptr) return nullptr;
    if (!value->isString()) fail(field + " must be a string");
    return value->asString();
  }
  std::optional<long long> integer(const JsObject& parent, std::string_view key,
                                   const std::string& field) {
    const JsValue* value = parent.find(key);
    if (value == nullptr) return std::nullopt;
    auto number = value->isNumber() ? platform::exactInteger(*value->asNumber()) : std::nullopt;
    if (!number || *number < 0) fail(field + " must be a non-negative integer");
    return number;
  }
  void fail(std::string message) {
    if (ok_) error_ = std::move(message);
    ok_ = false;
  }
  bool ok() const { return ok_; }

 private:
  std::string& error_;
  bool ok_ = true;
};

}  // namespace

std::optional<ComposedPush> composePush(const JsValue& value, std::string identifier,
                                        std::string& error) {
  Checker check(error);
  const JsObject* message = value.asObject();
  if (message == nullptr) {
    error = "message must be an object";
    return std::nullopt;
  }
  ComposedPush push;

  // Target.
  if (message->contains("condition")) {
    check.fail("message.condition is not supported: address a token or a topic");
  }
  const std::string* token = check.text(*message, "token", "message.token");
  const std::string* topic = check.text(*message, "topic", "message.topic");
  if (check.ok() && (token == nullptr) == (topic == nullptr)) {
    check.fail("message must have exactly one of \"token\" and \"topic\"");
  }
  if (check.ok() && token != nullptr) {
    if (token->empty()) check.fail("message.token must not be empty");
    push.token = *token;
  }
  if (check.ok() && topic != nullptr) {
    std::string name = *topic;
    if (name.starts_with(kTopicPrefix)) name.erase(0, kTopicPrefix.size());
    if (!isValidTopicName(name))
      check.fail("message.topic: " + std::string(EmulatedMessagingService::kInvalidTopic));
    push.topic = std::move(name);
  }

  // The general notification and the data entries.
  const JsObject* notification = check.object(*message, "notification", "message.notification");
  const std::string* title = nullptr;
  const std::string* body = nullptr;
  if (notification != nullptr) {
    title = check.text(*notification, "title", "message.notification.title");
    body = check.text(*notification, "body", "message.notification.body");
  }
  const JsObject* data = check.object(*message, "data", "message.data");
  if (data != nullptr) {
    for (const auto& [key, entry] : *data) {
      if (!entry.isString()) check.fail("message.data." + key + " must be a string");
      if (key == "aps") check.fail("message.data.aps is reserved for the APNs dictionary");
    }
  }

  // The APNs payload.
  JsObject payload;
  JsObject aps;
  if (const JsObject* apns = check.object(*message, "apns", "message.apns")) {
    check.object(*apns, "headers", "message.apns.headers");
    if (const JsObject* given = check.object(*apns, "payload", "message.apns.payload")) {
      payload = *given;
      if (const JsObject* givenAps = check.object(*given, "aps", "message.apns.payload.aps")) {
        aps = *givenAps;
      }
    }
  }
  const std::string field = "message.apns.payload.aps";
  if (const JsValue* alert = aps.find("alert"); alert != nullptr && !alert->isString()) {
    if (const JsObject* alertObject = alert->asObject()) {
      for (const char* key : {"title", "subtitle", "body"}) {
        check.text(*alertObject, key, field + ".alert." + key);
      }
    } else {
      check.fail(field + ".alert must be a string or an object");
    }
  }
  check.integer(aps, "badge", field + ".badge");
  if (const JsValue* sound = aps.find("sound");
      sound != nullptr && !sound->isString() && !sound->isObject()) {
    check.fail(field + ".sound must be a string or an object");
  }
  check.text(aps, "category", field + ".category");
  const auto contentAvailable =
      check.integer(aps, "content-available", field + ".content-available");
  if (!check.ok()) return std::nullopt;

  // The alert as the device sees it: the APNs alert, completed by the general notification.
  JsValue alert = aps.find("alert") != nullptr ? *aps.find("alert") : JsValue();
  if (title != nullptr || body != nullptr) {
    JsObject merged;
    if (const std::string* text = alert.asString()) merged.set("body", *text);
    if (const JsObject* object = alert.asObject()) merged = *object;
    if (title != nullptr && !merged.contains("title")) merged.set("title", *title);
    if (body != nullptr && !merged.contains("body")) merged.set("body", *body);
    alert = std::move(merged);
    aps.set("alert", alert);
  }

  auto& content = push.notification.request.content;
  push.notification.request.identifier = std::move(identifier);
  if (const std::string* text = alert.asString()) content.body = *text;
  if (const JsObject* object = alert.asObject()) {
    for (auto [key, target] :
         {std::pair{"title", &content.title}, std::pair{"subtitle", &content.subtitle},
          std::pair{"body", &content.body}}) {
      if (const JsValue* text = object->find(key)) *target = *text->asString();
    }
  }
  if (const JsValue* category = aps.find("category")) {
    content.categoryIdentifier = *category->asString();
  }
  push.visible = !content.title.empty() || !content.subtitle.empty() || !content.body.empty() ||
                 aps.contains("badge") || aps.contains("sound");
  push.contentAvailable = contentAvailable == 1;

  content.userInfo.set("aps", std::move(aps));
  for (const auto& [key, entry] : payload) {
    if (key != "aps") content.userInfo.set(key, entry);
  }
  if (data != nullptr) {
    for (const auto& [key, entry] : *data) content.userInfo.set(key, entry);
  }
  return push;
}

PushComposer::PushComposer(EmulatedMessagingService& messaging,
                           EmulatedNotificationCenter& notifications,
                           platform::NotificationCenter& appNotifications,
                           std::function<bool()> inForeground)
    : messaging_(messaging),
      notifications_(notifications),
      appNotifications_(appNotifications),
      inForeground_(std::move(inForeground)) {}

DeviceResult PushComposer::send(const JsObject& args) {
  const JsValue* message = args.find("message");
  if (message == nullptr) return DeviceResult::failure("messaging.send: \"message\" is missing");
  std::string error;
  std::string identifier = newIdentifier();
  auto push = composePush(*message, identifier, error);
  if (!push) return DeviceResult::failure("messaging.send: " + error);

  const bool reaches = push->token ? push->token == messaging_.currentToken()
                                   : messaging_.isSubscribed(*push->topic);
  JsObject result{{"id", identifier}, {"delivered", reaches}};
  if (!reaches) return DeviceResult::success(std::move(result));

  if (push->visible) {
    if (!inForeground_ || inForeground_()) {
      result.set("flags", notifications_.present(push->notification));
    } else {
      notifications_.deliver(push->notification);
    }
  }
  bool listed = false;
  for (const auto& delivered : notifications_.delivered()) {
    listed = listed || delivered.request.identifier == identifier;
  }
  result.set("listed", listed);
  if (push->contentAvailable) {
    appNotifications_.post({std::string(platform::kDidReceiveRemoteNotificationName),
                            {},
                            push->notification.request.content.userInfo});
  }
  result.set("posted", push->contentAvailable);
  return DeviceResult::success(std::move(result));
}

void PushComposer::registerActions(DeviceActions& actions) {
  actions.add("messaging.send", [this](const JsObject& args) { return send(args); });
}

}  // namespace host
