// The analytics plugin, web name "FirebaseAnalytics": events, screen views, user id and
// properties, session timeout, collection switch, reset, consent and on-device conversion
// measurement, over the analytics service of the installed environment.
#pragma once

#include <memory>

#include "platform/analytics_service.h"
#include "platform/plugin.h"

namespace plugins {

class AnalyticsPlugin final : public platform::Plugin {
 public:
  // Registers the fourteen promise methods; the service is out of reach until load(). `bridge` may
  // be null; when present it must outlive the plugin.
  explicit AnalyticsPlugin(platform::Bridge* bridge);

  // Makes sure the service family's default app is configured, then takes the environment's
  // analytics service (replacing any taken before).
  void load() override;

 private:
  void getAppInstanceId(const platform::PluginCallPtr& call);
  void setConsent(const platform::PluginCallPtr& call);
  void setUserId(const platform::PluginCallPtr& call);
  void setUserProperty(const platform::PluginCallPtr& call);
  void setCurrentScreen(const platform::PluginCallPtr& call);
  void logEvent(const platform::PluginCallPtr& call);
  void setSessionTimeoutDuration(const platform::PluginCallPtr& call);
  void setEnabled(const platform::PluginCallPtr& call);
  void isEnabled(const platform::PluginCallPtr& call);
  void resetAnalyticsData(const platform::PluginCallPtr& call);
  void withEmailAddress(const platform::PluginCallPtr& call);
  void withPhoneNumber(const platform::PluginCallPtr& call);
  void withHashedEmailAddress(const platform::PluginCallPtr& call);
  void withHashedPhoneNumber(const platform::PluginCallPtr& call);

  // The plugin's handle on its service: present from load on when the program provides one.
  struct ServiceObject {
    platform::AnalyticsService& analytics;
  };

  // The service, or null before load or in a program that provides none: the methods then answer
  // without it.
  platform::AnalyticsService* analytics() const;

  // Written by load, before the bridge dispatches any call; read-only after.
  std::shared_ptr<ServiceObject> service_;
};

}  // namespace plugins
