/*
 * Keeps the remote-config device facts in two scopes of the store and splits each field of
 * factsToJs's object by owner. The install's fields (kAppFacts) go under Keeper::device and every
 * other field goes under Keeper::phone. load() merges both scopes into one object and reads it
 * through applyFacts over default facts. save() queues only the fields that differ from saved_,
 * which holds the form last loaded or saved. keptRules() states what each scope's keys must hold,
 * for the check made when the state file is opened.
 */
#include "host/services/remote_config/kept_device_facts.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace host::services::remote_config {

namespace {

using platform::JsObject;
using platform::JsValue;

constexpr std::string_view kAppScope = "remoteConfig.facts";
constexpr std::string_view kPhoneScope = "device.facts";
// The facts of the app's install; every other field of factsToJs is the phone's.
constexpr std::array<std::string_view, 4> kAppFacts = {"installationId", "firstOpenTime",
                                                       "userProperties", "customSignals"};

// A linear search over the four install names; any other key, including one the list does not
// know, is treated as the phone's.
bool isAppFact(std::string_view key) {
  return std::find(kAppFacts.begin(), kAppFacts.end(), key) != kAppFacts.end();
}

bool isString(const JsValue& value) { return value.isString(); }
bool isStringOrNull(const JsValue& value) { return value.isString() || value.isNull(); }
// Null passes, and a string passes only if parseRfc3339 accepts it: "yesterday" fails, which the
// damage test relies on.
bool isTimeOrNull(const JsValue& value) {
  return value.isNull() || (value.isString() && parseRfc3339(*value.asString()));
}

}  // namespace

// The install's scope is kept by Keeper::device, so store.forget(Keeper::device) drops it on a
// reinstall while the phone's scope stays.
KeptDeviceFacts::KeptDeviceFacts(Store& store)
    : app_(&store, Keeper::device, std::string(kAppScope)),
      phone_(&store, Keeper::phone, std::string(kPhoneScope)) {}

std::optional<DeviceFacts> KeptDeviceFacts::load() {
  JsObject kept;
  // Both scopes are gathered into one object shaped like factsToJs's output, so one applyFacts
  // call reads them together.
  for (const KeptScope* scope : {&phone_, &app_}) {
    for (auto& [key, value] : scope->readAll()) kept.set(key, std::move(value));
  }
  // saved_ is set on every path out of load(), so it always matches what the caller gets: the
  // defaults when nothing, or nothing usable, is kept.
  saved_ = factsToJs(DeviceFacts{});
  if (kept.empty()) return std::nullopt;
  // Read as device.setFacts reads its changes: the same rules, whatever the file holds.
  RestResult<DeviceFacts> facts = applyFacts(DeviceFacts{}, kept);
  // One bad field rejects the whole kept set: the reason goes to stderr and the caller starts from
  // defaults.
  if (!facts) {
    std::fprintf(stderr, "app: the kept device facts are passed over: %s\n",
                 facts.error().message.c_str());
    return std::nullopt;
  }
  saved_ = factsToJs(*facts);
  return facts.value();
}

KeptWrite KeptDeviceFacts::save(const DeviceFacts& facts) {
  JsObject now = factsToJs(facts);
  std::vector<std::pair<std::string, std::optional<JsValue>>> app;
  std::vector<std::pair<std::string, std::optional<JsValue>>> phone;
  // A field is queued when saved_ lacks its key or holds a different value. For example, changing
  // only country queues one phone entry and no install entry.
  for (const auto& [key, value] : now) {
    const JsValue* before = saved_.find(key);
    if (before != nullptr && *before == value) continue;
    (isAppFact(key) ? app : phone).emplace_back(key, value);
  }
  // The writer keeps the order of what is queued: the later write is waited for with the other.
  KeptWrite kept;
  // When neither part changed, no change is queued and the default KeptWrite is returned.
  if (!phone.empty()) kept = phone_.change(phone);
  if (!app.empty()) kept = app_.change(app);
  // saved_ moves to the new facts as soon as the writes are queued, not when the writer finishes
  // them.
  saved_ = std::move(now);
  return kept;
}

// Each key is paired with a description and a predicate; the description is the text named in the
// damage message, e.g. "must be a string" for a country kept as 7.
std::vector<KeptScopeRule> KeptDeviceFacts::keptRules() {
  constexpr std::string_view kText = "a string";
  return {
      {Keeper::device, std::string(kAppScope),
       keptKeys({{"installationId", "a string or null", isStringOrNull},
                 {"firstOpenTime", "an RFC 3339 time or null", isTimeOrNull},
                 {"userProperties", "an object of strings", isObjectOfStrings},
                 {"customSignals", "an object of strings", isObjectOfStrings}})},
      {Keeper::phone, std::string(kPhoneScope),
       keptKeys({{"platform", kText, isString},
                 {"osVersion", kText, isString},
                 {"country", kText, isString},
                 {"language", kText, isString},
                 {"appId", kText, isString},
                 {"appVersion", kText, isString},
                 {"appBuild", kText, isString},
                 {"audiences", "an array of strings", isArrayOfStrings}})},
  };
}

}  // namespace host::services::remote_config
