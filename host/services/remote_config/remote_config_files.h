// The files that give the emulated remote-config service its data at start: the in-app defaults
// and the template the server serves.
#pragma once

#include <filesystem>

#include "host/base/result.h"
#include "host/services/remote_config/remote_config_service.h"

namespace host::services::remote_config {

// The environment variables that name the files; the program's settings read them.
inline constexpr char kRemoteConfigDefaultsVariable[] = "APP_HOST_REMOTE_CONFIG_DEFAULTS";
inline constexpr char kRemoteConfigTemplateVariable[] = "APP_HOST_REMOTE_CONFIG_TEMPLATE";

struct RemoteConfigFiles {
  std::filesystem::path defaults;        // a JSON object of strings; empty: none
  std::filesystem::path serverTemplate;  // a template in the REST format; empty: none
};

// Reads the files that are named into `service`. An error names the variable, the file and the
// fault when one cannot be read or is not in its format; `service` then keeps what it had.
Result<> loadRemoteConfigFiles(RemoteConfigService& service, const RemoteConfigFiles& files);

}  // namespace host::services::remote_config
