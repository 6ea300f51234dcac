/*
 * Turns document text into values and reports what is wrong with them. `decodeDocument` parses
 * under fixed limits and gives a parse failure as an invalid-argument error with a 1-based line
 * and a character column. `Place` spells the path of a value for error messages by walking its
 * chain of parents, and `Fields` matches an object's members against a fixed list of camelCase
 * field names, also accepting snake_case, and refuses unknown or doubly given fields.
 * `characterCount` and `grouped` are small text helpers used in such messages.
 */
#include "host/services/common/document.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "host/base/ascii.h"

namespace host::services {

using platform::JsObject;
using platform::JsValue;

wire::Limits documentLimits() {
  wire::Limits limits;
  limits.maxBytes = 16 * 1024 * 1024;
  limits.maxDepth = 64;
  limits.maxObjectMembers = 10'000;
  // A key given twice in one object makes the decode fail.
  limits.refuseRepeatedKeys = true;
  return limits;
}

RestResult<JsValue> decodeDocument(std::string_view text) {
  auto decoded = wire::decode(text, documentLimits());
  if (decoded) return std::move(*decoded);
  // The offset is clamped to the text's size, so `substr` never goes past the end; `before` is all
  // text up to the error.
  const std::string_view before = text.substr(0, std::min(decoded.error().offset, text.size()));
  const std::size_t lineStart = before.rfind('\n') + 1;  // npos + 1 is 0: the first line
  const std::size_t line = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t column = characterCount(before.substr(lineStart));
  return RestError::of(Status::kInvalidArgument, "line " + std::to_string(line + 1) + ", column " +
                                                     std::to_string(column + 1) + ": " +
                                                     decoded.error().message);
}

std::string Place::text() const {
  // A document place is shown as its name alone; every other place is built from its chain of
  // parents.
  if (kind_ == Kind::kDocument) return std::string(name_);
  std::string out;
  write(out);
  return out;
}

void Place::write(std::string& out) const {
  // Recursing first writes the outermost place first, so a path reads from root to leaf, as in
  // a.b[2]["k"].
  if (parent_ != nullptr) parent_->write(out);
  switch (kind_) {
    case Kind::kRoot:
      out.append(name_);
      return;
    case Kind::kDocument:
      return;
    case Kind::kField:
      // The dot is written only after something else, so a field directly under a document, which
      // writes nothing, has no leading dot.
      if (!out.empty()) out += '.';
      out.append(name_);
      return;
    case Kind::kIndex:
      out += '[' + std::to_string(index_) + ']';
      return;
    case Kind::kKey:
      out += "[\"";
      for (char c : name_) {
        // Quotes and backslashes inside the key get a backslash, so a key like a"b shows as
        // ["a\"b"].
        if (c == '"' || c == '\\') {
          out += '\\';
          out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
          // Seven bytes hold a backslash, "u", four hex digits and the terminating NUL.
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += c;
        }
      }
      out += "\"]";
      return;
  }
}

RestError Place::error(std::string description) const {
  return RestError::invalidField(text(), std::move(description));
}

namespace {

// Whether the member name `member` spells the field `camel`: as it is, or in snake_case
// ("fcm_options" for "fcmOptions").
bool spells(std::string_view member, std::string_view camel) {
  if (member.size() <= camel.size()) return member == camel;  // snake_case is longer
  std::size_t m = 0;
  for (char c : camel) {
    if (ascii::isUpper(c)) {
      // An upper-case letter may also be matched by an underscore followed by its lower case;
      // otherwise the member must hold the letter as is.
      if (m + 1 < member.size() && member[m] == '_' && member[m + 1] == ascii::toLower(c)) {
        m += 2;
        continue;
      }
    }
    if (m == member.size() || member[m] != c) return false;
    ++m;
  }
  // The whole member must be used up, so a member with extra text at its end does not match.
  return m == member.size();
}

}  // namespace

RestResult<Fields> Fields::read(const JsValue& value, const Place& place,
                                std::span<const std::string_view> names) {
  // More names than slots is a fault of the caller's code, not of the input, so it throws rather
  // than returning an error.
  if (names.size() > kMaxFields) throw std::logic_error("more fields than Fields holds");
  const JsObject* object = value.asObject();
  if (object == nullptr) return place.error("must be an object");
  Fields fields(place);
  fields.names_ = names;
  // Members are checked in the object's order, and the first one that is unknown or given twice
  // decides the error.
  for (const auto& [key, member] : *object) {
    std::size_t index = 0;
    while (index < names.size() && !spells(key, names[index])) ++index;
    if (index == names.size()) return place.field(key).error("unknown field");
    Slot& slot = fields.slots_[index];
    // The same field under both spellings, such as "fcmOptions" and "fcm_options", is refused at
    // the later one, naming the earlier.
    if (slot.value != nullptr) {
      return place.field(key).error("the field is also given as \"" + std::string(slot.spelling) +
                                    "\"");
    }
    // The slot points into `value`, so the returned fields are only usable while `value` lives.
    slot = {&member, key};
  }
  return fields;
}

std::size_t Fields::indexOf(std::string_view name) const {
  // Yields names_.size() when the name is not in the list, which `get` and `place` treat as not
  // given.
  return static_cast<std::size_t>(std::find(names_.begin(), names_.end(), name) - names_.begin());
}

const JsValue* Fields::get(std::string_view name) const {
  const std::size_t index = indexOf(name);
  return index < names_.size() ? slots_[index].value : nullptr;
}

Place Fields::place(std::string_view name) const {
  const std::size_t index = indexOf(name);
  const bool given = index < names_.size() && slots_[index].value != nullptr;
  // An error points at the field as the caller spelled it, or at the camelCase name when it was
  // not given.
  return place_.field(given ? slots_[index].spelling : name);
}

// For "é", two bytes with one continuation byte, the count is 1.
std::size_t characterCount(std::string_view text) {
  // Every byte but a continuation byte (10xxxxxx) starts a character; counted eight at a time.
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::size_t continuations = 0;
  std::size_t at = 0;
  for (; at + 8 <= text.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    // One bit a byte for continuation bytes, moved to the byte's low bit and summed by a multiply.
    const std::uint64_t marks = (word & ~(word << 1) & kHighBits) >> 7;
    continuations += static_cast<std::size_t>((marks * 0x0101010101010101) >> 56);
  }
  for (; at < text.size(); ++at) {
    continuations += (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  }
  return text.size() - continuations;
}

std::string grouped(std::size_t number) {
  const std::string digits = std::to_string(number);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each group of three digits counted from the right: 1234567 gives
    // "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

}  // namespace host::services
