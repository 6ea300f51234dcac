// The application delegate: creates the window when a window scene connects and hands URL opens
// and continued user activities to the bridge's app-delegate proxy. It serves both as the
// application's delegate and as the delegate of its window scenes. UIKit calls it on the main
// thread.
#pragma once

#include <memory>
#include <string_view>

#include "platform/uikit.h"

namespace app {

class AppDelegate final : public platform::Responder,
                          public platform::ApplicationDelegate,
                          public platform::WindowSceneDelegate {
 public:
  static constexpr std::string_view kClassName = "AppDelegate";
  // The storyboard whose initial view controller (which hosts the bridge) becomes the root.
  static constexpr std::string_view kMainStoryboardName = "Main";

  // The window shown for the connected window scene; empty until a scene connects. UIKit reads it.
  std::shared_ptr<platform::Window> window;

  bool didFinishLaunching(platform::Application& application,
                          const platform::LaunchOptions* options) override;
  void sceneWillConnect(platform::Scene& scene, platform::SceneSession& session,
                        const platform::SceneConnectionOptions& options) override;
  void willResignActive(platform::Application& application) override;
  void didEnterBackground(platform::Application& application) override;
  void willEnterForeground(platform::Application& application) override;
  void didBecomeActive(platform::Application& application) override;
  void willTerminate(platform::Application& application) override;
  bool openUrl(platform::Application& application, const std::string& url,
               const platform::OpenUrlOptions& options) override;
  bool continueUserActivity(platform::Application& application,
                            const platform::UserActivity& activity,
                            platform::RestorationHandler restorationHandler) override;
};

}  // namespace app
