// The program of the Linux host: reads its settings from the environment, builds the phone
// (host/program/phone.h) and one run of the app on it (app_run.h) and runs the application's entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/device/journal.h"
#include "host/services/remote_config/remote_config_files.h"
#include "host/services/rest/service_api.h"
#include "host/store/state_setting.h"
#include "host/transport/http_security.h"
#include "platform/js_value.h"

namespace host {

// The host's settings, from the environment variables of the protocol documentation.
struct HostSettings {
  static constexpr std::uint16_t kDefaultPort = 8417;

  std::string transport = "websocket";       // APP_HOST_TRANSPORT: "websocket" or "stdio"
  std::uint16_t port = kDefaultPort;         // APP_HOST_PORT; 0 picks a free one
  std::string token;                         // APP_HOST_TOKEN; empty: a fresh random one
  std::filesystem::path webDir;              // APP_HOST_WEB_DIR
  std::filesystem::path configFile;          // APP_HOST_CONFIG; default: config.json in webDir
  JournalLimits journal;                     // APP_HOST_JOURNAL_ENTRIES, APP_HOST_JOURNAL_MIB
  StateSetting state;                        // APP_HOST_STATE
  std::uint64_t journalHistory = 1'000'000;  // APP_HOST_JOURNAL_HISTORY: entries kept on disk
  // APP_HOST_ALLOWED_ORIGINS: the pages beside the server's own that may open the bridge.
  std::vector<PageOrigin> allowedOrigins;
  // APP_HOST_REMOTE_CONFIG_DEFAULTS, APP_HOST_REMOTE_CONFIG_TEMPLATE.
  services::remote_config::RemoteConfigFiles remoteConfigFiles;
  // APP_HOST_PROJECT_ID: the project whose REST APIs the host serves.
  std::string projectId{services::kDefaultProjectId};
};

// Reads the APP_HOST_* variables through `getenv`; an error that names the variable for a bad
// value.
Result<HostSettings> readHostSettings(const std::function<const char*(const char*)>& getenv);

// The configuration file's "plugins" object: empty for a missing file or a file without "plugins";
// an error naming the file and the fault for a file that cannot be read, is not valid JSON, is not
// an object, or whose "plugins" is not an object.
Result<platform::JsObject> loadPluginSettings(const std::filesystem::path& file);

// The program. `entry` is the application's entry (app::run). Returns the exit status: the
// entry's, or 2 when the host cannot start.
int runHost(int argc, char** argv, const std::function<int(int, char**)>& entry);

}  // namespace host
