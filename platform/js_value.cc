/*
 * Implements the insertion-ordered JsObject as linear scans over a vector of key/value entries,
 * along with order-insensitive object equality and the check that turns a double into an exact
 * integer. set() looks the key up first and overwrites in place, so a key keeps the position where
 * it was first added. append() skips that lookup. find, erase and equality each cost a scan of the
 * entries.
 */
#include "platform/js_value.h"

#include <algorithm>
#include <cmath>

namespace platform {

// Entries go through set(), so a repeated key keeps the slot of its first occurrence and the value
// of its last: {{"a",1},{"a",2}} yields one entry, "a" holding 2.
JsObject::JsObject(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const auto& [key, value] : entries) set(key, value);
}

const JsValue* JsObject::find(std::string_view key) const {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [key](const Entry& e) { return e.first == key; });
  return it == entries_.end() ? nullptr : &it->second;
}

JsValue* JsObject::find(std::string_view key) {
  // Reuses the const scan; the const_cast only restores the constness that *this already lacks.
  return const_cast<JsValue*>(std::as_const(*this).find(key));
}

void JsObject::set(std::string key, JsValue value) {
  if (JsValue* present = find(key)) {
    *present = std::move(value);
    return;
  }
  entries_.push_back({std::move(key), std::move(value)});
}

void JsObject::append(std::string key, JsValue value) {
  entries_.push_back({std::move(key), std::move(value)});
}

void JsObject::reserve(std::size_t count) { entries_.reserve(count); }

bool JsObject::erase(std::string_view key) {
  auto it = std::find_if(entries_.begin(), entries_.end(),
                         [key](const Entry& e) { return e.first == key; });
  if (it == entries_.end()) return false;
  // Erasing from the vector shifts the later entries down, so the remaining keys stay in insertion
  // order.
  entries_.erase(it);
  return true;
}

bool operator==(const JsObject& a, const JsObject& b) {
  // With unique keys, equal sizes plus every key of `a` found in `b` with an equal value means
  // both hold the same keys; {a:1} against {a:1,b:null} fails here on size.
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&b](const JsObject::Entry& e) {
    const JsValue* other = b.find(e.first);
    return other != nullptr && *other == e.second;
  });
}

std::optional<long long> exactInteger(double d) {
  // 2^63 is exactly representable; every double below it in magnitude with no fraction fits.
  constexpr double kLimit = 9223372036854775808.0;
  // isfinite comes first because trunc(inf) == inf would pass the fraction test; 1.5 fails since
  // trunc gives 1; -2^63 passes and converts to the lowest long long, while 2^63 is one past the
  // highest.
  if (!std::isfinite(d) || std::trunc(d) != d || d >= kLimit || d < -kLimit) return std::nullopt;
  return static_cast<long long>(d);
}

}  // namespace platform
