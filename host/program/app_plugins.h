// The plugins of the app: adding a plugin is adding its factory to appPlugins().
#pragma once

#include <vector>

#include "host/bridge/bridge_runtime.h"

namespace host {

// The plugins of the app, in the order the bridge loads them.
std::vector<BridgeRuntime::PluginFactory> appPlugins();

}  // namespace host
