// What a device gets when it fetches a template, and why: for each parameter, among its
// conditional values whose condition holds, the one whose condition stands earliest; else its
// default value; else nothing. A rollout value serves the devices inside its percent and passes
// the others on to the next rule; a personalization value is passed over (personalization is not
// emulated); {"useInAppDefault": true} leaves the key out.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/services/remote_config/condition.h"
#include "host/services/remote_config/template.h"
#include "platform/js_value.h"

namespace host::services::remote_config {

// Key -> value text, as the device gets them.
using FetchedValues = std::map<std::string, std::string, std::less<>>;

// A value the device did not get although its condition held (or it was the default).
struct PassedOver {
  enum class Why { kOutsideRollout, kPersonalization };
  std::string condition;  // empty: the default value
  Why why = Why::kOutsideRollout;
  std::string id;  // the rollout's or the personalization's id
};

struct KeyResolution {
  enum class Reason {
    kValue,          // a plain value
    kInsideRollout,  // a rollout value whose percent holds the device
    kInAppDefault,   // {"useInAppDefault": true}: left out
    kNoValue,        // nothing held and no default value served: left out
  };
  std::string key;
  std::optional<std::string> value;  // what the device gets; none: the key is left out
  std::string condition;             // whose value it is; empty: the default value, or none
  Reason reason = Reason::kNoValue;
  std::vector<PassedOver> passedOver;  // in the order they were considered
};

struct FetchResolution {
  std::vector<std::pair<std::string, bool>> conditions;  // each with whether it held, in order
  std::vector<KeyResolution> keys;  // the top level, then each group, in the template's order
  // The user properties that a term asked about and could not read, longer than
  // kMaxReadCharacters: the terms about them were false.
  std::set<std::string, std::less<>> unreadUserProperties;

  // The keys that get a value, with it.
  FetchedValues values() const;
};

// Resolves every parameter of `tmpl` for the device of `evaluation` (whose `unread` is not used:
// the resolution notes them). Each condition is evaluated once; time linear in the size of the
// template, with each text a term reads bounded by kMaxReadCharacters.
FetchResolution resolveFetch(const Template& tmpl, const Evaluation& evaluation);

// The resolution as the journal shows it: {"conditions": {name: held}, "parameters": {key:
// {"value"?, "condition"?, "reason": "value" | "insideRollout" | "inAppDefault" | "noValue",
// "passedOver"?: [{"condition"?, "outsideRollout" | "personalization": id}]}}, "warnings"?:
// ["the user property \"bio\" has more than the 500 characters a condition reads: ..."]}.
platform::JsObject resolutionToJs(const FetchResolution& resolution);

}  // namespace host::services::remote_config
