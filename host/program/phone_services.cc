/*
 * Builds the phone's emulated services and ties them to the store, the device actions and the
 * environment, then switches where the user-notification centre's callbacks go as runs of the app
 * come and go. build() makes the services, has them read what the store kept, reads the
 * remote-config start-up files, registers each service's device actions and points the
 * environment's fields at them. connect and connectWithoutApp swap the notification routing, and
 * endRun flushes what is still queued before a run's bridge goes away. restApi lays the REST layer
 * over the services' server sides. Routing and flushing are checked to run on the building thread.
 */
#include "host/program/phone_services.h"

#include <cstdio>
#include <utility>

namespace host {

// Members are built in declaration order, so timeZones and sha256, declared before remoteConfig,
// already exist when remoteConfig is handed them.
PhoneServices::PhoneServices(Journal& journal, platform::NotificationCenter& appNotifications,
                             Store* store, const Clock& clock, RandomSource& random)
    : appCore(journal),
      messaging(journal, appNotifications, clock, random),
      analytics(journal, random),
      remoteConfig(journal, timeZones, sha256, clock, random, store) {}

std::shared_ptr<services::ServiceApi> PhoneServices::restApi(std::string project, Journal& journal,
                                                             platform::MainQueue& mainQueue) {
  services::ServiceApiOptions options;
  options.project = std::move(project);
  // Captures this: template work reaches the remote-config service through this object, so the
  // returned API must not outlive the services.
  options.templateWork = [this](std::function<void()> work) {
    remoteConfig.service.postServerWork(std::move(work));
  };
  return std::make_shared<services::ServiceApi>(std::move(options), journal, mainQueue,
                                                remoteConfig.templates, messaging.composer.push());
}

Result<std::unique_ptr<PhoneServices>> PhoneServices::build(
    Journal& journal, DeviceActions& actions, platform::NotificationCenter& appNotifications,
    platform::Environment& environment,
    const services::remote_config::RemoteConfigFiles& remoteConfigFiles, Store* store,
    const Clock& clock, RandomSource& random) {
  // Plain new rather than make_unique, because the constructor is private.
  std::unique_ptr<PhoneServices> services(
      new PhoneServices(journal, appNotifications, store, clock, random));
  // At this point remoteConfigFiles_ is still empty, so keepIn restores the kept state without
  // re-reading any defaults; the files are loaded just below.
  if (store != nullptr) services->keepIn(*store);
  // A defaults or template file that cannot be used stops the phone before it starts, as a bad
  // configuration file does. Read after what was kept: the defaults replace the kept ones, and
  // the template is published unless it is the one served.
  if (Result<> loaded = services::remote_config::loadRemoteConfigFiles(
          services->remoteConfig.service, remoteConfigFiles);
      !loaded) {
    return loaded.error();
  }
  // Stored only after a successful load, so a later keepIn (after a reinstall) reads the same
  // defaults again.
  services->remoteConfigFiles_ = remoteConfigFiles;
  services->messaging.registerActions(actions);
  services->analytics.registerActions(actions);
  services->remoteConfig.registerActions(actions);

  // The environment holds raw pointers into the object owned by the returned unique_ptr, so those
  // fields are valid only while that object lives.
  environment.appCore = &services->appCore;
  environment.messaging = &services->messaging.messaging;
  environment.userNotifications = &services->messaging.notifications;
  environment.analytics = &services->analytics;
  environment.sha256 = &services->sha256;
  environment.regex = &services->regex;
  environment.remoteConfig = &services->remoteConfig.service;
  return services;
}

void PhoneServices::endRun() {
  mainThread_.check("PhoneServices::endRun");
  // Requests are ended first so that their failures are queued; the final notifications drain then
  // runs those completions along with any others.
  messaging.notifications.endRequests();
  messaging.messaging.drain();
  remoteConfig.service.drain();
  messaging.notifications.drain();
}

void PhoneServices::connect(BridgeRuntime* bridge) {
  mainThread_.check("PhoneServices::connect");
  // An empty routing sends the centre's callbacks to nobody.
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
  mainThread_.check("PhoneServices::connectWithoutApp");
  // No will-present handler here: a tapped response goes to `tapped`, which launches the app.
  messaging.notifications.setRouting({nullptr, std::move(tapped), true});
}

void PhoneServices::keepIn(Store& store) {
  messaging.messaging.keepIn(store);
  messaging.notifications.keepIn(store);
  analytics.keepIn(store);
  remoteConfig.keepIn(store);
  // Only the defaults are re-read; the template slot is passed empty. keepIn returns nothing, so a
  // failure is printed to standard error and the kept state stays in place.
  if (!remoteConfigFiles_.defaults.empty()) {
    if (Result<> loaded = services::remote_config::loadRemoteConfigFiles(
            remoteConfig.service, {remoteConfigFiles_.defaults, {}});
        !loaded) {
      std::fprintf(stderr, "app: %s\n", loaded.error().message.c_str());
    }
  }
}

}  // namespace host
