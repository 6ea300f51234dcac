/*
 * Converts between JSON text and platform JS values. decode checks the text's size, parses it with
 * Boost.JSON under a depth limit, then Converter walks the parsed tree into a JsValue and enforces
 * the member limit. Encoding goes the other way: toJson builds a Boost.JSON tree from a JsValue.
 * Each native-to-web message starts from head, adds its own members and is serialized in one call.
 */
#include "host/wire.h"

#include <boost/json.hpp>
#include <cmath>

namespace host::wire {

namespace json = boost::json;

namespace {

// Decoding limits are enforced by the parser (depth) and by the conversion (members); the
// conversion's recursion is bounded by the parser's depth limit.
struct Converter {
  // Held by reference, so the Limits passed to decode must outlive the converter.
  const Limits& limits;
  // Set only when an object is over the member limit; left empty on every other failure.
  std::string error;

  // Stops at the first failing element or member and returns nullopt, so no partial value escapes.
  // Both integer kinds become doubles, so beyond 2^53 precision is lost: 9007199254740993 reads as
  // 9007199254740992.
  std::optional<platform::JsValue> convert(const json::value& value) {
    switch (value.kind()) {
      case json::kind::null:
        return platform::JsValue();
      case json::kind::bool_:
        return platform::JsValue(value.get_bool());
      case json::kind::int64:
        return platform::JsValue(static_cast<double>(value.get_int64()));
      case json::kind::uint64:
        return platform::JsValue(static_cast<double>(value.get_uint64()));
      case json::kind::double_:
        return platform::JsValue(value.get_double());
      case json::kind::string:
        return platform::JsValue(std::string_view(value.get_string()));
      case json::kind::array: {
        platform::JsArray array;
        array.reserve(value.get_array().size());
        for (const auto& element : value.get_array()) {
          auto converted = convert(element);
          if (!converted) return std::nullopt;
          array.push_back(std::move(*converted));
        }
        return platform::JsValue(std::move(array));
      }
      case json::kind::object: {
        const auto& object = value.get_object();
        // Checked before any member is converted, so an oversized object costs no recursion.
        // Arrays have no member count here.
        if (object.size() > limits.maxObjectMembers) {
          error = "an object has more than " + std::to_string(limits.maxObjectMembers) + " members";
          return std::nullopt;
        }
        platform::JsObject result;
        for (const auto& member : object) {
          auto converted = convert(member.value());
          if (!converted) return std::nullopt;
          result.set(std::string(member.key()), std::move(*converted));
        }
        return platform::JsValue(std::move(result));
      }
    }
    // Reached only for a kind the switch does not list; the error stays empty in that case.
    return std::nullopt;
  }
};

// Declared ahead because the object and value overloads call each other.
json::value toJson(const platform::JsValue& value);

json::object toJson(const platform::JsObject& object) {
  json::object result;
  result.reserve(object.size());
  for (const auto& [key, member] : object) result.emplace(key, toJson(member));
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
      // JSON has no NaN or infinity, so these are written as null.
      if (!std::isfinite(number)) return nullptr;
      // The bound keeps exactInteger to doubles that are whole numbers exactly. For example, 3.0
      // is written as the integer 3, while 0.5 and 1e300 stay doubles.
      if (std::fabs(number) <= kExactIntegerLimit) {
        if (auto integer = platform::exactInteger(number)) return *integer;
      }
      return number;
    }
    case platform::JsValue::Type::kString:
      return json::string(*value.asString());
    case platform::JsValue::Type::kArray: {
      json::array array;
      array.reserve(value.asArray()->size());
      for (const auto& element : *value.asArray()) array.push_back(toJson(element));
      return array;
    }
    case platform::JsValue::Type::kObject:
      return toJson(*value.asObject());
  }
  // Reached only for a type the switch does not list.
  return nullptr;
}

// "type" is always placed first. "id" is left out entirely when the optional is empty, rather than
// written as null.
json::object head(std::string_view type, const Id& id) {
  json::object message;
  message.emplace("type", type);
  if (id) message.emplace("id", *id);
  return message;
}

}  // namespace

Decoded decode(std::string_view text, const Limits& limits) {
  // Refused before parsing, so oversized text is never scanned.
  if (text.size() > limits.maxBytes) {
    return {std::nullopt, "message of " + std::to_string(text.size()) +
                              " bytes is over the limit of " + std::to_string(limits.maxBytes) +
                              " bytes"};
  }
  json::parse_options options;
  options.max_depth = limits.maxDepth;
  json::error_code ec;
  // Every node of the parsed tree is allocated here and freed together when decode returns. The
  // tree must therefore not outlive this call, which is why it is converted before returning.
  json::monotonic_resource resource;
  const json::value parsed = json::parse(text, ec, &resource, options);
  // Too-deep nesting gets its own message; every other parse error is reported with Boost's text.
  if (ec == json::error::too_deep) {
    return {std::nullopt, "nesting deeper than " + std::to_string(limits.maxDepth) + " levels"};
  }
  if (ec) return {std::nullopt, "not valid JSON (" + ec.message() + ")"};
  Converter converter{limits, {}};
  auto value = converter.convert(parsed);
  // The converter's error may be empty here when conversion stopped without setting it.
  if (!value) return {std::nullopt, std::move(converter.error)};
  return {std::move(value), {}};
}

std::string encode(const platform::JsValue& value) { return json::serialize(toJson(value)); }

std::string resolveMessage(const Id& id, const std::optional<platform::JsObject>& data) {
  json::object message = head("resolve", id);
  // With no data the key is left out; an empty object is still written as {}.
  if (data) message.emplace("data", toJson(*data));
  return json::serialize(message);
}

std::string rejectMessage(const Id& id, std::string_view text) {
  json::object message = head("reject", id);
  message.emplace("message", text);
  return json::serialize(message);
}

std::string unimplementedMessage(const Id& id, std::string_view text) {
  json::object message = head("unimplemented", id);
  message.emplace("message", text);
  return json::serialize(message);
}

std::string eventMessage(const Id& id, std::string_view plugin, std::string_view event,
                         const platform::JsObject& data) {
  json::object message = head("event", id);
  message.emplace("plugin", plugin);
  message.emplace("event", event);
  message.emplace("data", toJson(data));
  return json::serialize(message);
}

std::string releasedMessage(const Id& id) { return json::serialize(head("released", id)); }

std::string errorMessage(const Id& id, std::string_view code, std::string_view text) {
  json::object message = head("error", id);
  message.emplace("code", code);
  message.emplace("message", text);
  return json::serialize(message);
}

// On success "message" is omitted and "data" appears only when given. On failure "data" is never
// written.
std::string deviceResultMessage(const Id& id, const DeviceResult& result) {
  json::object message = head("device-result", id);
  message.emplace("ok", result.ok);
  if (result.ok) {
    if (result.data) message.emplace("data", toJson(*result.data));
  } else {
    message.emplace("message", result.message);
  }
  return json::serialize(message);
}

}  // namespace host::wire
