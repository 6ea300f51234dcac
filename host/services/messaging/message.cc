#include "host/services/messaging/message.h"

#include <array>

#include "host/services/common/document.h"
#include "host/services/messaging/apns.h"

namespace host::services::messaging {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

constexpr std::string_view kSendErrorDetailType =
    "type.googleapis.com/google.firebase.fcm.v1.FcmError";

constexpr std::array<std::string_view, 2> kRequestFields = {"message", "validateOnly"};
constexpr std::array<std::string_view, 10> kMessageFields = {
    "name",         "token", "topic",   "condition", "data",
    "notification", "apns",  "android", "webpush",   "fcmOptions"};
constexpr std::array<std::string_view, 3> kNotificationFields = {"title", "body", "image"};
constexpr std::array<std::string_view, 3> kApnsFields = {"headers", "payload", "fcmOptions"};
constexpr std::array<std::string_view, 2> kApnsOptionsFields = {"analyticsLabel", "image"};
constexpr std::array<std::string_view, 1> kOptionsFields = {"analyticsLabel"};
constexpr std::array<std::string_view, 4> kReservedDataKeys = {"from", "message_type",
                                                               "notification", "aps"};

struct CodeText {
  std::string_view name;
  Status status;
};

CodeText textOf(SendErrorCode code) {
  switch (code) {
    case SendErrorCode::kInvalidArgument:
      return {"INVALID_ARGUMENT", Status::kInvalidArgument};
    case SendErrorCode::kUnregistered:
      return {"UNREGISTERED", Status::kNotFound};
    case SendErrorCode::kSenderIdMismatch:
      return {"SENDER_ID_MISMATCH", Status::kPermissionDenied};
    case SendErrorCode::kQuotaExceeded:
      return {"QUOTA_EXCEEDED", Status::kResourceExhausted};
    case SendErrorCode::kUnavailable:
      return {"UNAVAILABLE", Status::kUnavailable};
    case SendErrorCode::kInternal:
      return {"INTERNAL", Status::kInternal};
    case SendErrorCode::kThirdPartyAuthError:
      return {"THIRD_PARTY_AUTH_ERROR", Status::kUnauthenticated};
  }
  return {"INTERNAL", Status::kInternal};
}

JsObject sendErrorDetail(SendErrorCode code) {
  return {{"@type", kSendErrorDetailType}, {"errorCode", sendErrorCodeName(code)}};
}

bool isLabelCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.~%").find(c) != std::string_view::npos;
}

// The optional string field `name`.
RestResult<std::optional<std::string>> optionalText(const Fields& fields, std::string_view name) {
  const JsValue* value = fields.get(name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->isString()) return fields.place(name).error("must be a string");
  return std::optional<std::string>(*value->asString());
}

// An analytics label: 1 to 50 of letters, digits and "-_.~%".
RestResult<std::optional<std::string>> analyticsLabel(const JsValue* options, const Place& place,
                                                      std::span<const std::string_view> names,
                                                      std::optional<std::string>* image) {
  if (options == nullptr) return std::optional<std::string>();
  auto fields = Fields::read(*options, place, names);
  if (!fields) return fields.error();
  auto label = optionalText(*fields, "analyticsLabel");
  if (!label) return label.error();
  if (*label && ((*label)->empty() || (*label)->size() > 50 ||
                 !std::all_of((*label)->begin(), (*label)->end(), isLabelCharacter))) {
    return fields->place("analyticsLabel")
        .error("an analytics label is 1 to 50 of letters, digits and \"-_.~%\"");
  }
  if (image != nullptr) {
    auto given = optionalText(*fields, "image");
    if (!given) return given.error();
    *image = std::move(*given);
  }
  return label;
}

RestResult<Target> readTarget(const Fields& fields) {
  const std::pair<std::string_view, Target::Kind> kinds[] = {
      {"token", Target::Kind::kToken},
      {"topic", Target::Kind::kTopic},
      {"condition", Target::Kind::kCondition},
  };
  std::optional<Target> target;
  for (const auto& [name, kind] : kinds) {
    const JsValue* value = fields.get(name);
    if (value == nullptr) continue;
    if (target) return fields.place().error("has exactly one of token, topic and condition");
    const Place at = fields.place(name);
    const std::string* text = value->asString();
    if (text == nullptr) return at.error("must be a string");
    target = Target{kind, *text, {}};
  }
  if (!target) return fields.place().error("has exactly one of token, topic and condition");
  switch (target->kind) {
    case Target::Kind::kToken:
      if (target->text.empty()) return fields.place("token").error("must not be empty");
      break;
    case Target::Kind::kTopic:
      if (target->text.starts_with(kTopicPrefix)) target->text.erase(0, kTopicPrefix.size());
      if (!isValidTopicName(target->text)) {
        return fields.place("topic").error(
            "a topic name is 1 to 900 of letters, digits and \"-_.~%\"");
      }
      break;
    case Target::Kind::kCondition: {
      auto condition = parseTopicCondition(target->text);
      if (!condition) return fields.place("condition").error(condition.error().message);
      target->condition = std::move(*condition);
      break;
    }
  }
  return std::move(*target);
}

RestResult<StringPairs> readData(const JsValue& value, const Place& place) {
  const JsObject* data = value.asObject();
  if (data == nullptr) return place.error("must be an object of strings");
  StringPairs out;
  out.reserve(data->size());
  for (const auto& [key, entry] : *data) {
    const Place at = place.key(key);
    const bool reserved = std::find(kReservedDataKeys.begin(), kReservedDataKeys.end(), key) !=
                              kReservedDataKeys.end() ||
                          key.starts_with("google") || key.starts_with("gcm");
    if (reserved) {
      return at.error(
          "a reserved key: \"from\", \"message_type\", \"notification\", \"aps\" and keys "
          "starting with \"google\" or \"gcm\" are the service's");
    }
    if (!entry.isString()) return at.error("must be a string");
    out.emplace_back(key, *entry.asString());
  }
  return out;
}

RestResult<Message> readMessageAt(const JsValue& value, const Place& place) {
  auto fields = Fields::read(value, place, kMessageFields);
  if (!fields) return fields.error();
  Message message;
  if (const JsValue* name = fields->get("name"); name != nullptr && !name->isString()) {
    return fields->place("name").error("must be a string");
  }
  auto target = readTarget(*fields);
  if (!target) return target.error();
  message.target = std::move(*target);

  if (const JsValue* data = fields->get("data")) {
    auto read = readData(*data, fields->place("data"));
    if (!read) return read.error();
    message.data = std::move(*read);
  }
  if (const JsValue* notification = fields->get("notification")) {
    auto inner = Fields::read(*notification, fields->place("notification"), kNotificationFields);
    if (!inner) return inner.error();
    Notification out;
    for (auto [name, target] : {std::pair{"title", &out.title}, std::pair{"body", &out.body},
                                std::pair{"image", &out.image}}) {
      auto text = optionalText(*inner, name);
      if (!text) return text.error();
      *target = std::move(*text);
    }
    message.notification = std::move(out);
  }
  if (const JsValue* apns = fields->get("apns")) {
    auto inner = Fields::read(*apns, fields->place("apns"), kApnsFields);
    if (!inner) return inner.error();
    if (const JsValue* headers = inner->get("headers")) {
      auto read = readApnsHeaders(*headers, inner->place("headers"));
      if (!read) return read.error();
      message.apns.headers = std::move(*read);
    }
    if (const JsValue* payload = inner->get("payload")) {
      const Place at = inner->place("payload");
      if (auto checked = checkApnsPayload(*payload, at); !checked) return checked.error();
      message.apns.payload = *payload->asObject();
    }
    auto label = analyticsLabel(inner->get("fcmOptions"), inner->place("fcmOptions"),
                                kApnsOptionsFields, &message.apns.image);
    if (!label) return label.error();
    message.apns.analyticsLabel = std::move(*label);
  }
  for (std::string_view platform : {"android", "webpush"}) {
    if (const JsValue* config = fields->get(platform); config != nullptr && !config->isObject()) {
      return fields->place(platform).error("must be an object");
    }
  }
  auto label = analyticsLabel(fields->get("fcmOptions"), fields->place("fcmOptions"),
                              kOptionsFields, nullptr);
  if (!label) return label.error();
  message.analyticsLabel = std::move(*label);
  return message;
}

}  // namespace

std::string_view sendErrorCodeName(SendErrorCode code) { return textOf(code).name; }

RestError sendFailure(SendErrorCode code, std::string message) {
  RestError error = RestError::of(textOf(code).status, std::move(message));
  error.details.push_back(sendErrorDetail(code));
  return error;
}

RestError withSendErrorDetail(RestError error) {
  error.details.insert(error.details.begin(), sendErrorDetail(SendErrorCode::kInvalidArgument));
  return error;
}

RestResult<SendRequest> readSendRequest(const JsValue& body) {
  const Place root = Place::document("body");
  auto fields = Fields::read(body, root, kRequestFields);
  if (!fields) return withSendErrorDetail(fields.error());
  SendRequest request;
  if (const JsValue* validateOnly = fields->get("validateOnly")) {
    if (!validateOnly->isBoolean()) {
      return withSendErrorDetail(fields->place("validateOnly").error("must be a boolean"));
    }
    request.validateOnly = *validateOnly->asBoolean();
  }
  const JsValue* message = fields->get("message");
  if (message == nullptr) return withSendErrorDetail(fields->place("message").error("is missing"));
  auto read = readMessageAt(*message, fields->place("message"));
  if (!read) return withSendErrorDetail(read.error());
  request.message = std::move(*read);
  return request;
}

RestResult<Message> readMessage(const JsValue& message) {
  const Place place("message");
  auto read = readMessageAt(message, place);
  if (!read) return withSendErrorDetail(read.error());
  return read;
}

bool addresses(const Target& target, const std::optional<std::string>& token,
               const std::function<bool(std::string_view topic)>& subscribed) {
  switch (target.kind) {
    case Target::Kind::kToken:
      return token && *token == target.text;
    case Target::Kind::kTopic:
      return subscribed(target.text);
    case Target::Kind::kCondition:
      return target.condition.holds(subscribed);
  }
  return false;
}

JsObject sendAnswer(std::string_view project, std::string_view messageId) {
  return {{"name", "projects/" + std::string(project) + "/messages/" + std::string(messageId)}};
}

}  // namespace host::services::messaging
