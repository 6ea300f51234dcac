// The analytics plugin, web name "FirebaseAnalytics": events, screen views, user id and
// properties, session timeout, collection switch, reset, consent and on-device conversion
// measurement, over the analytics service of the installed environment.
#pragma once

#include <atomic>

#include "platform/analytics_service.h"
#include "platform/plugin.h"

namespace plugins {

class AnalyticsPlugin final : public platform::Plugin {
 public:
  // Registers the fourteen promise methods; the service is out of reach until load().
  explicit AnalyticsPlugin(platform::Bridge* bridge = nullptr);

  // Makes sure the service family's default app is configured, then takes the environment's
  // analytics service (replacing any taken before).
  void load() override;

 private:
  void getAppInstanceId(platform::PluginCall& call);
  void setConsent(platform::PluginCall& call);
  void setUserId(platform::PluginCall& call);
  void setUserProperty(platform::PluginCall& call);
  void setCurrentScreen(platform::PluginCall& call);
  void logEvent(platform::PluginCall& call);
  void setSessionTimeoutDuration(platform::PluginCall& call);
  void setEnabled(platform::PluginCall& call);
  void isEnabled(platform::PluginCall& call);
  void resetAnalyticsData(platform::PluginCall& call);
  void withEmailAddress(platform::PluginCall& call);
  void withPhoneNumber(platform::PluginCall& call);
  void withHashedEmailAddress(platform::PluginCall& call);
  void withHashedPhoneNumber(platform::PluginCall& call);

  // Written by load() on the bridge's thread; read by the methods on the dispatch thread.
  std::atomic<platform::AnalyticsService*> service_{nullptr};
};

}  // namespace plugins
