/*
 * Checks and assembles the APNs side of a message. readApnsHeaders and checkApnsPayload check what
 * a request gives, stopping at the first fault with an error naming its place. buildDelivery then
 * merges the message's notification, payload, headers and data into one Delivery, derives the push
 * type and priority from whether anything would be shown, and refuses a payload whose encoded size
 * passes its limit. displayAlert and fillArguments turn an alert into the lines of text shown,
 * filling the arguments of localized formats.
 */
#include "host/services/messaging/apns.h"

#include <array>
#include <cmath>
#include <unordered_set>

#include "host/base/ascii.h"
#include "host/wire/wire.h"

namespace host::services::messaging {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// The push types that headerFault accepts; its message lists them in this order, so the two change
// together.
constexpr std::array<std::string_view, 9> kPushTypes = {"alert", "background",   "location",
                                                        "voip",  "complication", "fileprovider",
                                                        "mdm",   "liveactivity", "pushtotalk"};
constexpr std::array<std::string_view, 4> kInterruptionLevels = {"passive", "active",
                                                                 "time-sensitive", "critical"};

// Upper-case A to F are hex digits to isHexDigit but are refused here.
bool isLowerHex(char c) { return ascii::isHexDigit(c) && !ascii::isUpper(c); }

// A lower-case UUID: 8-4-4-4-12 hexadecimal digits.
bool isLowerUuid(std::string_view text) {
  // 36 is 32 digits plus 4 dashes, at indexes 8, 13, 18 and 23, e.g.
  // 123e4567-e89b-12d3-a456-426614174000.
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isLowerHex(text[i])) return false;
  }
  return true;
}

// Empty text is refused, so an empty apns-expiration fails; no upper bound is checked.
bool isDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), ascii::isDigit);
}

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& names, std::string_view text) {
  return std::find(names.begin(), names.end(), text) != names.end();
}

// Why `value` is no valid value of the header `name` (lower case), or empty.
std::string headerFault(std::string_view name, std::string_view value) {
  // The caller passes the name already lowered; a header that matches none of these cases passes
  // with any value.
  if (name == "apns-push-type" && !isOneOf(kPushTypes, value)) {
    return "must be alert, background, location, voip, complication, fileprovider, mdm, "
           "liveactivity or pushtotalk";
  }
  // APNs itself also takes 1; the send API passes on only 10 and 5.
  if (name == "apns-priority" && value != "10" && value != "5") return "must be \"10\" or \"5\"";
  if (name == "apns-expiration" && !isDigits(value)) {
    return "must be a UNIX time in seconds (0: deliver once)";
  }
  // Counts bytes, not characters, so 40 two-byte characters (80 bytes) are refused.
  if (name == "apns-collapse-id" && value.size() > 64) return "has at most 64 bytes";
  if (name == "apns-id" && !isLowerUuid(value)) return "must be a lower-case UUID";
  return {};
}

// Whether `value` is a whole number from `low` to `high`.
bool isIntegerIn(const JsValue& value, long long low, long long high) {
  // A non-number, a fraction, or a number for which exactInteger gives no value fails, e.g. true
  // or 1.5 for a 0-to-1 field.
  const double* number = value.asNumber();
  const auto integer = number ? platform::exactInteger(*number) : std::nullopt;
  return integer && *integer >= low && *integer <= high;
}

bool isStringArray(const JsValue& value) {
  const JsArray* array = value.asArray();
  return array != nullptr && std::all_of(array->begin(), array->end(),
                                         [](const JsValue& item) { return item.isString(); });
}

RestResult<void> checkAlert(const JsValue& alert, const Place& place) {
  if (alert.isString()) return {};
  const JsObject* fields = alert.asObject();
  if (fields == nullptr) return place.error("must be a string or an object");
  // Only the listed keys are typed; any other member of the alert object passes unchecked.
  for (const auto& [key, value] : *fields) {
    const bool text = key == "title" || key == "subtitle" || key == "body" ||
                      key == "launch-image" || key == "title-loc-key" ||
                      key == "subtitle-loc-key" || key == "loc-key";
    const bool arguments =
        key == "title-loc-args" || key == "subtitle-loc-args" || key == "loc-args";
    if (text && !value.isString()) return place.key(key).error("must be a string");
    if (arguments && !isStringArray(value))
      return place.key(key).error("must be an array of strings");
  }
  return {};
}

RestResult<void> checkSound(const JsValue& sound, const Place& place) {
  if (sound.isString()) return {};
  const JsObject* fields = sound.asObject();
  if (fields == nullptr) return place.error("must be a string or an object");
  if (const JsValue* critical = fields->find("critical");
      critical && !isIntegerIn(*critical, 0, 1)) {
    return place.key("critical").error("must be 0 or 1");
  }
  if (const JsValue* name = fields->find("name"); name && !name->isString()) {
    return place.key("name").error("must be a string");
  }
  if (const JsValue* volume = fields->find("volume")) {
    const double* number = volume->asNumber();
    // Written as a negated range so that NaN, failing both comparisons, is refused as well.
    if (number == nullptr || !(*number >= 0 && *number <= 1)) {
      return place.key("volume").error("must be a number from 0 to 1");
    }
  }
  return {};
}

RestResult<void> checkAps(const JsValue& value, const Place& place) {
  const JsObject* aps = value.asObject();
  if (aps == nullptr) return place.error("must be an object");
  constexpr long long kMaxInteger = 9'007'199'254'740'992;  // 2^53: exact in a double
  // Keys are checked in document order, so the first faulty key decides the error, named at its
  // place under aps.
  for (const auto& [key, member] : *aps) {
    const Place at = place.key(key);
    if (key == "alert") {
      if (auto checked = checkAlert(member, at); !checked) return checked;
    } else if (key == "sound") {
      if (auto checked = checkSound(member, at); !checked) return checked;
    } else if (key == "badge") {
      if (!isIntegerIn(member, 0, kMaxInteger))
        return at.error("must be a whole number, 0 or more");
    } else if (key == "content-available" || key == "mutable-content") {
      // Only 0 and 1 pass; a number such as 2 or a string "1" is refused.
      if (!isIntegerIn(member, 0, 1)) return at.error("must be 1 (or 0)");
    } else if (key == "thread-id" || key == "category" || key == "target-content-id" ||
               key == "filter-criteria" || key == "event") {
      if (!member.isString()) return at.error("must be a string");
    } else if (key == "interruption-level") {
      const std::string* level = member.asString();
      if (level == nullptr || !isOneOf(kInterruptionLevels, *level)) {
        return at.error("must be passive, active, time-sensitive or critical");
      }
    } else if (key == "relevance-score") {
      const double* score = member.asNumber();
      if (score == nullptr || !(*score >= 0 && *score <= 1)) {
        return at.error("must be a number from 0 to 1");
      }
    } else if (key == "timestamp" || key == "stale-date" || key == "dismissal-date") {
      if (!isIntegerIn(member, 0, kMaxInteger)) return at.error("must be a UNIX time in seconds");
    } else if (key == "content-state") {
      if (!member.isObject()) return at.error("must be an object");
    }
    // Other keys of "aps" are ignored, as APNs ignores them.
  }
  return {};
}

// Empty for a missing member and for a non-string one alike; buildDelivery uses contains where the
// two must differ.
std::string_view textOf(const JsObject& object, std::string_view key) {
  const JsValue* value = object.find(key);
  const std::string* text = value ? value->asString() : nullptr;
  return text ? std::string_view(*text) : std::string_view();
}

// The text shown for one line of an alert: its localized key with the arguments, else its text.
std::string shownText(const JsObject& alert, std::string_view key, std::string_view locKey,
                      std::string_view locArgs) {
  // A localized key wins over plain text only when it is a string; arguments that are missing or
  // not an array fill as none, leaving each placeholder empty.
  if (const JsValue* localized = alert.find(locKey); localized && localized->isString()) {
    const JsValue* arguments = alert.find(locArgs);
    const JsArray* list = arguments ? arguments->asArray() : nullptr;
    return fillArguments(*localized->asString(), list ? *list : JsArray{});
  }
  return std::string(textOf(alert, key));
}

}  // namespace

RestResult<StringPairs> readApnsHeaders(const JsValue& value, const Place& place) {
  const JsObject* headers = value.asObject();
  if (headers == nullptr) return place.error("must be an object of strings");
  StringPairs out;
  out.reserve(headers->size());
  // Names are kept lowered, so Apns-Priority after apns-priority is refused as the same header.
  std::unordered_set<std::string> names;
  for (const auto& [name, header] : *headers) {
    const Place at = place.key(name);
    const std::string* text = header.asString();
    if (text == nullptr) return at.error("must be a string");
    const std::string lower = ascii::lowered(name);
    if (!names.insert(lower).second) return at.error("names a header given before");
    if (std::string fault = headerFault(lower, *text); !fault.empty()) {
      return at.error(std::move(fault));
    }
    // The name is passed on as the request spelled it; only the checks and the duplicate test use
    // the lowered form.
    out.emplace_back(name, *text);
  }
  return out;
}

RestResult<void> checkApnsPayload(const JsValue& value, const Place& place) {
  const JsObject* payload = value.asObject();
  if (payload == nullptr) return place.error("must be an object");
  // Only aps is checked; other top-level keys are custom data and pass as given.
  if (const JsValue* aps = payload->find("aps")) return checkAps(*aps, place.key("aps"));
  return {};
}

DisplayedAlert displayAlert(const JsValue& alert) {
  // A string alert is the body alone, with empty title and subtitle; a value of any other type
  // yields an empty alert.
  if (const std::string* body = alert.asString()) return {{}, {}, *body};
  const JsObject* fields = alert.asObject();
  if (fields == nullptr) return {};
  return {shownText(*fields, "title", "title-loc-key", "title-loc-args"),
          shownText(*fields, "subtitle", "subtitle-loc-key", "subtitle-loc-args"),
          shownText(*fields, "body", "loc-key", "loc-args")};
}

std::string fillArguments(std::string_view format, const JsArray& arguments) {
  // An index past the end or a non-string argument fills as empty text.
  const auto argument = [&arguments](std::size_t index) {
    const std::string* text = index < arguments.size() ? arguments[index].asString() : nullptr;
    return text ? std::string_view(*text) : std::string_view();
  };
  std::string out;
  std::size_t next = 0;
  for (std::size_t at = 0; at < format.size(); ++at) {
    // A % as the last character is copied as it is.
    if (format[at] != '%' || at + 1 == format.size()) {
      out += format[at];
      continue;
    }
    const std::string_view rest = format.substr(at + 1);
    // %@ takes the next argument in turn, %% writes one percent sign, and %n$@ takes the nth
    // argument (counting from 1) without moving the turn; e.g. "%2$@ by %@" with [a, b] gives "b
    // by a".
    if (rest.front() == '@') {
      out += argument(next++);
      at += 1;
    } else if (rest.front() == '%') {
      out += '%';
      at += 1;
    } else {
      std::size_t digits = 0;
      while (digits < rest.size() && ascii::isDigit(rest[digits])) ++digits;
      // One to three digits; %0$@ is consumed but writes nothing, and a % followed by anything
      // else is written alone, with the following characters copied on later passes.
      if (digits > 0 && digits <= 3 && rest.substr(digits).starts_with("$@")) {
        const std::size_t position = *ascii::readDecimal<std::size_t>(rest.substr(0, digits));
        if (position > 0) out += argument(position - 1);
        // Leaves at on the @; the loop's increment then steps past it.
        at += digits + 2;
      } else {
        out += '%';
      }
    }
  }
  return out;
}

RestResult<Delivery> buildDelivery(const Message& message, std::string messageId) {
  Delivery delivery;
  delivery.messageId = std::move(messageId);
  // Works on copies of the payload and aps, so the message is left unchanged while the
  // notification's fields are merged in.
  JsObject payload = message.apns.payload.value_or(JsObject{});
  JsObject aps;
  if (const JsValue* given = payload.find("aps")) aps = *given->asObject();

  // The notification fills what an alert object leaves out; a string alert stands alone.
  const Notification notification = message.notification.value_or(Notification{});
  const JsValue* given = aps.find("alert");
  // A string alert stands as given; an object or absent alert takes title and body from the
  // notification only where it has none, e.g. {"title":"A"} with notification title B and body C
  // becomes {"title":"A","body":"C"}.
  if ((notification.title || notification.body) && (given == nullptr || given->isObject())) {
    JsObject alert = given ? *given->asObject() : JsObject{};
    if (notification.title && !alert.contains("title")) alert.set("title", *notification.title);
    if (notification.body && !alert.contains("body")) alert.set("body", *notification.body);
    aps.set("alert", std::move(alert));
  }
  // The APNs image wins over the notification's; either one sets mutable-content and adds
  // fcm_options to the payload, which later becomes a custom key of the user info.
  delivery.image = message.apns.image ? message.apns.image : notification.image;
  if (delivery.image) {
    aps.set("mutable-content", 1);  // so that the notification service extension can fetch it
    payload.set("fcm_options", JsObject{{"image", *delivery.image}});
  }

  if (const JsValue* alert = aps.find("alert")) delivery.alert = displayAlert(*alert);
  if (const JsValue* badge = aps.find("badge"); badge != nullptr && badge->isNumber()) {
    delivery.badge = platform::exactInteger(*badge->asNumber());
  }
  if (const JsValue* sound = aps.find("sound")) {
    const JsObject* fields = sound->asObject();
    // A sound object without a string name still sets sound, as empty text, so a sound counts as
    // present.
    delivery.sound =
        sound->isString() ? *sound->asString() : std::string(fields ? textOf(*fields, "name") : "");
  }
  // contains decides whether the field is set at all; a category that is present but not a string
  // sets empty text.
  if (const std::string_view category = textOf(aps, "category"); aps.contains("category")) {
    delivery.category = std::string(category);
  }
  if (const std::string_view thread = textOf(aps, "thread-id"); aps.contains("thread-id")) {
    delivery.threadId = std::string(thread);
  }
  const JsValue* contentAvailable = aps.find("content-available");
  // Only the number 1 counts; 0 or any other value leaves content-available off.
  delivery.contentAvailable = contentAvailable && *contentAvailable == JsValue(1);

  // Headers: the push type and priority as given, or as the content makes them.
  const bool visible = delivery.visible();
  std::optional<std::string> pushType, priority;
  // Header names are matched in any case, so Apns-Priority is read as the priority too.
  for (const auto& [name, value] : message.apns.headers) {
    const std::string lower = ascii::lowered(name);
    if (lower == "apns-push-type") pushType = value;
    if (lower == "apns-priority") priority = value;
  }
  // A caller's priority 10 is refused only for a pure background push; without a given priority
  // such a push gets 5 below.
  if (priority == "10" && !visible && delivery.contentAvailable) {
    const Place root("message");
    const Place apns = root.field("apns");
    const Place headers = apns.field("headers");
    return withSendErrorDetail(headers.key("apns-priority")
                                   .error("a background push (content-available without an alert, "
                                          "badge or sound) is sent with priority 5"));
  }
  // Push type and priority always lead the header list; the remaining headers follow in their
  // order and spelling.
  delivery.headers.emplace_back("apns-push-type",
                                pushType.value_or(visible ? "alert" : "background"));
  delivery.headers.emplace_back("apns-priority", priority.value_or(visible ? "10" : "5"));
  for (const auto& [name, value] : message.apns.headers) {
    const std::string lower = ascii::lowered(name);
    if (lower != "apns-push-type" && lower != "apns-priority")
      delivery.headers.emplace_back(name, value);
  }

  // The user info: "aps", the custom keys, the data pairs (a pair replaces a custom key of its
  // name) and the message id.
  JsObject& info = delivery.userInfo;
  // aps comes first, then custom keys in payload order; a data pair whose key is also a custom key
  // replaces that value rather than adding a second member, e.g. payload {"k":1} with data k = "2"
  // leaves k as "2".
  info.append("aps", std::move(aps));
  std::unordered_set<std::string_view> custom;
  for (const auto& [key, value] : payload) {
    if (key == "aps") continue;
    info.append(key, value);
    custom.insert(key);
  }
  for (const auto& [key, value] : message.data) {
    if (custom.contains(key)) {
      info.set(key, value);
    } else {
      info.append(key, value);
    }
  }
  // Set last, so a payload key or data pair with this name cannot keep its own value.
  info.set("gcm.message_id", delivery.messageId);

  // The size is of the encoded user info after merging, so data pairs and the message id count
  // too; the voip limit applies only when the caller named that push type, since a derived type is
  // never voip.
  delivery.payloadBytes = wire::encode(info).size();
  const std::size_t limit = pushType == "voip" ? kMaxVoipPayloadBytes : kMaxPayloadBytes;
  if (delivery.payloadBytes > limit) {
    return withSendErrorDetail(
        Place("message").error("the APNs payload would be " + grouped(delivery.payloadBytes) +
                               " bytes; at most " + grouped(limit) + " bytes are delivered"));
  }
  return delivery;
}

}  // namespace host::services::messaging
