/*
 * Supplies the app's three plugins, analytics, messaging and remote config, as factories that each
 * build their plugin around the bridge pointer passed in.
 */
#include "host/program/app_plugins.h"

#include <memory>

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

}  // namespace host
