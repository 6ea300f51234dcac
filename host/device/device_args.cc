/*
 * Implements DeviceArgs, a reader over one JS object of action arguments that turns each mismatch
 * into a message naming the member's dotted path. Readers made by object(), objects() and
 * optionalObject() point into the same object tree and share one State through a shared_ptr, so a
 * fault found deep down shows on the top reader and on every sibling. Each read goes through
 * present(), which treats null like absence, and on a mismatch calls wrong(), which builds the
 * path text and hands it to fail(), which keeps only the first message. Readers hold only a
 * pointer to their object, so the JsObject given to the top reader must outlive every reader
 * derived from it.
 */
#include "host/device/device_args.h"

#include <limits>

namespace host {

using platform::JsObject;
using platform::JsValue;

namespace {

// Words the integer fault for a minimum: 0 and 1 have their own phrases, the lowest long long
// means no bound, and any other minimum is spelled out, e.g. min 5 gives "an integer of at least
// 5".
std::string integerKind(long long min) {
  if (min == 0) return "a non-negative integer";
  if (min == 1) return "a positive integer";
  if (min == std::numeric_limits<long long>::min()) return "an integer";
  return "an integer of at least " + std::to_string(min);
}

// Yields none for a non-number, for a number that platform::exactInteger rejects (the tests show
// 1.5 is rejected), and for an integer below `min`, e.g. -1 with min 0.
std::optional<long long> integerOf(const JsValue& value, long long min) {
  const double* number = value.asNumber();
  std::optional<long long> integer = number ? platform::exactInteger(*number) : std::nullopt;
  if (!integer || *integer < min) return std::nullopt;
  return integer;
}

}  // namespace

// The object behind a reader that object() returns for a missing or mistyped member; it has no
// members, and since the fault is already set, reads through that reader record nothing new.
const JsObject DeviceArgs::kEmpty;

// A top reader starts with an empty path and a State of its own.
DeviceArgs::DeviceArgs(const JsObject& args) : DeviceArgs(args, {}, std::make_shared<State>()) {}

DeviceArgs::DeviceArgs(const JsObject& object, std::string path, std::shared_ptr<State> state)
    : object_(&object), path_(std::move(path)), state_(std::move(state)) {}

// Joins this reader's path and a key: at the top the key alone, a key starting with "[" directly,
// any other after a dot; path_ "message.data" with key "count" gives "message.data.count".
std::string DeviceArgs::path(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  if (!key.empty() && key.front() == '[') return path_ + std::string(key);
  return path_ + "." + std::string(key);
}

// Only the first fault is kept, so later faults from wrong() or from an action are ignored, and
// reading can go on after a fault.
void DeviceArgs::fail(std::string message) {
  if (!state_->fault) state_->fault = host::fail(std::move(message));
}

void DeviceArgs::wrong(std::string_view key, std::string_view kind) {
  fail(path(key) + " must be " + std::string(kind));
}

// Reads the shared State, so every reader of one tree gives the same answer.
Result<> DeviceArgs::done() const {
  if (state_->fault) return *state_->fault;
  return {};
}

// Null counts as absent, so required reads fault on null and optional reads return none for it;
// stringOrNull looks up the member itself to tell the two apart.
const JsValue* DeviceArgs::present(std::string_view key) const {
  const JsValue* value = object_->find(key);
  return value == nullptr || value->isNull() ? nullptr : value;
}

std::string DeviceArgs::string(std::string_view key, std::string_view kind) {
  const JsValue* value = present(key);
  if (value == nullptr || !value->isString()) {
    // On a fault the read yields an empty string, which the caller must not act on before done().
    wrong(key, kind);
    return {};
  }
  return *value->asString();
}

bool DeviceArgs::boolean(std::string_view key) {
  const JsValue* value = present(key);
  if (value == nullptr || !value->isBoolean()) {
    wrong(key, "a boolean");
    return false;
  }
  return *value->asBoolean();
}

long long DeviceArgs::integer(std::string_view key, long long min) {
  const JsValue* value = present(key);
  // A missing member skips integerOf; both cases end in the same fault.
  std::optional<long long> integer = value ? integerOf(*value, min) : std::nullopt;
  if (!integer) {
    wrong(key, integerKind(min));
    return 0;
  }
  return *integer;
}

DeviceArgs DeviceArgs::object(std::string_view key, std::string_view kind) {
  const JsValue* value = present(key);
  if (value == nullptr || !value->isObject()) {
    wrong(key, kind);
    // Even on a fault a reader comes back, over the empty object with this key's path and the same
    // State, so chains such as object("a").string("b") need no checks between the steps.
    return DeviceArgs(kEmpty, path(key), state_);
  }
  return DeviceArgs(*value->asObject(), path(key), state_);
}

std::string DeviceArgs::oneOf(std::string_view key, std::span<const std::string_view> choices) {
  const JsValue* value = present(key);
  if (value != nullptr && value->isString()) {
    for (std::string_view choice : choices) {
      // Matches exactly, letter case included, and returns the choice's own text.
      if (*value->asString() == choice) return std::string(choice);
    }
  }
  // Builds the list for the fault: each choice quoted, ", " between them and " or " before the
  // last; for three choices index 1 adds ", " and index 2 adds " or ".
  std::string kind;
  std::size_t index = 0;
  for (std::string_view choice : choices) {
    if (index > 0) kind += index + 1 == choices.size() ? " or " : ", ";
    kind += '"' + std::string(choice) + '"';
    ++index;
  }
  wrong(key, kind);
  return {};
}

std::vector<std::string> DeviceArgs::strings(std::string_view key) {
  const JsValue* value = present(key);
  if (value == nullptr || !value->isArray()) {
    wrong(key, "an array of strings");
    return {};
  }
  std::vector<std::string> texts;
  const platform::JsArray& array = *value->asArray();
  for (std::size_t i = 0; i < array.size(); ++i) {
    // Stops at the first element that is not a string, faulting with its index, and returns an
    // empty list rather than the strings read so far.
    if (!array[i].isString()) {
      wrong(std::string(key) + "[" + std::to_string(i) + "]", "a string");
      return {};
    }
    texts.push_back(*array[i].asString());
  }
  return texts;
}

std::vector<DeviceArgs> DeviceArgs::objects(std::string_view key) {
  const JsValue* value = present(key);
  if (value == nullptr || !value->isArray()) {
    wrong(key, "an array of objects");
    return {};
  }
  std::vector<DeviceArgs> readers;
  const platform::JsArray& array = *value->asArray();
  for (std::size_t i = 0; i < array.size(); ++i) {
    const std::string element = std::string(key) + "[" + std::to_string(i) + "]";
    if (!array[i].isObject()) {
      wrong(element, "an object");
      return {};
    }
    // Each element's reader carries the indexed path, so a member fault reads like "list[1].id",
    // and all share this reader's State.
    readers.push_back(DeviceArgs(*array[i].asObject(), path(element), state_));
  }
  return readers;
}

const JsValue& DeviceArgs::value(std::string_view key, std::string_view kind) {
  // A static null is returned on a fault, so the returned reference stays valid after the call.
  static const JsValue kNull;
  const JsValue* value = present(key);
  if (value == nullptr) {
    wrong(key, kind);
    return kNull;
  }
  return *value;
}

std::optional<std::string> DeviceArgs::optionalString(std::string_view key) {
  if (present(key) == nullptr) return std::nullopt;
  // Reuses the required read; *this is false if that read failed or an earlier read already had,
  // and either way none comes back.
  std::string text = string(key);
  return *this ? std::optional(std::move(text)) : std::nullopt;
}

std::optional<bool> DeviceArgs::optionalBoolean(std::string_view key) {
  if (present(key) == nullptr) return std::nullopt;
  const bool flag = boolean(key);
  return *this ? std::optional(flag) : std::nullopt;
}

std::optional<long long> DeviceArgs::optionalInteger(std::string_view key, long long min) {
  if (present(key) == nullptr) return std::nullopt;
  const long long number = integer(key, min);
  return *this ? std::optional(number) : std::nullopt;
}

std::optional<DeviceArgs> DeviceArgs::optionalObject(std::string_view key, std::string_view kind) {
  if (present(key) == nullptr) return std::nullopt;
  DeviceArgs inner = object(key, kind);
  if (!*this) return std::nullopt;
  return inner;
}

const JsValue* DeviceArgs::optionalStringOrObject(std::string_view key) {
  const JsValue* value = present(key);
  // Returns the member itself so the caller picks the string or object branch; absent and null
  // give nullptr with no fault.
  if (value == nullptr || value->isString() || value->isObject()) return value;
  wrong(key, "a string or an object");
  return nullptr;
}

std::optional<std::string> DeviceArgs::stringOrNull(std::string_view key) {
  // Looks up the raw member rather than using present(), so null gives none with no fault while
  // absence is a fault.
  const JsValue* value = object_->find(key);
  if (value != nullptr && value->isNull()) return std::nullopt;
  if (value == nullptr || !value->isString()) {
    wrong(key, "a string or null");
    return std::nullopt;
  }
  return *value->asString();
}

}  // namespace host
