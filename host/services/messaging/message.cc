/*
 * Reads and checks the JSON body of a Firebase Cloud Messaging v1 send request, and builds the
 * errors and answers the send endpoint returns. readSendRequest and readMessage run readMessageAt,
 * which checks each block against the service's rules, keeps target, data, notification, apns and
 * analytics fields in a Message, and checks android and webpush blocks without keeping them. Each
 * read error gets an INVALID_ARGUMENT FcmError detail in front; sendFailure, withQuotaFailure and
 * sendAnswer shape other replies, and addresses decides whether a target reaches a device with a
 * given token and topic subscriptions.
 */
#include "host/services/messaging/message.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "host/base/ascii.h"
#include "host/services/common/document.h"
#include "host/services/messaging/apns.h"

namespace host::services::messaging {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// The @type of the error detail that carries the send error code name.
constexpr std::string_view kSendErrorDetailType =
    "type.googleapis.com/google.firebase.fcm.v1.FcmError";
// The @type of the detail withQuotaFailure adds.
constexpr std::string_view kQuotaFailureType = "type.googleapis.com/google.rpc.QuotaFailure";

// The keys allowed in each object of a request, passed to Fields::read together with that object.
constexpr std::array<std::string_view, 2> kRequestFields = {"message", "validateOnly"};
constexpr std::array<std::string_view, 10> kMessageFields = {
    "name",         "token", "topic",   "condition", "data",
    "notification", "apns",  "android", "webpush",   "fcmOptions"};
constexpr std::array<std::string_view, 3> kNotificationFields = {"title", "body", "image"};
constexpr std::array<std::string_view, 3> kApnsFields = {"headers", "payload", "fcmOptions"};
constexpr std::array<std::string_view, 2> kApnsOptionsFields = {"analyticsLabel", "image"};
constexpr std::array<std::string_view, 1> kOptionsFields = {"analyticsLabel"};
// Data keys refused outright; readData also refuses keys starting with "google" or "gcm".
constexpr std::array<std::string_view, 4> kReservedDataKeys = {"from", "message_type",
                                                               "notification", "aps"};
constexpr std::array<std::string_view, 10> kAndroidFields = {"collapseKey",
                                                             "priority",
                                                             "ttl",
                                                             "restrictedPackageName",
                                                             "data",
                                                             "notification",
                                                             "fcmOptions",
                                                             "directBootOk",
                                                             "bandwidthConstrainedOk",
                                                             "restrictedSatelliteOk"};
// The fields of android.notification by the type the service gives them.
constexpr std::array<std::string_view, 16> kAndroidNotificationTexts = {
    "title",      "body",        "icon",      "sound",  "tag",       "clickAction",
    "bodyLocKey", "titleLocKey", "channelId", "ticker", "eventTime", "notificationPriority",
    "visibility", "image",       "proxy",     "color"};
// Lists must be arrays of strings and flags booleans; checkAndroidNotification also takes
// notificationCount and lightSettings.
constexpr std::array<std::string_view, 3> kAndroidNotificationLists = {
    "bodyLocArgs", "titleLocArgs", "vibrateTimings"};
constexpr std::array<std::string_view, 6> kAndroidNotificationFlags = {"sticky",
                                                                       "localOnly",
                                                                       "defaultSound",
                                                                       "defaultVibrateTimings",
                                                                       "defaultLightSettings",
                                                                       "bypassProxyNotification"};
constexpr std::array<std::string_view, 4> kWebpushFields = {"headers", "data", "notification",
                                                            "fcmOptions"};
constexpr std::array<std::string_view, 2> kWebpushOptionsFields = {"link", "analyticsLabel"};

// A send error code's name on the wire, with the status it is returned under.
struct CodeText {
  std::string_view name;
  Status status;
};

// Maps each code to its name and status, e.g. kUnregistered to "UNREGISTERED" under
// Status::kNotFound. A value outside the enum falls through to INTERNAL.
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

// The detail object for code; withQuotaFailure compares these by value.
JsObject sendErrorDetail(SendErrorCode code) {
  return {{"@type", kSendErrorDetailType}, {"errorCode", sendErrorCodeName(code)}};
}

bool isLabelCharacter(char c) {
  return ascii::isLetterOrDigit(c) || std::string_view("-_.~%").find(c) != std::string_view::npos;
}

// The optional string field `name`.
RestResult<std::optional<std::string>> optionalText(const Fields& fields, std::string_view name) {
  const JsValue* value = fields.get(name);
  // An absent field is an empty optional, not an error.
  if (value == nullptr) return std::optional<std::string>();
  if (!value->isString()) return fields.place(name).error("must be a string");
  return std::optional<std::string>(*value->asString());
}

// An analytics label: 1 to 50 of letters, digits and "-_.~%".
RestResult<std::optional<std::string>> analyticsLabel(const JsValue* options, const Place& place,
                                                      std::span<const std::string_view> names,
                                                      std::optional<std::string>* image) {
  // No options object: no label, and *image is left as it is.
  if (options == nullptr) return std::optional<std::string>();
  auto fields = Fields::read(*options, place, names);
  if (!fields) return fields.error();
  auto label = optionalText(*fields, "analyticsLabel");
  if (!label) return label.error();
  // Examples: "spring_sale" passes; "", a 51-character label and "a b" fail.
  if (*label && ((*label)->empty() || (*label)->size() > 50 ||
                 !std::all_of((*label)->begin(), (*label)->end(), isLabelCharacter))) {
    return fields->place("analyticsLabel")
        .error("an analytics label is 1 to 50 of letters, digits and \"-_.~%\"");
  }
  // Only the APNs options carry an image, so readMessageAt passes a pointer only for them.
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
  // token, topic and condition are looked at in this order; finding a second one fails, so a
  // message with both token and topic is refused. A non-string is reported as soon as its key is
  // reached, before later keys are looked at.
  for (const auto& [name, kind] : kinds) {
    const JsValue* value = fields.get(name);
    if (value == nullptr) continue;
    if (target) return fields.place().error("has exactly one of token, topic and condition");
    const Place at = fields.place(name);
    const std::string* text = value->asString();
    if (text == nullptr) return at.error("must be a string");
    target = Target{kind, *text, {}};
  }
  // With none present the same error is returned.
  if (!target) return fields.place().error("has exactly one of token, topic and condition");
  switch (target->kind) {
    case Target::Kind::kToken:
      if (target->text.empty()) return fields.place("token").error("must not be empty");
      break;
    case Target::Kind::kTopic:
      // A leading kTopicPrefix is dropped so the stored name is bare, and only then is the name
      // checked.
      if (target->text.starts_with(kTopicPrefix)) target->text.erase(0, kTopicPrefix.size());
      if (!isValidTopicName(target->text)) {
        return fields.place("topic").error(
            "a topic name is 1 to 900 of letters, digits and \"-_.~%\"");
      }
      break;
    case Target::Kind::kCondition: {
      // The condition is parsed once here; addresses evaluates the parsed form.
      auto condition = parseTopicCondition(target->text);
      if (!condition) return fields.place("condition").error(condition.error().message);
      target->condition = std::move(*condition);
      break;
    }
  }
  return std::move(*target);
}

// An object of strings; with `dataKeys`, the keys the service reserves for itself are refused.
RestResult<StringPairs> readData(const JsValue& value, const Place& place, bool dataKeys = true) {
  const JsObject* data = value.asObject();
  if (data == nullptr) return place.error("must be an object of strings");
  StringPairs out;
  out.reserve(data->size());
  // Pairs keep the object's iteration order.
  for (const auto& [key, entry] : *data) {
    const Place at = place.key(key);
    // A key is reserved if it is listed or starts with "google" or "gcm", so "gcm.x" and
    // "googleFoo" are refused; webpush headers and data pass dataKeys false and skip the test. The
    // reserved test runs before the value's type is checked.
    const bool reserved = std::find(kReservedDataKeys.begin(), kReservedDataKeys.end(), key) !=
                              kReservedDataKeys.end() ||
                          key.starts_with("google") || key.starts_with("gcm");
    if (dataKeys && reserved) {
      return at.error(
          "a reserved key: \"from\", \"message_type\", \"notification\", \"aps\" and keys "
          "starting with \"google\" or \"gcm\" are the service's");
    }
    if (!entry.isString()) return at.error("must be a string");
    out.emplace_back(key, *entry.asString());
  }
  return out;
}

// A duration as the JSON mapping writes it: seconds with up to nine decimals and an "s" ("3.5s"),
// from 0 to kMaxAndroidTtlSeconds.
bool isAndroidTtl(std::string_view text) {
  // Trace of "3.5s": the "s" goes, whole is "3" and fraction "5". "1.s" and ".5s" fail on an empty
  // part, and a tenth decimal digit fails too.
  if (!text.ends_with('s')) return false;
  text.remove_suffix(1);
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view fraction =
      dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() || !std::all_of(whole.begin(), whole.end(), ascii::isDigit)) return false;
  if (dot != std::string_view::npos &&
      (fraction.empty() || fraction.size() > 9 ||
       !std::all_of(fraction.begin(), fraction.end(), ascii::isDigit))) {
    return false;
  }
  // Leading zeros are stripped so digit counts compare, and all-zero digits become empty, so "0s"
  // and "000s" pass. Comparing length and then text gives numeric order without parsing, so no
  // value can overflow.
  const std::string_view significant =
      whole.substr(std::min(whole.find_first_not_of('0'), whole.size()));
  const std::string limit = std::to_string(kMaxAndroidTtlSeconds);
  if (significant.size() != limit.size()) return significant.size() < limit.size();
  // At equal length, text order is numeric order.
  if (significant != limit) return significant < limit;
  return fraction.find_first_not_of('0') == std::string_view::npos;  // exactly the limit
}

// "#rrggbb".
bool isColour(std::string_view text) {
  return text.size() == 7 && text.front() == '#' &&
         std::all_of(text.begin() + 1, text.end(), ascii::isHexDigit);
}

// An https:// URL with a host.
bool isHttpsUrl(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  // The scheme matches in any letter case, and something must follow it.
  if (text.size() <= kScheme.size() || !ascii::startsWithCaseBlind(text, kScheme)) return false;
  const std::string_view rest = text.substr(kScheme.size());
  if (rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return false;
  // Spaces, control characters and DEL are refused anywhere after the scheme.
  return std::none_of(rest.begin(), rest.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7f; });
}

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

RestResult<void> checkAndroidNotification(const JsValue& value, const Place& place) {
  // Every allowed field, built once at compile time; the +2 in the size counts the two names
  // appended last and must change if another is added.
  static constexpr auto kFields = [] {
    std::array<std::string_view, kAndroidNotificationTexts.size() +
                                     kAndroidNotificationLists.size() +
                                     kAndroidNotificationFlags.size() + 2>
        fields{};
    auto out = fields.begin();
    out = std::copy(kAndroidNotificationTexts.begin(), kAndroidNotificationTexts.end(), out);
    out = std::copy(kAndroidNotificationLists.begin(), kAndroidNotificationLists.end(), out);
    out = std::copy(kAndroidNotificationFlags.begin(), kAndroidNotificationFlags.end(), out);
    *out++ = "notificationCount";
    *out = "lightSettings";
    return fields;
  }();
  auto fields = Fields::read(value, place, kFields);
  if (!fields) return fields.error();
  // Type checks by group; notificationCount and lightSettings belong to no group and are checked
  // below.
  for (std::string_view name : kFields) {
    const JsValue* field = fields->get(name);
    if (field == nullptr) continue;
    const Place at = fields->place(name);
    if (isOneOf(kAndroidNotificationTexts, name) && !field->isString()) {
      return at.error("must be a string");
    }
    if (isOneOf(kAndroidNotificationLists, name)) {
      const platform::JsArray* list = field->asArray();
      if (list == nullptr || !std::all_of(list->begin(), list->end(),
                                          [](const JsValue& item) { return item.isString(); })) {
        return at.error("must be an array of strings");
      }
    }
    if (isOneOf(kAndroidNotificationFlags, name) && !field->isBoolean()) {
      return at.error("must be a boolean");
    }
  }
  // color is in the texts group, so the loop has already proven it a string before it is
  // dereferenced here.
  if (const JsValue* colour = fields->get("color");
      colour != nullptr && !isColour(*colour->asString())) {
    return fields->place("color").error("must be a colour \"#rrggbb\"");
  }
  if (const JsValue* count = fields->get("notificationCount")) {
    const double* number = count->asNumber();
    const auto integer = number ? platform::exactInteger(*number) : std::nullopt;
    // Example: 3 passes; -1 and a string fail.
    if (!integer || *integer < 0 || *integer > INT32_MAX) {
      return fields->place("notificationCount")
          .error("must be a whole number from 0 to " +
                 grouped(static_cast<std::size_t>(INT32_MAX)));
    }
  }
  // Only the shape of lightSettings is checked, not its contents.
  if (const JsValue* light = fields->get("lightSettings"); light != nullptr && !light->isObject()) {
    return fields->place("lightSettings").error("must be an object");
  }
  return {};
}

// The android block: checked as the service checks it; nothing of it is used on this platform.
RestResult<void> checkAndroid(const JsValue& value, const Place& place) {
  auto fields = Fields::read(value, place, kAndroidFields);
  if (!fields) return fields.error();
  // These two need only be strings when present.
  for (std::string_view name : {"collapseKey", "restrictedPackageName"}) {
    if (auto text = optionalText(*fields, name); !text) return text.error();
  }
  // priority is compared as a JSON value, so only the exact strings pass; "high" and a number
  // fail.
  if (const JsValue* priority = fields->get("priority");
      priority != nullptr && *priority != JsValue("NORMAL") && *priority != JsValue("HIGH")) {
    return fields->place("priority").error("must be \"NORMAL\" or \"HIGH\"");
  }
  if (const JsValue* ttl = fields->get("ttl");
      ttl != nullptr && !(ttl->isString() && isAndroidTtl(*ttl->asString()))) {
    return fields->place("ttl").error(
        "must be a duration of seconds with up to nine decimals and an \"s\" (\"3.5s\"), from "
        "\"0s\" to four weeks (\"2419200s\")");
  }
  // Android data follows the same reserved-key rule as message data.
  if (const JsValue* data = fields->get("data")) {
    if (auto read = readData(*data, fields->place("data")); !read) return read.error();
  }
  for (std::string_view name :
       {"directBootOk", "bandwidthConstrainedOk", "restrictedSatelliteOk"}) {
    if (const JsValue* flag = fields->get(name); flag != nullptr && !flag->isBoolean()) {
      return fields->place(name).error("must be a boolean");
    }
  }
  if (const JsValue* notification = fields->get("notification")) {
    if (auto checked = checkAndroidNotification(*notification, fields->place("notification"));
        !checked) {
      return checked.error();
    }
  }
  auto label = analyticsLabel(fields->get("fcmOptions"), fields->place("fcmOptions"),
                              kOptionsFields, nullptr);
  if (!label) return label.error();
  return {};
}

// The webpush block: checked as the service checks it; nothing of it is used on this platform.
RestResult<void> checkWebpush(const JsValue& value, const Place& place) {
  auto fields = Fields::read(value, place, kWebpushFields);
  if (!fields) return fields.error();
  // Headers and data must be string maps, but without the reserved-key rule.
  for (std::string_view name : {"headers", "data"}) {
    if (const JsValue* pairs = fields->get(name)) {
      if (auto read = readData(*pairs, fields->place(name), false); !read) return read.error();
    }
  }
  if (const JsValue* notification = fields->get("notification");
      notification != nullptr && !notification->isObject()) {
    return fields->place("notification").error("must be an object");
  }
  if (const JsValue* options = fields->get("fcmOptions")) {
    const Place at = fields->place("fcmOptions");
    // analyticsLabel checks the label with both allowed names; the object is read again below to
    // reach link.
    auto label = analyticsLabel(options, at, kWebpushOptionsFields, nullptr);
    if (!label) return label.error();
    auto inner = Fields::read(*options, at, kWebpushOptionsFields);
    if (!inner) return inner.error();
    auto link = optionalText(*inner, "link");
    if (!link) return link.error();
    if (*link && !isHttpsUrl(**link)) {
      return inner->place("link").error("must be an https:// URL");
    }
  }
  return {};
}

RestResult<Message> readMessageAt(const JsValue& value, const Place& place) {
  auto fields = Fields::read(value, place, kMessageFields);
  if (!fields) return fields.error();
  Message message;
  // name is checked for type only and is not kept.
  if (const JsValue* name = fields->get("name"); name != nullptr && !name->isString()) {
    return fields->place("name").error("must be a string");
  }
  // The target is read first, since the data size limit below depends on its kind.
  auto target = readTarget(*fields);
  if (!target) return target.error();
  message.target = std::move(*target);

  if (const JsValue* data = fields->get("data")) {
    auto read = readData(*data, fields->place("data"));
    if (!read) return read.error();
    message.data = std::move(*read);
    // Size is the sum of key and value lengths in bytes; {"a":"bc"} counts 3. Messages to a topic
    // or condition are held to kMaxFanOutDataBytes, those to a token to kMaxDataBytes.
    std::size_t bytes = 0;
    for (const auto& [key, text] : message.data) bytes += key.size() + text.size();
    const bool fanOut = message.target.kind != Target::Kind::kToken;
    const std::size_t limit = fanOut ? kMaxFanOutDataBytes : kMaxDataBytes;
    if (bytes > limit) {
      return fields->place("data").error("the data payload (its keys and values) is " +
                                         grouped(bytes) + " bytes; a message " +
                                         (fanOut ? "to a topic or a condition" : "to a token") +
                                         " carries at most " + grouped(limit) + " bytes");
    }
  }
  if (const JsValue* notification = fields->get("notification")) {
    auto inner = Fields::read(*notification, fields->place("notification"), kNotificationFields);
    if (!inner) return inner.error();
    Notification out;
    // Each optional string is written through a pointer into out, so an absent one leaves its
    // field unset.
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
      // The payload is kept as an object once checkApnsPayload has passed it.
      if (auto checked = checkApnsPayload(*payload, at); !checked) return checked.error();
      message.apns.payload = *payload->asObject();
    }
    // The APNs fcmOptions give both a label and an image; the image goes straight into
    // message.apns.image.
    auto label = analyticsLabel(inner->get("fcmOptions"), inner->place("fcmOptions"),
                                kApnsOptionsFields, &message.apns.image);
    if (!label) return label.error();
    message.apns.analyticsLabel = std::move(*label);
  }
  // android and webpush are checked for errors only; nothing from them reaches message.
  if (const JsValue* android = fields->get("android")) {
    if (auto checked = checkAndroid(*android, fields->place("android")); !checked) {
      return checked.error();
    }
  }
  if (const JsValue* webpush = fields->get("webpush")) {
    if (auto checked = checkWebpush(*webpush, fields->place("webpush")); !checked) {
      return checked.error();
    }
  }
  // Top-level fcmOptions may hold only analyticsLabel.
  auto label = analyticsLabel(fields->get("fcmOptions"), fields->place("fcmOptions"),
                              kOptionsFields, nullptr);
  if (!label) return label.error();
  message.analyticsLabel = std::move(*label);
  return message;
}

}  // namespace

std::string_view sendErrorCodeName(SendErrorCode code) { return textOf(code).name; }

// The error a failed send returns: the status textOf maps code to, the caller's message, and one
// FcmError detail naming code.
RestError sendFailure(SendErrorCode code, std::string message) {
  RestError error = RestError::of(textOf(code).status, std::move(message));
  error.details.push_back(sendErrorDetail(code));
  return error;
}

// Marks a read error as an INVALID_ARGUMENT send error; inserted at the front so it precedes any
// details the error already had.
RestError withSendErrorDetail(RestError error) {
  error.details.insert(error.details.begin(), sendErrorDetail(SendErrorCode::kInvalidArgument));
  return error;
}

// Adds a QuotaFailure detail only to an error carrying the QUOTA_EXCEEDED FcmError detail, matched
// by value; any other error is returned unchanged. For project "demo" the violation's subject is
// "projects/demo" and its description repeats the error message.
RestError withQuotaFailure(RestError error, std::string_view project) {
  const JsValue quota = sendErrorDetail(SendErrorCode::kQuotaExceeded);
  if (std::find(error.details.begin(), error.details.end(), quota) == error.details.end()) {
    return error;
  }
  error.details.push_back(
      JsObject{{"@type", kQuotaFailureType},
               {"violations", JsArray{JsObject{{"subject", "projects/" + std::string(project)},
                                               {"description", error.message}}}}});
  return error;
}

// Reads the whole request body, placing errors from "body"; only validateOnly and message are
// allowed. A missing message fails, while a missing validateOnly leaves the request's default.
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

// Reads a bare message, with error places starting at "message", for callers holding one outside a
// request body.
RestResult<Message> readMessage(const JsValue& message) {
  const Place place("message");
  auto read = readMessageAt(message, place);
  if (!read) return withSendErrorDetail(read.error());
  return read;
}

// A token target needs the device's token to be present and equal; a topic target asks subscribed
// once; a condition evaluates its parsed form with subscribed.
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
  // Reached only for a kind outside the enum.
  return false;
}

// The success reply: project "demo" and id "42" give the name "projects/demo/messages/42".
JsObject sendAnswer(std::string_view project, std::string_view messageId) {
  return {{"name", "projects/" + std::string(project) + "/messages/" + std::string(messageId)}};
}

}  // namespace host::services::messaging
