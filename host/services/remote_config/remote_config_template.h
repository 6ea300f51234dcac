// The data side of the emulated remote-config service: reading in-app defaults from JS values,
// deriving the forms of a config value from its text, and finding the keys that differ between
// two configurations. Templates are the template server's (template_server.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "platform/js_value.h"
#include "platform/remote_config_service.h"

namespace host::services::remote_config {

// Parameter key -> value text.
using RemoteConfigValues = std::map<std::string, std::string, std::less<>>;

// In-app defaults: an object of strings; anything else is an error.
Result<RemoteConfigValues> parseRemoteConfigDefaults(const platform::JsValue& values);

// True for "1", "true", "t", "yes", "y" and "on" in any letter case; false otherwise.
bool remoteConfigBoolean(std::string_view text);
// The text read as a decimal number (blanks around it allowed); 0 when it is not one or is not
// finite.
double remoteConfigNumber(std::string_view text);
// A config value with all its forms derived from `text` and the given source.
platform::RemoteConfigValue makeRemoteConfigValue(std::string_view text,
                                                  platform::RemoteConfigSource source);

// The keys present in only one of the two, or present in both with different texts; sorted.
std::vector<std::string> changedRemoteConfigKeys(const RemoteConfigValues& before,
                                                 const RemoteConfigValues& after);

}  // namespace host::services::remote_config
