#include "host/wire/wire.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unordered_set>
#include <utility>
#include <vector>

namespace host::wire {

namespace json = boost::json;

namespace {

// Builds JS values straight from the parser's events. Numbers are read from their text, because
// the parser's own doubles may be off in the last digit and a value must read back as itself once
// it is written out again. Depth is limited by the parser, object members here. Keys are looked up
// in the object while it is small and in an index of its keys once it grows, so that a large
// object is read in linear time.
class Builder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit Builder(const Limits& limits) : limits_(limits) {}

  // The decoded value once the document ended; the reason when the builder stopped the parse.
  std::optional<platform::JsValue> result;
  std::string error;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_array_begin(json::error_code&) {
    frames_.emplace_back(platform::JsArray{});
    return true;
  }
  bool on_array_end(std::size_t, json::error_code& ec) { return close(ec); }
  bool on_object_begin(json::error_code&) {
    frames_.emplace_back(platform::JsObject{});
    return true;
  }
  bool on_object_end(std::size_t, json::error_code& ec) { return close(ec); }

  bool on_string_part(std::string_view part, std::size_t, json::error_code&) {
    text_.append(part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t, json::error_code& ec) {
    text_.append(part);
    return add(platform::JsValue(std::exchange(text_, {})), ec);
  }
  bool on_key_part(std::string_view part, std::size_t, json::error_code&) {
    text_.append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, json::error_code& ec) {
    text_.append(part);
    Frame& frame = frames_.back();
    if (++frame.members > limits_.maxObjectMembers) {
      return stop(
          "an object has more than " + std::to_string(limits_.maxObjectMembers) + " members", ec);
    }
    frame.key = std::exchange(text_, {});
    frame.repeated = isRepeated(frame);
    if (frame.repeated && limits_.refuseRepeatedKeys) {
      return stop("an object has the member \"" + frame.key + "\" more than once", ec);
    }
    return true;
  }

  bool on_number_part(std::string_view part, json::error_code&) {
    text_.append(part);
    return true;
  }
  bool on_int64(std::int64_t, std::string_view part, json::error_code& ec) {
    return number(part, ec);
  }
  bool on_uint64(std::uint64_t, std::string_view part, json::error_code& ec) {
    return number(part, ec);
  }
  bool on_double(double, std::string_view part, json::error_code& ec) { return number(part, ec); }

  bool on_bool(bool b, json::error_code& ec) { return add(platform::JsValue(b), ec); }
  bool on_null(json::error_code& ec) { return add(platform::JsValue(), ec); }
  bool on_comment_part(std::string_view, json::error_code&) { return true; }
  bool on_comment(std::string_view, json::error_code&) { return true; }

 private:
  struct Frame {
    explicit Frame(platform::JsValue empty) : container(std::move(empty)) {}

    platform::JsValue container;  // an array or an object
    std::string key;              // objects: the key of the member being read
    bool repeated = false;        // objects: whether that key was read before
    std::size_t members = 0;
    std::unordered_set<std::string> keys;  // objects: every key read, once the object is large
  };

  // Up to this many members an object's keys are compared one by one.
  static constexpr std::size_t kIndexedFrom = 16;

  // Whether the object of `frame` already holds `frame.key`.
  static bool isRepeated(Frame& frame) {
    const platform::JsObject& object = *frame.container.asObject();
    if (object.size() < kIndexedFrom) return object.contains(frame.key);
    if (frame.keys.empty()) {
      for (const auto& entry : object) frame.keys.insert(entry.first);
    }
    return !frame.keys.insert(frame.key).second;
  }

  bool number(std::string_view part, json::error_code& ec) {
    text_.append(part);
    // The parser has checked the JSON number syntax. strtod rounds correctly and, like
    // JavaScript, reads a number too large for a double as infinity and one too small as zero.
    char* end = nullptr;
    const double value = std::strtod(text_.c_str(), &end);
    if (end != text_.c_str() + text_.size()) return stop("a number could not be read", ec);
    text_.clear();
    return add(platform::JsValue(value), ec);
  }

  bool add(platform::JsValue value, json::error_code&) {
    if (frames_.empty()) {
      result = std::move(value);
    } else if (platform::JsArray* array = frames_.back().container.asArray()) {
      array->push_back(std::move(value));
    } else {
      Frame& frame = frames_.back();
      if (frame.repeated) {
        frame.container.asObject()->set(std::move(frame.key), std::move(value));  // the last wins
      } else {
        frame.container.asObject()->append(std::move(frame.key), std::move(value));
      }
    }
    return true;
  }

  bool close(json::error_code& ec) {
    platform::JsValue done = std::move(frames_.back().container);
    frames_.pop_back();
    return add(std::move(done), ec);
  }

  bool stop(std::string reason, json::error_code& ec) {
    error = std::move(reason);
    ec = json::error::exception;  // any code: the builder's own reason is reported
    return false;
  }

  const Limits& limits_;
  std::vector<Frame> frames_;
  std::string text_;  // the string, key or number being read
};

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is not one
// (stray continuation bytes, overlong forms, surrogates and code points past U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// `text` as a JSON string. JSON text is UTF-8; what the wire decoder accepted always is, but a
// string made on this side (a service's error text, say) may not be, so each malformed sequence
// is written as U+FFFD, as a browser's decoder shows it.
json::string toJsonString(std::string_view text) {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < text.size() && (length = utf8SequenceLength(text.substr(at))) != 0) at += length;
  if (at == text.size()) return json::string(text);
  std::string repaired(text.substr(0, at));
  while (at < text.size()) {
    length = utf8SequenceLength(text.substr(at));
    if (length == 0) {
      repaired += "\xEF\xBF\xBD";
      length = 1;
    } else {
      repaired.append(text.substr(at, length));
    }
    at += length;
  }
  return json::string(repaired);
}

json::value toJson(const platform::JsValue& value);

json::object toJson(const platform::JsObject& object) {
  json::object result;
  result.reserve(object.size());
  for (const auto& [key, member] : object) result.emplace(toJsonString(key), toJson(member));
  return result;
}

json::value toJson(const platform::JsValue& value) {
  // Integers beyond 2^53 are not exact in a double anyway; keep them as doubles.
  constexpr double kExactIntegerLimit = 9007199254740992.0;
  switch (value.type()) {
    case platform::JsValue::Type::kNull:
      return nullptr;
    case platform::JsValue::Type::kBoolean:
      return *value.asBoolean();
    case platform::JsValue::Type::kNumber: {
      const double number = *value.asNumber();
      if (!std::isfinite(number)) return nullptr;
      if (std::fabs(number) <= kExactIntegerLimit) {
        if (auto integer = platform::exactInteger(number)) return *integer;
      }
      return number;
    }
    case platform::JsValue::Type::kString:
      return toJsonString(*value.asString());
    case platform::JsValue::Type::kArray: {
      json::array array;
      array.reserve(value.asArray()->size());
      for (const auto& element : *value.asArray()) array.push_back(toJson(element));
      return array;
    }
    case platform::JsValue::Type::kObject:
      return toJson(*value.asObject());
  }
  return nullptr;
}

json::object head(std::string_view type, const Id& id) {
  json::object message;
  message.emplace("type", type);
  if (id) message.emplace("id", toJsonString(*id));
  return message;
}

}  // namespace

Decoded decode(std::string_view text, const Limits& limits) {
  if (text.size() > limits.maxBytes) {
    return {std::nullopt,
            "message of " + std::to_string(text.size()) + " bytes is over the limit of " +
                std::to_string(limits.maxBytes) + " bytes",
            limits.maxBytes};
  }
  json::parse_options options;
  options.max_depth = limits.maxDepth;
  json::basic_parser<Builder> parser(options, limits);
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used != text.size()) ec = json::error::extra_data;
  Builder& builder = parser.handler();
  if (!builder.error.empty()) return {std::nullopt, std::move(builder.error), used};
  if (ec == json::error::too_deep) {
    return {std::nullopt, "nesting deeper than " + std::to_string(limits.maxDepth) + " levels",
            used};
  }
  if (ec) return {std::nullopt, "not valid JSON (" + ec.message() + ")", used};
  return {std::move(builder.result), {}};
}

std::string encode(const platform::JsValue& value) { return json::serialize(toJson(value)); }

std::string encode(const platform::JsObject& object) { return json::serialize(toJson(object)); }

std::string resolveMessage(const Id& id, const std::optional<platform::JsObject>& data) {
  json::object message = head("resolve", id);
  if (data) message.emplace("data", toJson(*data));
  return json::serialize(message);
}

std::string rejectMessage(const Id& id, std::string_view text) {
  json::object message = head("reject", id);
  message.emplace("message", toJsonString(text));
  return json::serialize(message);
}

std::string unimplementedMessage(const Id& id, std::string_view text) {
  json::object message = head("unimplemented", id);
  message.emplace("message", toJsonString(text));
  return json::serialize(message);
}

std::string eventMessage(const Id& id, std::string_view plugin, std::string_view event,
                         const platform::JsObject& data) {
  json::object message = head("event", id);
  message.emplace("plugin", toJsonString(plugin));
  message.emplace("event", toJsonString(event));
  message.emplace("data", toJson(data));
  return json::serialize(message);
}

std::string releasedMessage(const Id& id) { return json::serialize(head("released", id)); }

std::string errorMessage(const Id& id, std::string_view code, std::string_view text) {
  json::object message = head("error", id);
  message.emplace("code", code);
  message.emplace("message", toJsonString(text));
  return json::serialize(message);
}

std::string deviceResultMessage(const Id& id, const DeviceResult& result) {
  json::object message = head("device-result", id);
  message.emplace("ok", result.ok);
  if (result.ok) {
    if (result.data) message.emplace("data", toJson(*result.data));
  } else {
    message.emplace("message", toJsonString(result.message));
  }
  return json::serialize(message);
}

}  // namespace host::wire
