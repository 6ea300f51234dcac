#include "host/services/remote_config/device_facts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "host/services/common/document.h"

namespace host::services::remote_config {

namespace {

using platform::JsObject;
using platform::JsValue;

constexpr std::array<std::string_view, 11> kFields = {
    "platform", "osVersion",      "country",       "language",       "appId",        "appVersion",
    "appBuild", "installationId", "firstOpenTime", "userProperties", "customSignals"};
constexpr std::array<std::string_view, 3> kPlatforms = {"ios", "android", "web"};

RestResult<void> applyNames(const Fields& fields, std::string_view field,
                            std::map<std::string, std::string, std::less<>>& names) {
  const JsValue* value = fields.get(field);
  if (value == nullptr) return {};
  const Place place = fields.place(field);
  const JsObject* object = value->asObject();
  if (object == nullptr) return place.error("must be an object");
  for (const auto& [name, entry] : *object) {
    if (entry.isNull()) {
      names.erase(name);
    } else if (const std::string* text = entry.asString()) {
      names[name] = *text;
    } else if (entry.isNumber() && std::isfinite(*entry.asNumber())) {
      char text[32];
      const auto end = std::to_chars(text, text + sizeof text, *entry.asNumber()).ptr;
      names[name].assign(text, end);  // the shortest text that reads back as the number
    } else {
      return place.key(name).error("must be a string, a number or null");
    }
  }
  return {};
}

}  // namespace

RestResult<DeviceFacts> applyFacts(DeviceFacts facts, const JsValue& changes) {
  const Place place("facts");
  auto fields = Fields::read(changes, place, kFields);
  if (!fields) return fields.error();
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
  if (std::find(kPlatforms.begin(), kPlatforms.end(), facts.platform) == kPlatforms.end()) {
    return fields->place("platform").error("must be \"ios\", \"android\" or \"web\"");
  }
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
  if (auto applied = applyNames(*fields, "customSignals", facts.customSignals); !applied) {
    return applied.error();
  }
  return facts;
}

JsObject factsToJs(const DeviceFacts& facts) {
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
          {"customSignals", names(facts.customSignals)}};
}

}  // namespace host::services::remote_config
