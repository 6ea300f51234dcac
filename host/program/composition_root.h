// The composition root of the Linux host: reads the environment, builds the journal, the device
// channel, the Foundation and UIKit stand-ins, the emulated services, the bridge and its transport,
// installs the platform environment and runs the application's entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/bridge/bridge_runtime.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/services/rest/service_api.h"
#include "host/transport/http_api.h"
#include "host/transport/http_security.h"
#include "platform/environment.h"
#include "platform/foundation.h"

namespace host {

// The services' REST API as the loopback server serves it: made before the services (the server
// is made first), pointed at them once they exist, before the server starts. Until then it serves
// nothing.
class DeferredHttpApi final : public HttpApi {
 public:
  // Main thread, before the server starts.
  void setTarget(std::shared_ptr<HttpApi> target) { target_ = std::move(target); }

  bool serves(std::string_view path) const override { return target_ && target_->serves(path); }
  std::size_t maxBodyBytes(std::string_view method, std::string_view path) const override {
    return target_->maxBodyBytes(method, path);
  }
  HttpApiResponse refused(const HttpApiRequest& head, unsigned status,
                          std::string message) override {
    return target_->refused(head, status, std::move(message));
  }
  void handle(HttpApiRequest request, std::function<void(HttpApiResponse)> answer) override {
    target_->handle(std::move(request), std::move(answer));
  }

 private:
  std::shared_ptr<HttpApi> target_;
};

// The server sides of the emulated services, as the installers make them, for the REST API.
struct ServerSides {
  std::string projectId;
  services::remote_config::TemplateServer* templates = nullptr;
  services::messaging::PushService* push = nullptr;
  DeferredHttpApi* api = nullptr;  // none: no HTTP server (the stdio transport)
};

// What an emulated service is built from.
struct ServiceContext {
  Journal& journal;
  DeviceActions& deviceActions;
  platform::MainQueue& mainQueue;
  platform::NotificationCenter& notificationCenter;
  BridgeRuntime& bridge;
  // Where the service installs itself (its field of the environment).
  platform::Environment& environment;
  ServerSides& servers;
};

// Creates one emulated service, installs it in `context.environment` and registers its device
// actions; returns its owner, kept until the program ends (after the plugins have gone). Main
// thread, before the application starts.
using ServiceInstaller = std::function<std::shared_ptr<void>(ServiceContext& context)>;

// The host's settings, from the environment variables of the protocol documentation.
struct HostSettings {
  static constexpr std::uint16_t kDefaultPort = 8417;

  std::string transport = "websocket";  // APP_HOST_TRANSPORT: "websocket" or "stdio"
  std::uint16_t port = kDefaultPort;    // APP_HOST_PORT; 0 picks a free one
  std::string token;                    // APP_HOST_TOKEN; empty: a fresh random one
  std::filesystem::path webDir;         // APP_HOST_WEB_DIR
  std::filesystem::path configFile;     // APP_HOST_CONFIG; default: config.json in webDir
  JournalLimits journal;                // APP_HOST_JOURNAL_ENTRIES, APP_HOST_JOURNAL_MIB
  // APP_HOST_ALLOWED_ORIGINS: the pages beside the server's own that may open the bridge.
  std::vector<PageOrigin> allowedOrigins;
  // APP_HOST_PROJECT_ID: the project whose REST APIs the host serves.
  std::string projectId{services::kDefaultProjectId};
};

// Reads the APP_HOST_* variables through `getenv`; nothing, with `error` set, for a bad value.
std::optional<HostSettings> readHostSettings(const std::function<const char*(const char*)>& getenv,
                                             std::string& error);

// The configuration file's "plugins" object: empty for a missing file or a file without "plugins";
// nothing, with `error` naming the file and the fault, for a file that is not valid JSON, is not
// an object, or whose "plugins" is not an object.
std::optional<platform::JsObject> loadPluginSettings(const std::filesystem::path& file,
                                                     std::string& error);

// The program. `entry` is the application's entry (app::run). Returns the exit status: the
// entry's, or 2 when the host cannot start.
int runHost(int argc, char** argv, const std::function<int(int, char**)>& entry);

}  // namespace host
