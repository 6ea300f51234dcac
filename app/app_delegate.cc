#include "app/app_delegate.h"

#include "platform/environment.h"

namespace app {

bool AppDelegate::didFinishLaunching(platform::Application& /*application*/,
                                     const platform::LaunchOptions* /*options*/) {
  return true;
}

void AppDelegate::sceneWillConnect(platform::Scene& scene, platform::SceneSession& /*session*/,
                                   const platform::SceneConnectionOptions& /*options*/) {
  auto* windowScene = dynamic_cast<platform::WindowScene*>(&scene);
  if (windowScene == nullptr) return;

  platform::UIKit& uikit = *platform::env().uikit;
  std::shared_ptr<platform::Window> newWindow = uikit.createWindow(*windowScene);
  std::shared_ptr<platform::Storyboard> storyboard = uikit.loadStoryboard(kMainStoryboardName);
  std::shared_ptr<platform::ViewController> root =
      storyboard ? storyboard->instantiateInitialViewController() : nullptr;
  if (!root) return;  // the new window is dropped; `window` keeps what it held

  // The root is installed before the window is stored, and the window is shown only after.
  newWindow->setRootViewController(std::move(root));
  window = std::move(newWindow);
  window->makeKeyAndVisible();
}

void AppDelegate::willResignActive(platform::Application& /*application*/) {}
void AppDelegate::didEnterBackground(platform::Application& /*application*/) {}
void AppDelegate::willEnterForeground(platform::Application& /*application*/) {}
void AppDelegate::didBecomeActive(platform::Application& /*application*/) {}
void AppDelegate::willTerminate(platform::Application& /*application*/) {}

bool AppDelegate::openUrl(platform::Application& application, const std::string& url,
                          const platform::OpenUrlOptions& options) {
  return platform::env().appDelegateProxy->openUrl(application, url, options);
}

bool AppDelegate::continueUserActivity(platform::Application& application,
                                       const platform::UserActivity& activity,
                                       platform::RestorationHandler restorationHandler) {
  // The wrapper owns its copy of the system's handler for as long as the proxy keeps it.
  platform::RestorationHandler wrapper =
      [handler = std::move(restorationHandler)](
          const std::optional<platform::RestoringObjects>& objects) {
        if (objects) {
          handler(platform::RestoringObjects(objects->begin(), objects->end()));
        } else {
          handler(std::nullopt);
        }
      };
  return platform::env().appDelegateProxy->continueUserActivity(application, activity,
                                                                std::move(wrapper));
}

}  // namespace app
