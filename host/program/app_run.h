// One run of the app on a phone: the UIKit stand-in with its application object, class registry
// and app-delegate proxy, and the bridge runtime with its plugins; and the loop that runs the app
// on a phone again after "app.terminate" until the program stops.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "host/bridge/bridge_runtime.h"
#include "host/program/app_plugins.h"
#include "host/program/phone.h"
#include "host/system/uikit_stand_in.h"
#include "host/wire/wire.h"
#include "platform/environment.h"
#include "platform/js_value.h"

namespace host {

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
  // what was kept, with `options()` made afresh. Stopping and launching are steps: the device
  // actions that arrive during one run once it is over, in arrival order (Phone). Returns the last
  // run's status once the main loop stopped for good (a stop signal, the end of the transport's
  // input).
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
