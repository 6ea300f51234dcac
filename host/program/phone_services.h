// The emulated services of the phone, each completing on its own worker thread, with their device
// actions and their fields of the environment: adding a service is a member of PhoneServices and a
// line in its build(). They live as long as the phone; each run of the app connects them to its
// bridge while it lasts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/adapters/openssl_sha256.h"
#include "host/adapters/re2_matcher.h"
#include "host/base/clock.h"
#include "host/base/random_source.h"
#include "host/base/result.h"
#include "host/base/thread_check.h"
#include "host/bridge/bridge_runtime.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/services/analytics/analytics_service.h"
#include "host/services/common/os_time_zones.h"
#include "host/services/messaging/messaging_services.h"
#include "host/services/remote_config/remote_config_files.h"
#include "host/services/remote_config/remote_config_services.h"
#include "host/services/rest/service_api.h"
#include "host/store/store.h"
#include "host/system/app_core_stand_in.h"
#include "platform/environment.h"

namespace host {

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
  // Has each service keep its state in `store` again, from what is there now; after a reinstall,
  // the in-app defaults of the start-up file are read again, as the app's own.
  void keepIn(Store& store);
  // A run of the app ends: fails the requests that wait for the user and runs every completion
  // still queued, while the run's plugins and bridge can still take them. Main thread.
  void endRun();
  // The services' REST API over their server sides, for `project`. They must outlive it.
  std::shared_ptr<services::ServiceApi> restApi(std::string project, Journal& journal,
                                                platform::MainQueue& mainQueue);

  HostAppCore appCore;
  services::messaging::MessagingServices messaging;
  services::analytics::AnalyticsService analytics;
  OpenSslSha256 sha256;
  Re2Matcher regex;
  services::OsTimeZones timeZones;
  services::remote_config::RemoteConfigServices remoteConfig;

 private:
  PhoneServices(Journal& journal, platform::NotificationCenter& appNotifications, Store* store,
                const Clock& clock, RandomSource& random);

  ThreadCheck mainThread_;  // the one that built the services
  // The start-up files, once they were read.
  services::remote_config::RemoteConfigFiles remoteConfigFiles_;
};

}  // namespace host
