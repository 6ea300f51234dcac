// Reading the arguments of a device action. Every fault is named by the argument's path in the
// action's args and what it must be ("message.data.count must be a string"), whichever action
// reads it.
//
// A reader keeps the first fault it meets and goes on reading: each read yields the value, or an
// empty one after a fault, so that an action reads all it needs and then asks done() once, before
// it acts on anything it read.
#pragma once

#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "platform/js_value.h"

namespace host {

class DeviceArgs {
 public:
  // The action's own args.
  explicit DeviceArgs(const platform::JsObject& args);

  // Required members. Absent, null or another type is a fault. `kind` words what the member must
  // be, for the fault; the defaults say "a string", "a boolean", "an object".
  std::string string(std::string_view key, std::string_view kind = "a string");
  bool boolean(std::string_view key);
  // A whole number of at least `min`: "an integer", "a non-negative integer" (0) or "a positive
  // integer" (1).
  long long integer(std::string_view key, long long min = kNoMinimum);
  // A reader of the object under `key`, sharing this reader's fault.
  DeviceArgs object(std::string_view key, std::string_view kind = "an object");
  // One of `choices`; the fault lists them ("op must be \"fetch\" or \"activate\"").
  std::string oneOf(std::string_view key, std::span<const std::string_view> choices);
  std::string oneOf(std::string_view key, std::initializer_list<std::string_view> choices) {
    return oneOf(key, std::span(choices.begin(), choices.size()));
  }
  // An array of strings, or of objects (a reader each).
  std::vector<std::string> strings(std::string_view key);
  std::vector<DeviceArgs> objects(std::string_view key);
  // Any value but null; the fault says it must be `kind`.
  const platform::JsValue& value(std::string_view key, std::string_view kind);

  // A member that may be absent, or null: then none. Another type is a fault.
  std::optional<std::string> optionalString(std::string_view key);
  std::optional<bool> optionalBoolean(std::string_view key);
  std::optional<long long> optionalInteger(std::string_view key, long long min = kNoMinimum);
  std::optional<DeviceArgs> optionalObject(std::string_view key,
                                           std::string_view kind = "an object");
  // A member that may be absent or null (nullptr), else a string or an object.
  const platform::JsValue* optionalStringOrObject(std::string_view key);
  // A string member that must be present but may be null (none).
  std::optional<std::string> stringOrNull(std::string_view key);

  // Records a fault that no single read finds (two members that exclude each other, say), unless
  // one was found before.
  void fail(std::string message);
  // Success when every read so far found what it asked for; otherwise the first fault.
  Result<> done() const;
  explicit operator bool() const { return !state_->fault; }

  // The object read, and the path of its member `key` ("message.data" + "count").
  const platform::JsObject& members() const { return *object_; }
  std::string path(std::string_view key) const;

 private:
  static constexpr long long kNoMinimum = std::numeric_limits<long long>::min();
  struct State {
    std::optional<Error> fault;
  };

  DeviceArgs(const platform::JsObject& object, std::string path, std::shared_ptr<State> state);
  // Records "<path of key> must be <kind>" as the fault, unless there is one.
  void wrong(std::string_view key, std::string_view kind);
  // The member under `key`; nullptr when absent or null.
  const platform::JsValue* present(std::string_view key) const;

  static const platform::JsObject kEmpty;
  const platform::JsObject* object_;
  std::string path_;  // empty at the top
  std::shared_ptr<State> state_;
};

}  // namespace host
