#include "host/services/common/document.h"

#include <algorithm>
#include <cstdio>

namespace host::services {

using platform::JsObject;
using platform::JsValue;

wire::Limits documentLimits() {
  wire::Limits limits;
  limits.maxBytes = 16 * 1024 * 1024;
  limits.maxDepth = 64;
  limits.maxObjectMembers = 10'000;
  limits.refuseRepeatedKeys = true;
  return limits;
}

RestResult<JsValue> decodeDocument(std::string_view text) {
  wire::Decoded decoded = wire::decode(text, documentLimits());
  if (decoded.value) return std::move(*decoded.value);
  const std::string_view before = text.substr(0, std::min(decoded.offset, text.size()));
  const std::size_t lineStart = before.rfind('\n') + 1;  // npos + 1 is 0: the first line
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t column = characterCount(before.substr(lineStart));
  return RestError::of(Status::kInvalidArgument, "line " + std::to_string(line + 1) + ", column " +
                                                     std::to_string(column + 1) + ": " +
                                                     decoded.error);
}

RestResult<Fields> Fields::read(const JsValue& value, std::string place,
                                std::span<const std::string_view> names) {
  const JsObject* object = value.asObject();
  if (object == nullptr) return RestError::invalidField(std::move(place), "must be an object");
  Fields fields;
  fields.names_ = names;
  fields.slots_.resize(names.size());
  for (const auto& [key, member] : *object) {
    const std::size_t index =
        fields.indexOf(key.find('_') == std::string::npos ? key : lowerCamel(key));
    if (index == names.size())
      return RestError::invalidField(fieldPlace(place, key), "unknown field");
    Slot& slot = fields.slots_[index];
    if (slot.value != nullptr) {
      return RestError::invalidField(fieldPlace(place, key), "the field is also given as \"" +
                                                                 std::string(slot.spelling) + "\"");
    }
    slot = {&member, key};
  }
  fields.place_ = std::move(place);
  return fields;
}

std::size_t Fields::indexOf(std::string_view name) const {
  return static_cast<std::size_t>(std::find(names_.begin(), names_.end(), name) - names_.begin());
}

const JsValue* Fields::get(std::string_view name) const {
  const std::size_t index = indexOf(name);
  return index < slots_.size() ? slots_[index].value : nullptr;
}

std::string Fields::place(std::string_view name) const {
  const std::size_t index = indexOf(name);
  const bool given = index < slots_.size() && slots_[index].value != nullptr;
  return fieldPlace(place_, given ? slots_[index].spelling : name);
}

std::string lowerCamel(std::string_view name) {
  std::string camel;
  camel.reserve(name.size());
  bool upper = false;
  for (char c : name) {
    if (c == '_' && !camel.empty()) {
      upper = true;
      continue;
    }
    camel += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return camel;
}

std::string fieldPlace(std::string_view place, std::string_view field) {
  std::string text(place);
  if (!text.empty()) text += '.';
  return text.append(field);
}

std::string keyPlace(std::string_view place, std::string_view key) {
  std::string text(place);
  text += "[\"";
  for (char c : key) {
    if (c == '"' || c == '\\') {
      text += '\\';
      text += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      text += escaped;
    } else {
      text += c;
    }
  }
  return text += "\"]";
}

std::string indexPlace(std::string_view place, std::size_t index) {
  return std::string(place) + "[" + std::to_string(index) + "]";
}

std::size_t characterCount(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace host::services
