/*
 * Applies a JSON change to a device's facts and writes the facts back out as JSON. applyFacts
 * works on its own by-value DeviceFacts. It reads the change through Fields with the names in
 * kFields, sets the plain text fields, checks the platform, installation id and first open time,
 * merges user properties and custom signals through applyNames, and replaces the audiences through
 * applyAudiences. The first refused field returns its error with its place, and the partly changed
 * facts are dropped. factsToJs writes the same twelve names back out.
 */
#include "host/services/remote_config/device_facts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>

#include "host/services/common/document.h"

namespace host::services::remote_config {

namespace {

using platform::JsObject;
using platform::JsValue;

// The names applyFacts accepts in a change and factsToJs writes out.
constexpr std::array<std::string_view, 12> kFields = {
    "platform", "osVersion",      "country",       "language",       "appId",         "appVersion",
    "appBuild", "installationId", "firstOpenTime", "userProperties", "customSignals", "audiences"};
constexpr std::array<std::string_view, 3> kPlatforms = {"ios", "android", "web"};

// The custom signals' limits; none for the user properties.
struct NameLimits {
  // SIZE_MAX leaves a limit unchecked, so the default NameLimits used for user properties bounds
  // nothing; one and many only fill in error messages.
  std::size_t maxNames = SIZE_MAX;
  std::size_t maxKeyCharacters = SIZE_MAX;
  std::size_t maxValueCharacters = SIZE_MAX;
  std::string_view one;   // "custom signal"
  std::string_view many;  // "custom signals"
};

// Applies the removals (null) first, then the values in the order given, so that a change that
// removes some names and adds others is judged by what the device keeps at its end.
RestResult<void> applyNames(const Fields& fields, std::string_view field,
                            std::map<std::string, std::string, std::less<>>& names,
                            const NameLimits& limits = {}) {
  const JsValue* value = fields.get(field);
  if (value == nullptr) return {};
  const Place place = fields.place(field);
  const JsObject* object = value->asObject();
  if (object == nullptr) return place.error("must be an object");
  for (const auto& [name, entry] : *object) {
    // Removing a name the device lacks changes nothing.
    if (entry.isNull()) names.erase(name);
  }
  for (const auto& [name, entry] : *object) {
    if (entry.isNull()) continue;
    const Place at = place.key(name);
    std::string text;
    if (const std::string* given = entry.asString()) {
      text = *given;
    } else if (entry.isNumber() && std::isfinite(*entry.asNumber())) {
      // A finite number becomes the shortest text std::to_chars gives that reads back as the same
      // number, so 7.5 becomes "7.5" and 21 becomes "21". Infinities, NaN, booleans, arrays and
      // objects fall to the error below.
      char written[32];
      const auto end = std::to_chars(written, written + sizeof written, *entry.asNumber()).ptr;
      text.assign(written, end);  // the shortest text that reads back as the number
    } else {
      return at.error("must be a string, a number or null");
    }
    // Both limits are counted with characterCount, on the key and on the value text, the latter
    // after any number has been turned into text.
    if (characterCount(name) > limits.maxKeyCharacters) {
      return at.error("a " + std::string(limits.one) + "'s key has at most " +
                      std::to_string(limits.maxKeyCharacters) + " characters");
    }
    if (characterCount(text) > limits.maxValueCharacters) {
      return at.error("a " + std::string(limits.one) + "'s value has at most " +
                      std::to_string(limits.maxValueCharacters) + " characters");
    }
    // Only a new name can exceed maxNames, because replacing an existing value keeps the count.
    // Removals ran first, so a change that drops one name and adds another at the limit passes.
    if (!names.contains(name) && names.size() == limits.maxNames) {
      return at.error("a device keeps at most " + std::to_string(limits.maxNames) + " " +
                      std::string(limits.many));
    }
    names[name] = std::move(text);
  }
  return {};
}

RestResult<void> applyAudiences(const Fields& fields, std::set<std::string, std::less<>>& out) {
  const JsValue* value = fields.get("audiences");
  if (value == nullptr) return {};
  const Place place = fields.place("audiences");
  const platform::JsArray* list = value->asArray();
  if (list == nullptr) return place.error("must be an array of audience names");
  // Built apart from out, so a bad entry leaves the current audiences untouched. The set drops
  // duplicates, and an empty array clears every audience.
  std::set<std::string, std::less<>> audiences;
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string* name = (*list)[i].asString();
    if (name == nullptr || name->empty()) return place.index(i).error("must be a non-empty string");
    audiences.insert(*name);
  }
  out = std::move(audiences);
  return {};
}

}  // namespace

RestResult<DeviceFacts> applyFacts(DeviceFacts facts, const JsValue& changes) {
  const Place place("facts");
  auto fields = Fields::read(changes, place, kFields);
  if (!fields) return fields.error();
  // Each listed field that is present must be a string, and null is refused here; an absent field
  // keeps its current value.
  const std::pair<std::string_view, std::string*> texts[] = {
      {"platform", &facts.platform}, {"osVersion", &facts.osVersion},
      {"country", &facts.country},   {"language", &facts.language},
      {"appId", &facts.appId},       {"appVersion", &facts.appVersion},
      {"appBuild", &facts.appBuild},
  };
  for (const auto& [field, target] : texts) {
    const JsValue* value = fields->get(field);
    if (value == nullptr) continue;
    if (!value->isString()) return fields->place(field).error("must be a string");
    *target = *value->asString();
  }
  // Checked after the text fields are applied, so the result must hold a listed platform whether
  // or not this change sets one.
  if (std::find(kPlatforms.begin(), kPlatforms.end(), facts.platform) == kPlatforms.end()) {
    return fields->place("platform").error("must be \"ios\", \"android\" or \"web\"");
  }
  // null clears the id; an empty string or any other kind of value is refused.
  if (const JsValue* id = fields->get("installationId")) {
    if (id->isNull()) {
      facts.installationId.reset();
    } else if (const std::string* text = id->asString(); text != nullptr && !text->empty()) {
      facts.installationId = *text;
    } else {
      return fields->place("installationId").error("must be a non-empty string or null");
    }
  }
  if (const JsValue* time = fields->get("firstOpenTime")) {
    // instant stays empty for null, which then clears firstOpen. A string that parseRfc3339 cannot
    // read, or any other kind of value, is refused.
    std::optional<Instant> instant;
    if (const std::string* text = time->asString()) instant = parseRfc3339(*text);
    if (!time->isNull() && !instant) {
      return fields->place("firstOpenTime")
          .error("must be an RFC 3339 time (\"2026-01-31T14:37:47Z\") or null");
    }
    facts.firstOpen = instant;
  }
  if (auto applied = applyNames(*fields, "userProperties", facts.userProperties); !applied) {
    return applied.error();
  }
  // Only custom signals get these limits; user properties go through applyNames with no bounds.
  const NameLimits signalLimits{kMaxCustomSignals, kMaxCustomSignalKeyCharacters,
                                kMaxCustomSignalValueCharacters, "custom signal", "custom signals"};
  if (auto applied = applyNames(*fields, "customSignals", facts.customSignals, signalLimits);
      !applied) {
    return applied.error();
  }
  if (auto applied = applyAudiences(*fields, facts.audiences); !applied) return applied.error();
  return facts;
}

JsObject factsToJs(const DeviceFacts& facts) {
  // std::map iterates in name order, so keys come out sorted; audiences likewise come out in their
  // set's order.
  const auto names = [](const std::map<std::string, std::string, std::less<>>& map) {
    JsObject object;
    for (const auto& [name, value] : map) object.append(name, value);
    return object;
  };
  return {{"platform", facts.platform},
          {"osVersion", facts.osVersion},
          {"country", facts.country},
          {"language", facts.language},
          {"appId", facts.appId},
          {"appVersion", facts.appVersion},
          {"appBuild", facts.appBuild},
          {"installationId", facts.installationId ? JsValue(*facts.installationId) : JsValue()},
          {"firstOpenTime", facts.firstOpen ? JsValue(formatRfc3339(*facts.firstOpen)) : JsValue()},
          {"userProperties", names(facts.userProperties)},
          {"customSignals", names(facts.customSignals)},
          {"audiences", platform::JsArray(facts.audiences.begin(), facts.audiences.end())}};
}

}  // namespace host::services::remote_config
