#include "host/program/composition_root.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <span>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/base/ascii.h"
#include "host/base/line_writer.h"
#include "host/program/app_run.h"
#include "host/program/command_line.h"
#include "host/program/deferred_http_api.h"
#include "host/program/phone.h"
#include "host/store/host_token.h"
#include "host/store/journal_archive.h"
#include "host/store/kept_check.h"
#include "host/store/store.h"
#include "host/system/main_run_loop.h"
#include "host/transport/stdio_transport.h"
#include "host/transport/websocket_transport.h"
#include "host/wire/wire.h"

namespace host {

namespace {

// How far a WebSocket message may go over the largest message the bridge reads before its frame
// closes the connection instead of being answered with an error.
constexpr std::size_t kFrameMargin = 4 * 1024 * 1024;

// ======== Transports. ========
// `limits`: the largest messages of either kind, which the bridge holds each to its own. `api`:
// the services' REST API the HTTP server serves beside the bridge.
Result<std::unique_ptr<Transport>> makeTransport(const HostSettings& settings, LineWriter& out,
                                                 const wire::Limits& limits,
                                                 std::shared_ptr<HttpApi> api, const Clock& clock,
                                                 RandomSource& random) {
  if (settings.transport == "stdio") {
    std::fputs("app: speaking the bridge protocol on standard input and output\n", stderr);
    return std::unique_ptr<Transport>(
        std::make_unique<StdioTransport>(STDIN_FILENO, out, limits.maxBytes));
  }
  WebSocketOptions options;
  options.port = settings.port;
  options.token = settings.token;
  options.webDir = settings.webDir;
  options.bridgeModuleDir = APP_DEFAULT_WEB_DIR;
  options.consoleDir = APP_DEFAULT_WEB_DIR;
  options.allowedOrigins = settings.allowedOrigins;
  options.api = std::move(api);
  // A message over the wire's limit gets an error; only a far larger frame closes the connection.
  options.maxMessageBytes = std::max(options.maxMessageBytes, limits.maxBytes + kFrameMargin);
  try {
    auto transport = std::make_unique<WebSocketTransport>(std::move(options), clock, random);
    std::fprintf(stderr, "app: open the dev console at %s\n", transport->startUrl().c_str());
    if (settings.ownWebDir) {
      std::fprintf(stderr, "app: open your app at %s\n", transport->appUrl().c_str());
    }
    for (const PageOrigin& origin : settings.allowedOrigins) {
      std::fprintf(stderr, "app: pages of %s may open the bridge: %s\n", originText(origin).c_str(),
                   transport->startUrl(origin).c_str());
    }
    return std::unique_ptr<Transport>(std::move(transport));
  } catch (const std::invalid_argument& e) {
    return fail(std::string(e.what()) + " (APP_HOST_WEB_DIR names the folder to serve)");
  } catch (const std::exception& e) {
    return fail(std::string(e.what()) + " (APP_HOST_PORT picks another port, 0 a free one)");
  }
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

// A project id as the services name projects, so that it stands in a request path as it is.
bool isProjectId(std::string_view id) {
  return !id.empty() && id.size() <= 63 && std::all_of(id.begin(), id.end(), [](char c) {
    return ascii::isLower(c) || ascii::isDigit(c) || c == '-';
  });
}

// A whole number from `min` to `max` read from the variable `name`, or `fallback` when it is unset;
// `what` says what it is, for the error.
template <typename T>
Result<T> numberSetting(const std::function<std::optional<std::string>(const char*)>& value,
                        const char* name, std::uint64_t min, std::uint64_t max,
                        std::string_view what, T fallback) {
  const std::optional<std::string> text = value(name);
  if (!text) return fallback;
  const std::optional<std::uint64_t> parsed = ascii::readDecimal<std::uint64_t>(*text);
  if (!parsed || *parsed < min || *parsed > max) {
    return fail(std::string(name) + " must be " + std::string(what) + " from " +
                std::to_string(min) + " to " + std::to_string(max) + ", not \"" + *text + "\"");
  }
  return static_cast<T>(*parsed);
}

void report(const Error& error) { std::fprintf(stderr, "app: %s\n", error.message.c_str()); }

// What the program reads before it builds anything: the settings and the plugins' settings.
struct Configuration {
  HostSettings settings;
  platform::JsObject pluginSettings;
};

Result<Configuration> readConfiguration(const std::function<const char*(const char*)>& getenv) {
  Result<HostSettings> settings = readHostSettings(getenv);
  if (!settings) return settings.error();
  Result<platform::JsObject> pluginSettings = loadPluginSettings(settings->configFile);
  if (!pluginSettings) return pluginSettings.error();
  return Configuration{std::move(*settings), std::move(*pluginSettings)};
}

// What the phone keeps across runs: the store and, on a file, the journal's history.
struct DeviceState {
  std::unique_ptr<Store> store;
  std::unique_ptr<JournalArchive> archive;
};

// What each part of the phone that keeps state in the file must find there: the kinds of value it
// writes.
std::vector<KeptScopeRule> keptRules() {
  std::vector<KeptScopeRule> rules = services::messaging::MessagingService::keptRules();
  rules.push_back(services::messaging::UserNotificationCenter::keptRule());
  rules.push_back(services::analytics::AnalyticsService::keptRule());
  rules.push_back(HostApplication::keptRule());
  for (KeptScopeRule& rule : services::remote_config::RemoteConfigServices::keptRules()) {
    rules.push_back(std::move(rule));
  }
  return rules;
}

// Opens the file the settings name; a file that cannot be used (its kept values and journal
// sequences checked too) stops the program before anything starts, and is left as it is. In
// memory (":memory:") the journal keeps only its newest entries.
Result<DeviceState> openDeviceState(const HostSettings& settings) {
  auto refused = [](const Error& error) {
    return fail(error.message + " (APP_HOST_STATE names another file)");
  };
  Result<std::optional<std::string>> moved = moveEarlierDefault(settings.state);
  if (!moved) return refused(moved.error());
  if (*moved) std::fprintf(stderr, "app: %s\n", (*moved)->c_str());
  Result<std::unique_ptr<Store>> store =
      Store::open({settings.state.file, settings.state.isDefault});
  if (!store) return refused(store.error());
  DeviceState state{std::move(*store), nullptr};
  if (!state.store->inMemory()) {
    if (Result<> kept = checkKept(*state.store, keptRules()); !kept) return refused(kept.error());
    if (Result<> versions =
            services::remote_config::RemoteConfigServices::checkKeptVersions(*state.store);
        !versions) {
      return refused(versions.error());
    }
    Result<std::unique_ptr<JournalArchive>> archive =
        JournalArchive::open(*state.store, {settings.journalHistory});
    if (!archive) return refused(archive.error());
    state.archive = std::move(*archive);
  }
  std::fprintf(stderr, "app: %s\n", describeStateSetting(settings.state).c_str());
  // Until the server listens only a fixed port is known; a note left by an earlier run goes.
  (void)state.store->announceHolder(settings.transport == "stdio" ? "stdio"
                                    : settings.port != 0 ? "port " + std::to_string(settings.port)
                                                         : "");
  return state;
}

// The bridge token of a run on the WebSocket transport: the one the settings fix, else the one kept
// with the device's state (a fresh one, then kept, when none is kept yet or `renew` asks for it;
// a fresh one each run in memory).
Result<> chooseToken(HostSettings& settings, Store& store, bool renew, RandomSource& random) {
  if (!settings.token.empty()) {
    if (renew) {
      return fail(
          "--new-token replaces the kept token, but APP_HOST_TOKEN fixes the token: "
          "leave one of them out");
    }
    return {};
  }
  if (settings.transport != "websocket") return {};
  Result<std::string> token = keptHostToken(store, renew, [&random] { return makeToken(random); });
  if (!token) return fail(token.error().message + " (APP_HOST_STATE names another file)");
  settings.token = std::move(*token);
  if (renew && !store.inMemory()) {
    std::fputs("app: made a new bridge token and kept it: pages opened before need the new URL\n",
               stderr);
  }
  return {};
}

// The phone of the program: journal, device channel, services and the transport the settings name,
// with the dev console's live journal over it.
Result<std::unique_ptr<Phone>> buildPhone(const HostSettings& settings, MainRunLoop& loop,
                                          DeviceState& state, const Clock& clock,
                                          RandomSource& random) {
  Phone::Options options;
  options.clock = &clock;
  options.random = &random;
  options.journal = settings.journal;
  options.store = state.store.get();
  options.journalHistory = state.archive.get();
  options.runLoop = &loop;
  // The services' REST API, on the HTTP server only.
  auto serviceApi = std::make_shared<DeferredHttpApi>();
  if (settings.transport == "websocket") options.serviceApi = serviceApi.get();
  options.projectId = settings.projectId;
  options.transport = [&settings, serviceApi, &state, &clock, &random](LineWriter& standardOutput) {
    Result<std::unique_ptr<Transport>> transport = makeTransport(
        settings, standardOutput, BridgeRuntime::kDeviceLimits, serviceApi, clock, random);
    if (transport) {
      if (auto* server = dynamic_cast<WebSocketTransport*>(transport->get())) {
        // Only a note for a second program's message: the host runs on without it.
        (void)state.store->announceHolder("port " + std::to_string(server->port()));
      }
    }
    return transport;
  };
  options.journalFeed = true;
  options.remoteConfigFiles = settings.remoteConfigFiles;
  return Phone::build(std::move(options));
}

// The runs of the app on `phone`: the entry runs UIKit's application main, which returns once the
// main loop has stopped (a stop signal, the end of the transport's input, or app.terminate).
int runApp(Phone& phone, MainRunLoop& loop, platform::JsObject pluginSettings,
           const wire::Limits& limits, int argc, char** argv,
           const std::function<int(int, char**)>& entry) {
  auto options = [&] {
    AppRun::Options options;
    options.pluginSettings = pluginSettings;
    options.onInputEnded = [&loop] { loop.stop(); };
    options.limits = limits;
    return options;
  };
  return AppRun::runOn(phone, options, argc, argv, entry);
}

}  // namespace

Result<HostSettings> readHostSettings(const std::function<const char*(const char*)>& getenv) {
  HostSettings settings;
  auto value = [&getenv](const char* name) -> std::optional<std::string> {
    const char* text = getenv(name);
    if (text == nullptr || *text == '\0') return std::nullopt;
    return std::string(text);
  };
  if (auto transport = value("APP_HOST_TRANSPORT")) {
    if (*transport != "websocket" && *transport != "stdio") {
      return fail("APP_HOST_TRANSPORT must be \"websocket\" or \"stdio\", not \"" + *transport +
                  "\"");
    }
    settings.transport = *transport;
  }
  Result<std::uint16_t> port =
      numberSetting(value, "APP_HOST_PORT", 0, 65535, "a port number", settings.port);
  if (!port) return port.error();
  settings.port = *port;
  Result<std::size_t> entries =
      numberSetting(value, "APP_HOST_JOURNAL_ENTRIES", 1, kMaxJournalEntries, "a number of entries",
                    settings.journal.maxEntries);
  if (!entries) return entries.error();
  settings.journal.maxEntries = *entries;
  Result<std::size_t> journalMiB =
      numberSetting(value, "APP_HOST_JOURNAL_MIB", 1, kMaxJournalMiB, "a number of MiB",
                    settings.journal.maxBytes / kMiB);
  if (!journalMiB) return journalMiB.error();
  settings.journal.maxBytes = *journalMiB * kMiB;
  Result<std::uint64_t> history =
      numberSetting(value, "APP_HOST_JOURNAL_HISTORY", 1, kMaxJournalEntries, "a number of entries",
                    settings.journalHistory);
  if (!history) return history.error();
  settings.journalHistory = *history;
  settings.token = value("APP_HOST_TOKEN").value_or("");
  if (!settings.token.empty()) {
    if (Result<> strong = checkChosenToken(settings.token); !strong) {
      return fail("APP_HOST_TOKEN " + strong.error().message +
                  "; leave it unset for a fresh random token");
    }
  }
  if (auto origins = value("APP_HOST_ALLOWED_ORIGINS")) {
    Result<std::vector<PageOrigin>> parsed = parsePageOrigins(*origins);
    if (!parsed) return fail("APP_HOST_ALLOWED_ORIGINS: " + parsed.error().message);
    settings.allowedOrigins = std::move(*parsed);
  }
  if (auto project = value("APP_HOST_PROJECT_ID")) {
    if (!isProjectId(*project)) {
      return fail("APP_HOST_PROJECT_ID must be 1 to 63 lower-case letters, digits and '-', not \"" +
                  *project + "\"");
    }
    settings.projectId = *project;
  }
  Result<StateSetting> state = readStateSetting(getenv, settings.projectId);
  if (!state) return state.error();
  settings.state = std::move(*state);
  settings.ownWebDir = value("APP_HOST_WEB_DIR").has_value();
  settings.webDir = value("APP_HOST_WEB_DIR").value_or(APP_DEFAULT_WEB_DIR);
  settings.configFile =
      value("APP_HOST_CONFIG").value_or((settings.webDir / "config.json").string());
  settings.remoteConfigFiles = {
      value(services::remote_config::kRemoteConfigDefaultsVariable).value_or(""),
      value(services::remote_config::kRemoteConfigTemplateVariable).value_or("")};
  return settings;
}

Result<platform::JsObject> loadPluginSettings(const std::filesystem::path& file) {
  auto failure = [&file](const std::string& fault) {
    return fail("configuration file " + file.string() + ": " + fault);
  };
  Result<std::optional<platform::JsValue>> read = wire::readJsonFile(file);
  if (!read) return failure(read.error().message);
  if (!*read) return platform::JsObject();
  const platform::JsObject* root = (*read)->asObject();
  if (root == nullptr) return failure("the file must hold a JSON object");
  const platform::JsValue* plugins = root->find("plugins");
  if (plugins == nullptr) return platform::JsObject();
  if (!plugins->isObject()) return failure("\"plugins\" must be an object");
  return *plugins->asObject();
}

int runHost(int argc, char** argv, const std::function<int(int, char**)>& entry) {
  Result<CommandLine> commandLine =
      readCommandLine(std::span<const char* const>(argv + 1, argc > 1 ? argc - 1 : 0));
  if (!commandLine) {
    std::fprintf(stderr, "app: %s (app --help lists the flags)\n",
                 commandLine.error().message.c_str());
    return 2;
  }
  if (commandLine->action != CommandLine::Action::kRun) {
    const std::string text =
        commandLine->action == CommandLine::Action::kHelp ? usageText("app") : versionText("app");
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  // The flags are the host's; the application's entry sees only the program's name.
  argc = 1;
  Result<Configuration> configuration = readConfiguration([&commandLine](const char* name) {
    return commandLine->value(name, [](const char* variable) { return std::getenv(variable); });
  });
  if (!configuration) {
    report(fail(commandLine->inFlagTerms(configuration.error().message)));
    return 2;
  }
  // Before any thread starts (the journal archive's writer), so that none takes a stop signal.
  const int signalFd = blockStopSignals();
  // The program's one clock and one source of random bytes: every part reads them through these.
  const SystemClock clock;
  OpenSslRandom random;
  Result<DeviceState> state = openDeviceState(configuration->settings);
  const Result<> token =
      state ? chooseToken(configuration->settings, *state->store, commandLine->newToken, random)
            : Result<>();
  if (!state || !token) {
    const Error& problem = state ? token.error() : state.error();
    report(fail(commandLine->inFlagTerms(problem.message)));
    if (signalFd >= 0) ::close(signalFd);
    return 2;
  }
  int status = 2;
  {
    MainRunLoop loop(signalFd);
    const wire::Limits limits;
    Result<std::unique_ptr<Phone>> phone =
        buildPhone(configuration->settings, loop, *state, clock, random);
    if (phone) {
      status = runApp(**phone, loop, std::move(configuration->pluginSettings), limits, argc, argv,
                      entry);
    } else {
      report(phone.error());
    }
  }
  if (signalFd >= 0) ::close(signalFd);
  return status;
}

}  // namespace host
