// What the kept values must be, checked when the state file is opened: a value of another kind
// than its service writes (a user id kept as an array, say), or text that is not JSON, makes the
// file damaged, so that it is refused at start instead of being answered or written over.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/store/store.h"
#include "platform/js_value.h"

namespace host {

// A scope's rule: the fault of `value` kept under `key`, in words that follow the key ("must be a
// string or null, not an array"), or nothing when it fits. A key the rule does not know is left
// alone: a later program may keep more.
using KeptRule =
    std::function<std::optional<std::string>(std::string_view key, const platform::JsValue& value)>;

struct KeptScopeRule {
  Keeper keeper;
  std::string scope;
  KeptRule rule;
};

// A key of a rule's table: what its value must be, in words ("a string or null"), and the test of
// it.
struct KeptKey {
  std::string_view key;
  std::string_view wanted;
  bool (*fits)(const platform::JsValue& value);
};

// The rule of a scope whose keys are known, from their table.
KeptRule keptKeys(std::vector<KeptKey> keys);

// Reads every value of the rules' scopes: the first that is not JSON or breaks its scope's rule
// is an error that names the file as damaged ("<file> is damaged: the kept analytics/userId must
// be a string or null, not an array"). Scopes no rule names are left alone.
Result<> checkKept(Store& store, const std::vector<KeptScopeRule>& rules);

// For rules: what `value` is, in words ("null", "a boolean", "a number", "a string", "an array",
// "an object").
std::string_view kindOf(const platform::JsValue& value);
// For rules: "must be <wanted>, not <kindOf(value)>"; without the "not" when `wanted` is a kind of
// what `value` is ("an object of strings").
std::string mustBe(std::string_view wanted, const platform::JsValue& value);
// Whether `value` is an object whose every member is a string.
bool isObjectOfStrings(const platform::JsValue& value);
// Whether `value` is an array whose every item is a string.
bool isArrayOfStrings(const platform::JsValue& value);

}  // namespace host
