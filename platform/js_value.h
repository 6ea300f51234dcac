// JS values as the web layer understands them: null, boolean, number (a double), string, array
// and object. Objects keep their keys in insertion order, so that what a plugin builds reaches the
// web layer (and the journal) in the order it was built.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class JsValue;
using JsArray = std::vector<JsValue>;

// A string-keyed map of JS values in insertion order. Keys are unique: setting a key that is
// present replaces its value in place.
class JsObject {
 public:
  struct Entry;  // {first: key, second: value}, defined below JsValue
  using const_iterator = std::vector<Entry>::const_iterator;

  // The special members are defined below, where Entry is complete.
  JsObject();
  JsObject(std::initializer_list<Entry> entries);
  JsObject(const JsObject&);
  JsObject(JsObject&&) noexcept;
  JsObject& operator=(const JsObject&);
  JsObject& operator=(JsObject&&) noexcept;
  ~JsObject();

  // The value under `key`, or nullptr when the key is missing.
  const JsValue* find(std::string_view key) const;
  JsValue* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Sets `key` to `value`: replaces the value of a present key, appends a new one.
  void set(std::string key, JsValue value);
  // Appends `key`, which the caller knows to be absent (a decoder that indexes the keys it read, a
  // builder of distinct keys), without looking it up: set() costs a scan of the keys, so building a
  // large object with it takes time quadratic in its size. A present key would stand twice.
  void append(std::string key, JsValue value);
  // Makes room for `count` entries in all, so that as many appends allocate no more.
  void reserve(std::size_t count);
  // Removes `key`; returns whether it was present.
  bool erase(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;

  // Equal when both hold the same keys with equal values, whatever their order.
  friend bool operator==(const JsObject& a, const JsObject& b);

 private:
  std::vector<Entry> entries_;
};

class JsValue {
 public:
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };

  JsValue() = default;  // null
  JsValue(std::nullptr_t) {}
  JsValue(bool b) : v_(b) {}
  JsValue(double d) : v_(d) {}
  JsValue(int i) : v_(static_cast<double>(i)) {}
  JsValue(long i) : v_(static_cast<double>(i)) {}
  JsValue(long long i) : v_(static_cast<double>(i)) {}
  JsValue(unsigned u) : v_(static_cast<double>(u)) {}
  JsValue(std::string s) : v_(std::move(s)) {}
  JsValue(std::string_view s) : v_(std::string(s)) {}
  JsValue(const char* s) : v_(std::string(s)) {}
  JsValue(JsArray a) : v_(std::move(a)) {}
  JsValue(JsObject o) : v_(std::move(o)) {}

  Type type() const { return static_cast<Type>(v_.index()); }
  bool isNull() const { return type() == Type::kNull; }
  bool isBoolean() const { return type() == Type::kBoolean; }
  bool isNumber() const { return type() == Type::kNumber; }
  bool isString() const { return type() == Type::kString; }
  bool isArray() const { return type() == Type::kArray; }
  bool isObject() const { return type() == Type::kObject; }

  // Accessors of the held alternative; nullptr when the value is of another type.
  const bool* asBoolean() const { return std::get_if<bool>(&v_); }
  const double* asNumber() const { return std::get_if<double>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const JsArray* asArray() const { return std::get_if<JsArray>(&v_); }
  const JsObject* asObject() const { return std::get_if<JsObject>(&v_); }
  JsArray* asArray() { return std::get_if<JsArray>(&v_); }
  JsObject* asObject() { return std::get_if<JsObject>(&v_); }

  friend bool operator==(const JsValue& a, const JsValue& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::nullptr_t, bool, double, std::string, JsArray, JsObject> v_;
};

struct JsObject::Entry {
  std::string first;
  JsValue second;
  friend bool operator==(const Entry&, const Entry&) = default;
};

inline JsObject::JsObject() = default;
inline JsObject::JsObject(const JsObject&) = default;
inline JsObject::JsObject(JsObject&&) noexcept = default;
inline JsObject& JsObject::operator=(const JsObject&) = default;
inline JsObject& JsObject::operator=(JsObject&&) noexcept = default;
inline JsObject::~JsObject() = default;
inline std::size_t JsObject::size() const { return entries_.size(); }
inline bool JsObject::empty() const { return entries_.empty(); }
inline JsObject::const_iterator JsObject::begin() const { return entries_.begin(); }
inline JsObject::const_iterator JsObject::end() const { return entries_.end(); }

// The integer that a number stands for, when it has no fractional part and fits a signed 64-bit
// integer; nothing otherwise (NaN, infinities, fractions, out of range).
std::optional<long long> exactInteger(double d);

}  // namespace platform
