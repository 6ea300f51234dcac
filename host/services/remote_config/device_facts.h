// What the remote-config service knows of this device when it evaluates conditions: the facts a
// fetch request carries. The defaults (an iPhone on a current iOS, in the United States, in
// English) stand here and nowhere else.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "host/base/time_text.h"
#include "host/services/common/rest_error.h"
#include "platform/js_value.h"

namespace host::services::remote_config {

struct DeviceFacts {
  std::string platform = "ios";  // "ios", "android" or "web"
  std::string osVersion = "26.1";
  std::string country = "US";      // ISO 3166-1 alpha-2
  std::string language = "en-US";  // BCP 47
  std::string appId = "1:1234567890:ios:0a1b2c3d4e5f6a7b";
  std::string appVersion = "1.0.0";
  std::string appBuild = "1";
  // None until the app has an installation; terms about it are then false, and the device is in
  // no rollout.
  std::optional<std::string> installationId;
  std::optional<Instant> firstOpen;
  // As the app set them through analytics, and as it sends its custom signals.
  std::map<std::string, std::string, std::less<>> userProperties;
  std::map<std::string, std::string, std::less<>> customSignals;  // at most kMaxCustomSignals
  // The audiences the device is in; none by default.
  std::set<std::string, std::less<>> audiences;

  friend bool operator==(const DeviceFacts&, const DeviceFacts&) = default;
};

// How many custom signals a device keeps, and how long their keys and values may be (in
// characters), as the service's client takes them.
inline constexpr std::size_t kMaxCustomSignals = 100;
inline constexpr std::size_t kMaxCustomSignalKeyCharacters = 250;
inline constexpr std::size_t kMaxCustomSignalValueCharacters = 500;

// The facts with `changes` applied: {"platform", "osVersion", "country", "language", "appId",
// "appVersion", "appBuild": string, "installationId": string or null, "firstOpenTime": RFC 3339
// or null, "userProperties", "customSignals": {name: string, number or null (removes)},
// "audiences": [string] (replaces them)}. A field left out keeps its value. A fault names the
// field ("facts.country: must be a string", "facts.customSignals[\"s101\"]: a device keeps at most
// 100 custom signals") and changes nothing.
RestResult<DeviceFacts> applyFacts(DeviceFacts facts, const platform::JsValue& changes);

// The facts in the form applyFacts reads (absent values as null).
platform::JsObject factsToJs(const DeviceFacts& facts);

}  // namespace host::services::remote_config
