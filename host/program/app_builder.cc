#include "host/program/app_builder.h"

#include <unistd.h>

#include <utility>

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

// ---- EmulatedServices ----

EmulatedServices::EmulatedServices(Journal& journal, platform::NotificationCenter& appNotifications)
    : appCore(journal),
      messaging(journal, appNotifications),
      analytics(journal),
      remoteConfig(journal) {}

Result<std::unique_ptr<EmulatedServices>> EmulatedServices::build(
    Journal& journal, DeviceActions& actions, platform::NotificationCenter& appNotifications,
    platform::Environment& environment, const RemoteConfigFiles& remoteConfigFiles, Store* store) {
  std::unique_ptr<EmulatedServices> services(new EmulatedServices(journal, appNotifications));
  // A defaults or template file that cannot be used stops the phone before it starts, as a bad
  // configuration file does.
  if (Result<> loaded = loadRemoteConfigFiles(services->remoteConfig, remoteConfigFiles); !loaded) {
    return loaded.error();
  }
  if (store != nullptr) {
    services->messaging.messaging.keepIn(*store);
    services->messaging.notifications.keepIn(*store);
    services->analytics.keepIn(*store);
  }
  services->messaging.registerActions(actions);
  services->analytics.registerActions(actions);
  services->remoteConfig.addDeviceActions(actions);

  environment.appCore = &services->appCore;
  environment.messaging = &services->messaging.messaging;
  environment.userNotifications = &services->messaging.notifications;
  environment.analytics = &services->analytics;
  environment.sha256 = &services->sha256;
  environment.regex = &services->regex;
  environment.remoteConfig = &services->remoteConfig;
  return services;
}

void EmulatedServices::connect(BridgeRuntime* bridge) {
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

// ---- Phone ----

Phone::Phone(const Options& options, platform::MainQueue& mainQueue)
    : journal_(options.journal, options.journalHistory),
      mainQueue_(mainQueue),
      runLoop_(options.runLoop),
      store_(options.store),
      standardOutputWriter_(STDOUT_FILENO),
      notificationCenter_(journal_),
      standardOutput_(journal_, standardOutputWriter_) {
  environment_.mainQueue = &mainQueue_;
  environment_.notificationCenter = &notificationCenter_;
  environment_.standardOutput = &standardOutput_;
}

Phone::~Phone() = default;

Result<std::unique_ptr<Phone>> Phone::build(Options options) {
  platform::MainQueue* mainQueue = options.runLoop != nullptr ? options.runLoop : options.mainQueue;
  if (mainQueue == nullptr) return fail("a phone needs a main queue");
  std::unique_ptr<Phone> phone(new Phone(options, *mainQueue));

  if (options.transport) {
    Result<std::unique_ptr<Transport>> transport = options.transport(phone->standardOutputWriter_);
    if (!transport) return transport.error();
    phone->transport_ = std::move(*transport);
    if (options.journalFeed) {
      auto feed = std::make_unique<JournalFeed>(phone->journal_, std::move(phone->transport_));
      feed->registerActions(phone->deviceActions_);
      phone->transport_ = std::move(feed);
    }
  }
  if (options.emulatedServices) {
    Result<std::unique_ptr<EmulatedServices>> services =
        EmulatedServices::build(phone->journal_, phone->deviceActions_, phone->notificationCenter_,
                                phone->environment_, options.remoteConfigFiles, options.store);
    if (!services) return services.error();
    phone->services_ = std::move(*services);
  }
  addHostInfoAction(phone->deviceActions_, makeHostInstance());
  addJournalActions(phone->deviceActions_, phone->journal_);
  if (options.adjust) options.adjust(phone->environment_);
  return phone;
}

// ---- AppRun ----

AppRun::AppRun(Phone& phone, Options options)
    : phone_(phone),
      appDelegateProxy_(phone.journal_),
      application_(phone.journal_, phone.mainQueue_, phone.notificationCenter_),
      bridge_(phone.journal_, phone.mainQueue_, phone.deviceActions_,
              {std::move(options.pluginSettings), std::move(options.plugins),
               std::move(options.onInputEnded), options.limits, options.bounds}),
      environment_(phone.environment_) {
  if (phone.store_ != nullptr) application_.keepIn(*phone.store_);
  if (phone.runLoop_ != nullptr) {
    uikit_.emplace(phone.journal_, *phone.runLoop_, classes_, application_, [this] {
      return std::make_shared<BridgeViewController>([this] { startBridge(); });
    });
    addAppActions(phone.deviceActions_, *uikit_, appDelegateProxy_, phone.notificationCenter_);
    environment_.uikit = &*uikit_;
    environment_.classes = &classes_;
    environment_.appDelegateProxy = &appDelegateProxy_;
  }
  if (phone.services_) phone.services_->connect(&bridge_);
  installed_.emplace(environment_);
}

AppRun::~AppRun() {
  bridge_.shutdown();  // the plugins go before the services they use
  if (phone_.services_) phone_.services_->connect(nullptr);
  installed_.reset();
}

int AppRun::main(int argc, char** argv, const std::function<int(int, char**)>& entry) {
  return entry(argc, argv);
}

void AppRun::startBridge() { bridge_.start(*phone_.transport_); }

}  // namespace host
