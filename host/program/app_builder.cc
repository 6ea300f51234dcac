#include "host/program/app_builder.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "host/device/device_args.h"
#include "host/device/journal_actions.h"
#include "host/system/host_actions.h"
#include "host/transport/journal_feed.h"
#include "plugins/analytics/analytics_plugin.h"
#include "plugins/messaging/messaging_plugin.h"
#include "plugins/remote_config/remote_config_plugin.h"

namespace host {

std::vector<BridgeRuntime::PluginFactory> appPlugins() {
  return {
      [](platform::Bridge* bridge) { return std::make_unique<plugins::AnalyticsPlugin>(bridge); },
      [](platform::Bridge* bridge) { return std::make_unique<plugins::MessagingPlugin>(bridge); },
      [](platform::Bridge* bridge) {
        return std::make_unique<plugins::RemoteConfigPlugin>(bridge);
      },
  };
}

// ---- PhoneServices ----

namespace {

// "device.setFacts" {"facts": {...}}: changes the facts the remote-config service evaluates
// conditions with; answers them all. "device.facts" {}: answers them.
void addFactsActions(DeviceActions& actions, services::remote_config::DeviceFactsKeeper& facts) {
  // done() checks the arguments before facts.apply is reached, so a malformed request changes no
  // fact; an error from apply becomes the action's failure.
  actions.add("device.setFacts", [&facts](const platform::JsObject& given) -> DeviceResult {
    DeviceArgs args(given);
    const platform::JsValue& changes = args.value("facts", "an object");
    if (Result<> read = args.done(); !read) return read.error();
    auto changed = facts.apply(changes);
    if (!changed) return fail(changed.error().message);
    return services::remote_config::factsToJs(*changed);
  });
  actions.add("device.facts", [&facts](const platform::JsObject& given) -> DeviceResult {
    // Reads no argument, but done() still checks the given object before the facts are answered.
    if (Result<> read = DeviceArgs(given).done(); !read) return read.error();
    return services::remote_config::factsToJs(facts.facts());
  });
}

}  // namespace

// Members are initialised in declaration order, so sha256, templateHistory and timeZones exist
// before templates, and factsStore before facts; remoteConfig, declared last, reaches them through
// serveFrom.
PhoneServices::PhoneServices(Journal& journal, platform::NotificationCenter& appNotifications,
                             const Clock& clock, RandomSource& random)
    : appCore(journal),
      messaging(journal, appNotifications, clock, random),
      analytics(journal, random),
      templates(templateHistory, timeZones, sha256, clock),
      facts(factsStore, random, clock),
      remoteConfig(journal, clock) {
  remoteConfig.serveFrom({templates, facts, sha256, regex});
  {
    // The pointer is published under the link's mutex because the journal's watcher may read it
    // from any thread.
    MutexLock lock(factsLink_->mutex);
    factsLink_->facts = &facts;
  }
  // The user properties the app sets through analytics are facts of the device. The journal
  // outlives the services: the watcher reaches the facts through the link.
  journal.watch([link = factsLink_](const JournalEntry& entry, const std::string&) {
    // Only analytics.setUserProperty entries count; one without a string name or without a value
    // is ignored.
    if (entry.component != "analytics" || entry.op != "setUserProperty") return;
    const platform::JsValue* name = entry.args.find("name");
    const platform::JsValue* value = entry.args.find("value");
    if (name == nullptr || !name->isString() || value == nullptr) return;
    MutexLock lock(link->mutex);
    // Null once ~PhoneServices has run: the watcher stays registered with the journal, so it
    // checks under the lock each time.
    if (link->facts == nullptr) return;
    // Any value that is not a string is passed as std::nullopt.
    link->facts->setUserProperty(
        *name->asString(), value->isString() ? std::optional(*value->asString()) : std::nullopt);
  });
}

PhoneServices::~PhoneServices() {
  // Taking the watcher's mutex means a watcher call either finishes with the facts before they go,
  // or sees null afterwards.
  MutexLock lock(factsLink_->mutex);
  factsLink_->facts = nullptr;
}

std::shared_ptr<services::ServiceApi> PhoneServices::restApi(std::string project, Journal& journal,
                                                             platform::MainQueue& mainQueue) {
  return std::make_shared<services::ServiceApi>(services::ServiceApiOptions{std::move(project)},
                                                journal, mainQueue, templates,
                                                messaging.composer.push());
}

Result<std::unique_ptr<PhoneServices>> PhoneServices::build(
    Journal& journal, DeviceActions& actions, platform::NotificationCenter& appNotifications,
    platform::Environment& environment,
    const services::remote_config::RemoteConfigFiles& remoteConfigFiles, Store* store,
    const Clock& clock, RandomSource& random) {
  // new rather than make_unique, because the constructor is private.
  std::unique_ptr<PhoneServices> services(
      new PhoneServices(journal, appNotifications, clock, random));
  // A defaults or template file that cannot be used stops the phone before it starts, as a bad
  // configuration file does.
  if (Result<> loaded =
          services::remote_config::loadRemoteConfigFiles(services->remoteConfig, remoteConfigFiles);
      !loaded) {
    // Nothing is registered or in the environment yet, so dropping the unique_ptr discards the
    // half-built services.
    return loaded.error();
  }
  // Without a store the services keep nothing.
  if (store != nullptr) services->keepIn(*store);
  services->messaging.registerActions(actions);
  services->analytics.registerActions(actions);
  services->remoteConfig.addDeviceActions(actions);
  addFactsActions(actions, services->facts);

  // The environment holds raw pointers into these services; it must not be used after the returned
  // object is destroyed.
  environment.appCore = &services->appCore;
  environment.messaging = &services->messaging.messaging;
  environment.userNotifications = &services->messaging.notifications;
  environment.analytics = &services->analytics;
  environment.sha256 = &services->sha256;
  environment.regex = &services->regex;
  environment.remoteConfig = &services->remoteConfig;
  return services;
}

void PhoneServices::endRun() {
  // Requests are ended before any drain, so the completions of the failed requests are already
  // queued when notifications.drain runs last.
  messaging.notifications.endRequests();
  messaging.messaging.drain();
  remoteConfig.drain();
  messaging.notifications.drain();
}

void PhoneServices::connect(BridgeRuntime* bridge) {
  // Both routes capture the raw bridge pointer, so connect(nullptr) must come before that bridge
  // goes, as ~AppRun and runOn do.
  if (bridge == nullptr) {
    messaging.notifications.setRouting({});
    return;
  }
  messaging.notifications.setRouting(
      {[bridge](const platform::Notification& n) { return bridge->routeWillPresent(n); },
       [bridge](const platform::NotificationResponse& r) {
         return bridge->routeDidReceiveResponse(r);
       }});
}

void PhoneServices::connectWithoutApp(
    std::function<bool(const platform::NotificationResponse&)> tapped) {
  // No will-present route is given. The tap handler is moved in, and the third field is set to
  // true.
  messaging.notifications.setRouting({nullptr, std::move(tapped), true});
}

void PhoneServices::keepIn(Store& store) {
  // build calls this, and so does Phone::reinstall after the device's kept state is forgotten.
  messaging.messaging.keepIn(store);
  messaging.notifications.keepIn(store);
  analytics.keepIn(store);
}

// ---- Phone ----

Phone::Phone(const Options& options, platform::MainQueue& mainQueue)
    : clock_(*options.clock),
      random_(*options.random),
      journal_(clock_, options.journal, options.journalHistory),
      mainQueue_(mainQueue),
      runLoop_(options.runLoop),
      store_(options.store),
      standardOutputWriter_(STDOUT_FILENO),
      notificationCenter_(journal_),
      standardOutput_(journal_, standardOutputWriter_) {
  // PhoneServices::build and options.adjust add to this environment later.
  environment_.mainQueue = &mainQueue_;
  environment_.notificationCenter = &notificationCenter_;
  environment_.standardOutput = &standardOutput_;
}

Phone::~Phone() {
  // The server stops taking requests before the services its REST API reaches go.
  if (transport_) transport_->stop();
}

Result<std::unique_ptr<Phone>> Phone::build(Options options) {
  // A run loop, when given, is also the main queue and wins over mainQueue.
  platform::MainQueue* mainQueue = options.runLoop != nullptr ? options.runLoop : options.mainQueue;
  if (mainQueue == nullptr) return fail("a phone needs a main queue");
  if (options.clock == nullptr) return fail("a phone needs a clock");
  if (options.random == nullptr) return fail("a phone needs a random source");
  std::unique_ptr<Phone> phone(new Phone(options, *mainQueue));

  // Each layer owns the one before it. link_ keeps a raw pointer to the outermost LinkTransport,
  // which transport_ owns for the phone's life.
  if (options.transport) {
    Result<std::unique_ptr<Transport>> transport = options.transport(phone->standardOutputWriter_);
    if (!transport) return transport.error();
    phone->transport_ = std::move(*transport);
    if (options.journalFeed) {
      // The feed registers its own device actions on the phone's action table.
      auto feed = std::make_unique<JournalFeed>(phone->journal_, std::move(phone->transport_));
      feed->registerActions(phone->deviceActions_);
      phone->transport_ = std::move(feed);
    }
    auto link = std::make_unique<LinkTransport>(std::move(phone->transport_));
    phone->link_ = link.get();
    phone->transport_ = std::move(link);
  }
  if (options.withServices) {
    Result<std::unique_ptr<PhoneServices>> services = PhoneServices::build(
        phone->journal_, phone->deviceActions_, phone->notificationCenter_, phone->environment_,
        options.remoteConfigFiles, options.store, phone->clock_, phone->random_);
    if (!services) return services.error();
    phone->services_ = std::move(*services);
    // options is taken by value, so projectId can be moved out of it.
    if (options.serviceApi != nullptr) {
      options.serviceApi->setTarget(phone->services_->restApi(std::move(options.projectId),
                                                              phone->journal_, phone->mainQueue_));
    }
  }
  // Host and journal actions are added on every phone, with or without services.
  addHostInfoAction(phone->deviceActions_, makeHostInstance(phone->clock_, phone->random_));
  addJournalActions(phone->deviceActions_, phone->journal_);
  // Actions that only read, the journal's own, and the console's prompting switch (set on each
  // connection) would fill the journal with the console's own look-ups.
  phone->deviceActions_.journalRuns(
      phone->journal_,
      {"host.info", "journal.read", "journal.subscribe", "journal.unsubscribe", "journal.clear",
       "analytics.state", "messaging.state", "remoteConfig.state", "device.facts",
       "notifications.delivered", "notifications.pendingPrompts", "notifications.setPrompting"});
  // The lifecycle actions stop the run loop, so a phone with only a main queue gets none.
  if (phone->runLoop_ != nullptr) phone->addLifecycleActions();
  // adjust runs last, so a test's doubles replace whatever the services put in the environment.
  if (options.adjust) options.adjust(phone->environment_);
  return phone;
}

using platform::JsObject;

namespace {
constexpr std::string_view kNotRunning = "the app is not running";
}  // namespace

void Phone::addLifecycleActions() {
  deviceActions_.add("app.terminate", [this](const JsObject&) -> DeviceResult {
    // Only kRunning can be terminated; terminating, launching and not running all fail.
    if (appState_ != AppState::kRunning) return fail(std::string(kNotRunning));
    // The state is set before the loop stops, so that once main returns, runOn sees kTerminating
    // and goes on instead of returning.
    appState_ = AppState::kTerminating;
    runLoop_->stop();  // the run ends once this action has answered
    return {};
  });
  deviceActions_.add("app.launch", [this](const JsObject& given) -> DeviceResult {
    DeviceArgs args(given);
    std::optional<std::string> url = args.optionalString("url");
    // The arguments are checked before the state. Any state but kNotRunning refuses, kLaunching
    // included, so a second launch cannot replace the first one's url.
    if (Result<> read = args.done(); !read) return read.error();
    if (appState_ != AppState::kNotRunning) return fail("the app is already running");
    appState_ = AppState::kLaunching;
    launchUrl_ = std::move(url);
    // The loop in runOn's phase without the app returns on this stop and, seeing kLaunching,
    // starts the next run with launchUrl_.
    runLoop_->stop();
    return {};
  });
  deviceActions_.add("app.reinstall", [this](const JsObject&) -> DeviceResult {
    // While a run exists, the reinstall waits for runOn to end it; in any other state it happens
    // at once.
    if (appState_ == AppState::kRunning || appState_ == AppState::kTerminating) {
      // Deleting a running app ends it first.
      appState_ = AppState::kTerminating;
      reinstallAtEnd_ = true;
      runLoop_->stop();
      return {};
    }
    reinstall();
    return {};
  });
}

void Phone::reinstall() {
  // The pending url and tap are cleared so the next launch starts cold.
  appState_ = AppState::kNotRunning;
  launchUrl_.reset();
  tapped_.reset();
  if (store_ == nullptr) return;
  // A failed forget is only reported on stderr, and the services are pointed at the store again
  // either way.
  if (Result<> forgotten = store_->forget(Keeper::device); !forgotten) {
    std::fprintf(stderr, "app: could not forget the app's state: %s\n",
                 forgotten.error().message.c_str());
  }
  if (services_) services_->keepIn(*store_);
}

void Phone::announce(std::string_view state) {
  // Only a phone built with a transport has a link; the message goes to the current connection
  // alone.
  if (link_ == nullptr) return;
  link_->sendToCurrent(wire::encode(JsObject{{"type", "app"}, {"state", state}}));
}

// ---- AppRun ----

AppRun::AppRun(Phone& phone, Options options)
    : phone_(phone),
      appDelegateProxy_(phone.journal_),
      application_(phone.journal_, phone.mainQueue_, phone.notificationCenter_, phone.random_),
      bridge_(phone.journal_, phone.mainQueue_, phone.deviceActions_,
              {std::move(options.pluginSettings), std::move(options.plugins),
               std::move(options.onInputEnded), options.limits, options.bounds}),
      environment_(phone.environment_) {
  // The application keeps its state in the phone's store, so a later run starts from what this one
  // kept.
  if (phone.store_ != nullptr) application_.keepIn(*phone.store_);
  if (phone.runLoop_ != nullptr) {
    uikit_.emplace(phone.journal_, *phone.runLoop_, classes_, application_, [this] {
      return std::make_shared<BridgeViewController>([this] { startBridge(); });
    });
    // These actions capture this run's objects; ~AppRun replaces them with
    // addAppActionsWithoutApp.
    addAppActions(phone.deviceActions_, *uikit_, appDelegateProxy_, phone.notificationCenter_);
    environment_.uikit = &*uikit_;
    environment_.classes = &classes_;
    environment_.appDelegateProxy = &appDelegateProxy_;
  }
  if (phone.services_) phone.services_->connect(&bridge_);
  // Installed after the environment has the run's UIKit, and reset last in the destructor, after
  // the bridge and services are done.
  installed_.emplace(environment_);
}

AppRun::~AppRun() {
  if (uikit_) addAppActionsWithoutApp(phone_.deviceActions_);  // they would reach this run
  // A permission request still waiting for the user is answered while its bridge can send it.
  if (phone_.services_) phone_.services_->messaging.notifications.endRequests();
  bridge_.shutdown();  // the plugins go before the services they use
  if (phone_.services_) {
    phone_.services_->endRun();
    phone_.services_->connect(nullptr);
  }
  installed_.reset();
}

int AppRun::main(int argc, char** argv, const std::function<int(int, char**)>& entry) {
  return entry(argc, argv);
}

void AppRun::startBridge() { bridge_.start(*phone_.transport_); }

void AppRun::terminate() {
  MainRunLoop* loop = phone_.runLoop_;
  PhoneServices* services = phone_.services_.get();
  // The callback runs what is queued on the loop and then ends the services' run. It captures
  // copies of the loop and services pointers rather than this.
  bridge_.terminate([loop, services] {
    if (loop != nullptr) loop->runQueued();
    if (services != nullptr) services->endRun();
  });
}

int AppRun::runOn(Phone& phone, const std::function<Options()>& options, int argc, char** argv,
                  const std::function<int(int, char**)>& entry) {
  MainRunLoop& loop = *phone.runLoop_;
  bool relaunched = false;
  // Each pass is one run of the app and, after a terminate, one stretch of the phone without it.
  for (;;) {
    int status = 0;
    // Set before the run is built, so actions that reach the new run see a running app.
    phone.appState_ = Phone::AppState::kRunning;
    {
      AppRun run(phone, options());
      // After the launch steps, which run before the main loop does: what launched the app.
      loop.async([&phone, relaunched, url = std::exchange(phone.launchUrl_, std::nullopt),
                  tapped = std::exchange(phone.tapped_, std::nullopt), &run] {
        if (url && run.uikit_) run.uikit_->openUrl(*url, {});
        if (tapped && phone.services_) phone.services_->messaging.notifications.respond(*tapped);
        // After the response is held for the first listener, which the page may then add.
        if (relaunched) phone.announce("running");
      });
      status = run.main(argc, argv, entry);
      // Any other stop, such as a stop signal or the end of input, ends runOn with this run's
      // status.
      if (phone.appState_ != Phone::AppState::kTerminating) return status;
      // Called inside the run's scope, so the bridge can still answer before ~AppRun.
      run.terminate();
    }
    // A reinstall asked for during the run happens only after ~AppRun, once no part of that run
    // uses the store.
    if (std::exchange(phone.reinstallAtEnd_, false)) phone.reinstall();
    phone.appState_ = Phone::AppState::kNotRunning;
    phone.announce("terminated");
    // When resume fails, the loop has stopped for good and there is no stretch without the app.
    if (!loop.resume()) return status;
    {
      // The phone without the app: the device channel, and an error for every call.
      Options made = options();
      // No plugins, and the final false, give a bridge that serves only the device channel.
      BridgeRuntime bridge(phone.journal_, phone.mainQueue_, phone.deviceActions_,
                           {{}, {}, std::move(made.onInputEnded), made.limits, made.bounds, false});
      if (phone.services_) {
        phone.services_->connectWithoutApp(
            [&phone, &loop](const platform::NotificationResponse& response) {
              // Every tap replaces tapped_, but only the first one while not running stops the
              // loop to launch.
              phone.tapped_ = response;
              if (phone.appState_ == Phone::AppState::kNotRunning) {
                phone.appState_ = Phone::AppState::kLaunching;
                loop.stop();
              }
              return true;
            });
      }
      if (phone.transport_) bridge.start(*phone.transport_);
      loop.run();
      // Queued work runs as this local bridge terminates, and the services' routing to it is
      // cleared before the bridge leaves scope.
      bridge.terminate([&loop] { loop.runQueued(); });
      if (phone.services_) phone.services_->connect(nullptr);
    }
    // Only a launch continues the loop; any other stop, or a loop that cannot resume, returns the
    // last run's status.
    if (phone.appState_ != Phone::AppState::kLaunching || !loop.resume()) return status;
    relaunched = true;
  }
}

}  // namespace host
