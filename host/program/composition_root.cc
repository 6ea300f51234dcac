#include "host/program/composition_root.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "host/base/line_writer.h"
#include "host/system/emulated_app_core.h"
#include "host/system/foundation_stand_ins.h"
#include "host/system/host_actions.h"
#include "host/system/main_run_loop.h"
#include "host/system/uikit_stand_in.h"
#include "host/transport/journal_feed.h"
#include "host/transport/stdio_transport.h"
#include "host/transport/websocket_transport.h"
#include "host/wire/wire.h"

// ---- Plugin headers: include each plugin's header here. ----
#include "plugins/analytics/analytics_plugin.h"
#include "plugins/messaging/messaging_plugin.h"
#include "plugins/remote_config/remote_config_plugin.h"

// ---- Emulated service headers: include each emulated service's header here. ----
#include "host/adapters/openssl_sha256.h"
#include "host/adapters/re2_matcher.h"
#include "host/services/analytics/emulated_analytics.h"
#include "host/services/common/os_time_zones.h"
#include "host/services/messaging/messaging_emulation.h"
#include "host/services/remote_config/emulated_remote_config.h"

namespace host {

namespace {

// "device.setFacts" {"facts": {...}}: changes the facts the remote-config service evaluates
// conditions with; answers them all. "device.facts" {}: answers them.
void addFactsActions(DeviceActions& actions, services::remote_config::DeviceFactsKeeper& facts) {
  actions.add("device.setFacts", [&facts](const platform::JsObject& args) {
    const platform::JsValue* changes = args.find("facts");
    if (changes == nullptr) return DeviceResult::failure("facts must be given");
    auto changed = facts.apply(*changes);
    if (!changed) return DeviceResult::failure(changed.error().message);
    return DeviceResult::success(services::remote_config::factsToJs(*changed));
  });
  actions.add("device.facts", [&facts](const platform::JsObject&) {
    return DeviceResult::success(services::remote_config::factsToJs(facts.facts()));
  });
}

// ======== Plugins: one factory per plugin, in the order the bridge loads them. ========
std::vector<BridgeRuntime::PluginFactory> pluginFactories() {
  return {
      // [](platform::Bridge* bridge) { return std::make_unique<SomePlugin>(bridge); },
      [](platform::Bridge* bridge) { return std::make_unique<plugins::AnalyticsPlugin>(bridge); },
      [](platform::Bridge* bridge) { return std::make_unique<plugins::MessagingPlugin>(bridge); },
      [](platform::Bridge* bridge) {
        return std::make_unique<plugins::RemoteConfigPlugin>(bridge);
      },
  };
}

// ======== Emulated services: one installer per service, in the order they are built. ========
std::vector<ServiceInstaller> serviceInstallers() {
  return {
      [](ServiceContext& context) -> std::shared_ptr<void> {
        auto appCore = std::make_shared<EmulatedAppCore>(context.journal);
        context.environment.appCore = appCore.get();
        return appCore;
      },
      [](ServiceContext& context) -> std::shared_ptr<void> {
        auto emulation =
            std::make_shared<MessagingEmulation>(context.journal, context.notificationCenter);
        BridgeRuntime& bridge = context.bridge;
        emulation->notifications.setRouting(
            {[&bridge](const platform::Notification& n) { return bridge.routeWillPresent(n); },
             [&bridge](const platform::NotificationResponse& r) {
               return bridge.routeDidReceiveResponse(r);
             }});
        emulation->registerActions(context.deviceActions);
        context.servers.push = &emulation->composer.push();
        context.environment.messaging = &emulation->messaging;
        context.environment.userNotifications = &emulation->notifications;
        return emulation;
      },
      [](ServiceContext& context) -> std::shared_ptr<void> {
        auto analytics = std::make_shared<EmulatedAnalyticsService>(context.journal);
        analytics->registerActions(context.deviceActions);
        context.environment.analytics = analytics.get();
        return analytics;
      },
      [](ServiceContext& context) -> std::shared_ptr<void> {
        struct Crypto {
          OpenSslSha256 sha256;
          Re2Matcher regex;
        };
        auto crypto = std::make_shared<Crypto>();
        context.environment.sha256 = &crypto->sha256;
        context.environment.regex = &crypto->regex;
        return crypto;
      },
      [](ServiceContext& context) -> std::shared_ptr<void> {
        // The server side first: the service fetches from it.
        struct RemoteConfig {
          explicit RemoteConfig(ServiceContext& context)
              : templates(history, zones, *context.environment.sha256, now),
                facts(factsStore, EmulatedMessagingService::systemRandom, now),
                service(context.journal) {}
          static services::Instant now() {
            return std::chrono::time_point_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now());
          }
          services::remote_config::MemoryTemplateHistory history;
          services::OsTimeZones zones;
          services::remote_config::TemplateServer templates;
          services::remote_config::MemoryDeviceFactsStore factsStore;
          services::remote_config::DeviceFactsKeeper facts;
          EmulatedRemoteConfig service;  // last: fetches from the members above
        };
        auto remoteConfig = std::make_shared<RemoteConfig>(context);
        EmulatedRemoteConfig& service = remoteConfig->service;
        service.serveFrom({remoteConfig->templates, remoteConfig->facts,
                           *context.environment.sha256, *context.environment.regex,
                           RemoteConfig::now});
        // The user properties the app sets through analytics are facts of the device.
        // The journal outlives the service: the watcher holds it weakly.
        context.journal.watch([weak = std::weak_ptr<RemoteConfig>(remoteConfig)](
                                  const JournalEntry& entry, const std::string&) {
          if (entry.component != "analytics" || entry.op != "setUserProperty") return;
          const platform::JsValue* name = entry.args.find("name");
          const platform::JsValue* value = entry.args.find("value");
          if (name == nullptr || !name->isString() || value == nullptr) return;
          if (const std::shared_ptr<RemoteConfig> alive = weak.lock()) {
            alive->facts.setUserProperty(*name->asString(), value->isString()
                                                                ? std::optional(*value->asString())
                                                                : std::nullopt);
          }
        });
        // A defaults or template file that cannot be used stops the program before it starts,
        // as a bad configuration file does.
        if (auto error = loadRemoteConfigFiles(service)) {
          std::fprintf(stderr, "app: %s\n", error->c_str());
          std::exit(2);
        }
        service.addDeviceActions(context.deviceActions);
        addFactsActions(context.deviceActions, remoteConfig->facts);
        context.environment.remoteConfig = &service;
        context.servers.templates = &remoteConfig->templates;
        return remoteConfig;
      },
      // Last: the REST API over the server sides made above.
      [](ServiceContext& context) -> std::shared_ptr<void> {
        ServerSides& servers = context.servers;
        if (servers.api == nullptr || servers.templates == nullptr || servers.push == nullptr) {
          return nullptr;
        }
        auto api = std::make_shared<services::ServiceApi>(
            services::ServiceApiOptions{servers.projectId}, context.journal, context.mainQueue,
            *servers.templates, *servers.push);
        servers.api->setTarget(api);
        return api;
      },
  };
}

// How far a WebSocket message may go over the largest message the bridge reads before its frame
// closes the connection instead of being answered with an error.
constexpr std::size_t kFrameMargin = 4 * 1024 * 1024;

// ======== Transports. ========
std::unique_ptr<Transport> makeTransport(const HostSettings& settings, LineWriter& out,
                                         const wire::Limits& limits, std::shared_ptr<HttpApi> api,
                                         std::string& error) {
  if (settings.transport == "stdio") {
    std::fputs("app: speaking the bridge protocol on standard input and output\n", stderr);
    return std::make_unique<StdioTransport>(STDIN_FILENO, out, limits.maxBytes);
  }
  WebSocketOptions options;
  options.port = settings.port;
  options.token = settings.token;
  options.webDir = settings.webDir;
  options.bridgeModuleDir = APP_DEFAULT_WEB_DIR;
  options.allowedOrigins = settings.allowedOrigins;
  options.api = std::move(api);
  // A message over the wire's limit gets an error; only a far larger frame closes the connection.
  options.maxMessageBytes = std::max(options.maxMessageBytes, limits.maxBytes + kFrameMargin);
  try {
    auto transport = std::make_unique<WebSocketTransport>(std::move(options));
    std::fprintf(stderr, "app: open the dev console at %s\n", transport->startUrl().c_str());
    for (const PageOrigin& origin : settings.allowedOrigins) {
      std::fprintf(stderr, "app: pages of %s may open the bridge: %s\n", originText(origin).c_str(),
                   transport->startUrl(origin).c_str());
    }
    return transport;
  } catch (const std::invalid_argument& e) {
    error = std::string(e.what()) + " (APP_HOST_WEB_DIR names the folder to serve)";
    return nullptr;
  } catch (const std::exception& e) {
    error = std::string(e.what()) + " (APP_HOST_PORT picks another port, 0 a free one)";
    return nullptr;
  }
}

std::string readFile(const std::filesystem::path& file, bool& found, std::string& error) {
  std::ifstream in(file, std::ios::binary);
  found = static_cast<bool>(in);
  if (!found) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) error = "cannot be read";
  return text.str();
}

// SIGINT and SIGTERM go to a signalfd that the main loop watches; blocked before any thread
// starts, so that every thread inherits the mask. A reader that has gone must not kill the
// program: SIGPIPE is ignored and writes report EPIPE instead.
int blockStopSignals() {
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  if (fd < 0) {
    // Without the signalfd the signals would never arrive: leave them to their default action.
    std::perror("app: signalfd");
    pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
  }
  return fd;
}

constexpr std::size_t kMiB = 1024 * 1024;
// Far beyond any use, only so that a typo cannot ask for more than the machine has.
constexpr std::uint64_t kMaxJournalEntries = 100'000'000;
constexpr std::uint64_t kMaxJournalMiB = 64 * 1024;

// A fixed token is a secret someone chose: it must be as hard to guess as a random one of 128
// bits, so short or low-alphabet texts (a single letter, say) are refused.
constexpr std::size_t kMinTokenLength = 32;

bool isStrongToken(std::string_view token) {
  return token.size() >= kMinTokenLength && std::all_of(token.begin(), token.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '-' || c == '_';
         });
}

// A project id as the services name projects, so that it stands in a request path as it is.
bool isProjectId(std::string_view id) {
  return !id.empty() && id.size() <= 63 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

std::optional<HostSettings> readHostSettings(const std::function<const char*(const char*)>& getenv,
                                             std::string& error) {
  HostSettings settings;
  auto value = [&getenv](const char* name) -> std::optional<std::string> {
    const char* text = getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
  };
  if (auto transport = value("APP_HOST_TRANSPORT")) {
    if (*transport != "websocket" && *transport != "stdio") {
      error = "APP_HOST_TRANSPORT must be \"websocket\" or \"stdio\", not \"" + *transport + "\"";
      return std::nullopt;
    }
    settings.transport = *transport;
  }
  // A whole number from `min` to `max`; `what` says what it is, for the error.
  auto number = [&](const char* name, std::uint64_t min, std::uint64_t max, std::string_view what,
                    auto& out) {
    auto text = value(name);
    if (!text) return true;
    std::uint64_t parsed = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), parsed);
    if (ec != std::errc() || end != text->data() + text->size() || parsed < min || parsed > max) {
      error = std::string(name) + " must be " + std::string(what) + " from " + std::to_string(min) +
              " to " + std::to_string(max) + ", not \"" + *text + "\"";
      return false;
    }
    out = static_cast<std::remove_reference_t<decltype(out)>>(parsed);
    return true;
  };
  std::size_t journalMiB = settings.journal.maxBytes / kMiB;
  if (!number("APP_HOST_PORT", 0, 65535, "a port number", settings.port) ||
      !number("APP_HOST_JOURNAL_ENTRIES", 1, kMaxJournalEntries, "a number of entries",
              settings.journal.maxEntries) ||
      !number("APP_HOST_JOURNAL_MIB", 1, kMaxJournalMiB, "a number of MiB", journalMiB)) {
    return std::nullopt;
  }
  settings.journal.maxBytes = journalMiB * kMiB;
  settings.token = value("APP_HOST_TOKEN").value_or("");
  if (!settings.token.empty() && !isStrongToken(settings.token)) {
    error = "APP_HOST_TOKEN must be at least " + std::to_string(kMinTokenLength) +
            " characters, each a letter, a digit, '-' or '_' (128 bits or more); leave it unset "
            "for a fresh random token";
    return std::nullopt;
  }
  if (auto origins = value("APP_HOST_ALLOWED_ORIGINS")) {
    Result<std::vector<PageOrigin>> parsed = parsePageOrigins(*origins);
    if (!parsed) {
      error = "APP_HOST_ALLOWED_ORIGINS: " + parsed.error().message;
      return std::nullopt;
    }
    settings.allowedOrigins = std::move(*parsed);
  }
  if (auto project = value("APP_HOST_PROJECT_ID")) {
    if (!isProjectId(*project)) {
      error = "APP_HOST_PROJECT_ID must be 1 to 63 lower-case letters, digits and '-', not \"" +
              *project + "\"";
      return std::nullopt;
    }
    settings.projectId = *project;
  }
  settings.webDir = value("APP_HOST_WEB_DIR").value_or(APP_DEFAULT_WEB_DIR);
  settings.configFile =
      value("APP_HOST_CONFIG").value_or((settings.webDir / "config.json").string());
  return settings;
}

std::optional<platform::JsObject> loadPluginSettings(const std::filesystem::path& file,
                                                     std::string& error) {
  auto fail = [&](const std::string& fault) {
    error = "configuration file " + file.string() + ": " + fault;
    return std::nullopt;
  };
  bool found = false;
  std::string readError;
  const std::string text = readFile(file, found, readError);
  if (!found) return platform::JsObject();
  if (!readError.empty()) return fail(readError);
  // A local file of the developer's: generous limits, only against a runaway file.
  wire::Limits limits;
  limits.maxBytes = 64 * 1024 * 1024;
  limits.maxObjectMembers = 1 << 16;
  wire::Decoded decoded = wire::decode(text, limits);
  if (!decoded.value) return fail(decoded.error);
  const platform::JsObject* root = decoded.value->asObject();
  if (root == nullptr) return fail("the file must hold a JSON object");
  const platform::JsValue* plugins = root->find("plugins");
  if (plugins == nullptr) return platform::JsObject();
  if (!plugins->isObject()) return fail("\"plugins\" must be an object");
  return *plugins->asObject();
}

int runHost(int argc, char** argv, const std::function<int(int, char**)>& entry) {
  std::string error;
  auto settings = readHostSettings([](const char* name) { return std::getenv(name); }, error);
  if (!settings) {
    std::fprintf(stderr, "app: %s\n", error.c_str());
    return 2;
  }
  auto pluginSettings = loadPluginSettings(settings->configFile, error);
  if (!pluginSettings) {
    std::fprintf(stderr, "app: %s\n", error.c_str());
    return 2;
  }

  const int signalFd = blockStopSignals();
  Journal journal(settings->journal);
  DeviceActions deviceActions;
  LineWriter standardOutputWriter(STDOUT_FILENO);
  MainRunLoop loop(signalFd);
  HostNotificationCenter notificationCenter(journal);
  HostStandardOutput standardOutput(journal, standardOutputWriter);
  HostClassRegistry classes;
  HostAppDelegateProxy appDelegateProxy(journal);
  HostApplication application(journal, loop, notificationCenter);

  const wire::Limits limits;
  // The transports carry the largest messages of either kind; the bridge holds each to its own.
  auto serviceApi = std::make_shared<DeferredHttpApi>();
  std::unique_ptr<Transport> transport = makeTransport(
      *settings, standardOutputWriter, BridgeRuntime::kDeviceLimits, serviceApi, error);
  if (!transport) {
    std::fprintf(stderr, "app: %s\n", error.c_str());
    if (signalFd >= 0) ::close(signalFd);
    return 2;
  }
  // The dev console's live journal ("journal.subscribe"), over either transport.
  auto journalFeed = std::make_unique<JournalFeed>(journal, std::move(transport));
  journalFeed->registerActions(deviceActions);
  transport = std::move(journalFeed);

  BridgeRuntime bridge(
      journal, loop, deviceActions,
      {std::move(*pluginSettings), pluginFactories(), [&loop] { loop.stop(); }, limits, {}});
  HostUIKit uikit(journal, loop, classes, application, [&bridge, &transport] {
    return std::make_shared<BridgeViewController>(
        [&bridge, &transport] { bridge.start(*transport); });
  });

  platform::Environment environment;
  environment.mainQueue = &loop;
  environment.notificationCenter = &notificationCenter;
  environment.standardOutput = &standardOutput;
  environment.uikit = &uikit;
  environment.classes = &classes;
  environment.appDelegateProxy = &appDelegateProxy;
  int status = 0;
  {
    platform::ScopedEnvironment installed(environment);
    ServerSides servers{settings->projectId, nullptr, nullptr,
                        settings->transport == "websocket" ? serviceApi.get() : nullptr};
    ServiceContext context{journal, deviceActions, loop,   notificationCenter,
                           bridge,  environment,   servers};
    std::vector<std::shared_ptr<void>> services;
    for (const auto& install : serviceInstallers()) services.push_back(install(context));
    addHostInfoAction(deviceActions, makeHostInstance());
    addJournalActions(deviceActions, journal);
    addAppActions(deviceActions, uikit, appDelegateProxy, notificationCenter);

    status = entry(argc, argv);

    bridge.shutdown();  // the plugins go before the services they use
    while (!services.empty()) services.pop_back();
  }
  if (signalFd >= 0) ::close(signalFd);
  return status;
}

}  // namespace host
