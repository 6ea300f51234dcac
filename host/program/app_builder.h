// The host's one builder: which plugins the app has, which services the phone has, and how the two
// are wired together. The program, the in-process test app, the plugin fuzzer and the benchmarks
// all build through it, so that a plugin or a service is added in one place (app_builder.cc).
//
// What it builds falls in two lifetimes. A Phone lives as long as the phone: the journal, the
// device channel, the application-wide notification centre, standard output, the services and the
// transport. An AppRun lives as long as one run of the app on that phone: the UIKit stand-in with
// its application object, class registry and app-delegate proxy, and the bridge runtime with its
// plugins. A phone outlives every run on it, and carries one run at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "host/adapters/openssl_sha256.h"
#include "host/adapters/re2_matcher.h"
#include "host/base/clock.h"
#include "host/base/line_writer.h"
#include "host/base/random_source.h"
#include "host/base/result.h"
#include "host/bridge/bridge_runtime.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/services/analytics/analytics_service.h"
#include "host/services/common/os_time_zones.h"
#include "host/services/messaging/messaging_services.h"
#include "host/services/remote_config/device_facts_keeper.h"
#include "host/services/remote_config/remote_config_files.h"
#include "host/services/remote_config/remote_config_service.h"
#include "host/services/remote_config/template_server.h"
#include "host/services/rest/service_api.h"
#include "host/store/store.h"
#include "host/system/app_core_stand_in.h"
#include "host/system/foundation_stand_ins.h"
#include "host/system/main_run_loop.h"
#include "host/system/uikit_stand_in.h"
#include "host/transport/http_api.h"
#include "host/transport/link_transport.h"
#include "host/transport/transport.h"
#include "platform/environment.h"

namespace host {

// The plugins of the app, in the order the bridge loads them.
std::vector<BridgeRuntime::PluginFactory> appPlugins();

// The services' REST API as the loopback server serves it: the server is made before the
// services, so it is given this, which the phone points at the services' API once they exist,
// before the server starts. Until then it serves nothing.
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

// The emulated services of the phone, each completing on its own worker thread, with their device
// actions. A new service is a member here and a line in build().
class PhoneServices {
 public:
  // Builds every service in member order, has it keep its state in `store` (none: it keeps
  // nothing), registers its device actions and puts it in `environment`; an error when the
  // remote-config defaults or template file cannot be used. `clock`, the services' time, and
  // `random`, which makes their tokens and ids, must outlive them.
  static Result<std::unique_ptr<PhoneServices>> build(
      Journal& journal, DeviceActions& actions, platform::NotificationCenter& appNotifications,
      platform::Environment& environment,
      const services::remote_config::RemoteConfigFiles& remoteConfigFiles, Store* store,
      const Clock& clock, RandomSource& random);
  PhoneServices(const PhoneServices&) = delete;
  PhoneServices& operator=(const PhoneServices&) = delete;

  // Routes the user-notification centre's callbacks to `bridge`'s notification router; null: to
  // nobody. Main thread, where the centre's callbacks are routed from.
  void connect(BridgeRuntime* bridge);
  // While the app is not running: notifications go to the delivered list alone, and a response
  // to one goes to `tapped` (which launches the app). Main thread.
  void connectWithoutApp(std::function<bool(const platform::NotificationResponse&)> tapped);
  // Has each service keep its state in `store` again, from what is there now.
  void keepIn(Store& store);
  // A run of the app ends: fails the requests that wait for the user and runs every completion
  // still queued, while the run's plugins and bridge can still take them. Main thread.
  void endRun();
  // The services' REST API over their server sides, for `project`. They must outlive it.
  std::shared_ptr<services::ServiceApi> restApi(std::string project, Journal& journal,
                                                platform::MainQueue& mainQueue);
  ~PhoneServices();

  HostAppCore appCore;
  services::messaging::MessagingServices messaging;
  services::analytics::AnalyticsService analytics;
  OpenSslSha256 sha256;
  Re2Matcher regex;
  // The remote-config server side: the template server with its versions, and the device's facts
  // its conditions are evaluated with. Before the service, which fetches from them.
  services::remote_config::MemoryTemplateHistory templateHistory;
  services::OsTimeZones timeZones;
  services::remote_config::TemplateServer templates;
  services::remote_config::MemoryDeviceFactsStore factsStore;
  services::remote_config::DeviceFactsKeeper facts;
  services::remote_config::RemoteConfigService remoteConfig;

 private:
  // What the journal's watcher reaches: the facts while the services exist. Any thread.
  struct FactsLink {
    Mutex mutex;
    services::remote_config::DeviceFactsKeeper* facts GUARDED_BY(mutex) = nullptr;
  };

  PhoneServices(Journal& journal, platform::NotificationCenter& appNotifications,
                const Clock& clock, RandomSource& random);

  std::shared_ptr<FactsLink> factsLink_ = std::make_shared<FactsLink>();
};

class Phone {
 public:
  // Makes the transport; `standardOutput` is the writer of the process's standard output, which a
  // transport speaking on it must share so that lines stay whole.
  using TransportFactory = std::function<Result<std::unique_ptr<Transport>>(LineWriter&)>;

  struct Options {
    // The time of the phone and of everything on it (its journal, services and host.info), and
    // the random bytes of its tokens and ids. Both must be set, and outlive the phone.
    const Clock* clock = nullptr;
    RandomSource* random = nullptr;
    JournalLimits journal;
    // The journal's history on disk; none: the journal keeps only its newest entries in memory.
    // Outlives the phone.
    JournalHistory* journalHistory = nullptr;
    // Where the phone and its app keep what a phone keeps across launches; none: nothing is
    // kept. Outlives the phone.
    Store* store = nullptr;
    // The main queue, which must outlive the phone. A phone on which the app runs through UIKit's
    // application main sets `runLoop` instead: the application main loop, also its main queue.
    platform::MainQueue* mainQueue = nullptr;
    MainRunLoop* runLoop = nullptr;
    // The transport the runs speak over; none for a phone without web content.
    TransportFactory transport;
    // Feeds the journal live to the dev console over the transport ("journal.subscribe").
    bool journalFeed = false;
    // Whether the phone builds the emulated services. Without them, `adjust` puts the test's own.
    bool withServices = true;
    // The emulated remote-config service's start-up files; none by default.
    services::remote_config::RemoteConfigFiles remoteConfigFiles;
    // Pointed at the services' REST API for `projectId` once the services exist; none: no API
    // (no HTTP server, or no emulated services). Held by the transport.
    DeferredHttpApi* serviceApi = nullptr;
    std::string projectId{services::kDefaultProjectId};
    // Runs last, on the phone's environment: a test puts its own doubles in.
    std::function<void(platform::Environment&)> adjust;
  };

  // Builds the phone and registers its device actions; an error when a service's files cannot be
  // used or the transport cannot start. Main thread; installs nothing.
  static Result<std::unique_ptr<Phone>> build(Options options);
  // The services go before the transport, the journal last.
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  Journal& journal() { return journal_; }
  DeviceActions& deviceActions() { return deviceActions_; }
  platform::MainQueue& mainQueue() { return mainQueue_; }
  HostNotificationCenter& notificationCenter() { return notificationCenter_; }
  // Null when the options named none. It outlives every run of the app (LinkTransport).
  Transport* transport() { return transport_.get(); }
  // Null when the options left the emulated services out.
  PhoneServices* services() { return services_.get(); }
  // The phone's shared instances: main queue, notification centre, standard output, services.
  const platform::Environment& environment() const { return environment_; }

 private:
  friend class AppRun;
  Phone(const Options& options, platform::MainQueue& mainQueue);

  // Where the app stands; the lifecycle actions move it (main thread).
  enum class AppState { kRunning, kTerminating, kNotRunning, kLaunching };
  void addLifecycleActions();
  // The app was deleted: what the phone and the app kept for it is forgotten.
  void reinstall();
  // The app's end as the web layer hears of it: {"type":"app","state":`state`}.
  void announce(std::string_view state);

  const Clock& clock_;
  RandomSource& random_;
  Journal journal_;
  DeviceActions deviceActions_;
  platform::MainQueue& mainQueue_;
  MainRunLoop* const runLoop_;
  Store* const store_;
  LineWriter standardOutputWriter_;
  HostNotificationCenter notificationCenter_;
  HostStandardOutput standardOutput_;
  std::unique_ptr<Transport> transport_;
  LinkTransport* link_ = nullptr;            // transport_, when there is one
  std::unique_ptr<PhoneServices> services_;  // after the transport: goes before it
  platform::Environment environment_;
  // Main thread.
  AppState appState_ = AppState::kRunning;
  bool reinstallAtEnd_ = false;                           // app.reinstall while running
  std::optional<std::string> launchUrl_;                  // app.launch {"url"}
  std::optional<platform::NotificationResponse> tapped_;  // launched the app cold
};

class AppRun {
 public:
  struct Options {
    // The configuration file's "plugins" object: web name -> that plugin's settings object.
    platform::JsObject pluginSettings;
    std::vector<BridgeRuntime::PluginFactory> plugins = appPlugins();
    // Runs on the main queue once the transport's input has ended (BridgeRuntime::Options).
    std::function<void()> onInputEnded;
    wire::Limits limits;
    BridgeRuntime::Bounds bounds;
  };

  // Runs the app on `phone` (which has a run loop) as `main` does, and goes on after
  // "app.terminate": the phone then runs without the app (its device actions work; calls get an
  // APP_NOT_RUNNING error) until "app.launch" or a tapped notification starts a new run from
  // what was kept, with `options()` made afresh. Returns the last run's status once the main loop
  // stopped for good (a stop signal, the end of the transport's input).
  static int runOn(Phone& phone, const std::function<Options()>& options, int argc, char** argv,
                   const std::function<int(int, char**)>& entry);

  // Builds one run of the app on `phone`, connects the phone's services to its bridge and installs
  // its environment (the phone's shared instances with the run's UIKit) until it ends. The UIKit
  // stand-in and the "app.*" device actions exist only on a phone with a run loop. Main thread.
  AppRun(Phone& phone, Options options);
  // Shuts the bridge down (the plugins go before the services they use), disconnects the services
  // from it and restores the environment installed before. Main thread.
  ~AppRun();
  AppRun(const AppRun&) = delete;
  AppRun& operator=(const AppRun&) = delete;

  // Runs the app's entry (app::run) and returns its status: UIKit's application main runs the main
  // loop until it stops. Needs a phone with a run loop.
  int main(int argc, char** argv, const std::function<int(int, char**)>& entry);
  // Loads the bridge's view as the app's window would: creates the plugins and starts the phone's
  // transport, which must exist. For a run that does not go through UIKit's application main.
  void startBridge();
  // Ends the run as "app.terminate" does, before it goes: the web layer's calls are answered
  // and its listeners released. Main thread, after main() returned.
  void terminate();

  BridgeRuntime& bridge() { return bridge_; }
  const platform::Environment& environment() const { return environment_; }

 private:
  Phone& phone_;
  HostClassRegistry classes_;
  HostAppDelegateProxy appDelegateProxy_;
  HostApplication application_;
  BridgeRuntime bridge_;
  std::optional<HostUIKit> uikit_;  // with the phone's run loop only
  platform::Environment environment_;
  std::optional<platform::ScopedEnvironment> installed_;
};

}  // namespace host
