// The UIKit shapes the application shell uses: the application and its delegates, scenes and
// window scenes, windows, storyboards and view controllers.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/js_value.h"

namespace platform {

// UIResponder: the base class of objects that UIKit creates by class name.
class Responder {
 public:
  Responder() = default;
  virtual ~Responder() = default;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
};

class ViewController : public Responder {};

// UIScene. A window scene is the kind of scene that can show windows.
class Scene {
 public:
  Scene() = default;
  virtual ~Scene() = default;
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;
};
class WindowScene : public Scene {};
class SceneSession {
 public:
  SceneSession() = default;
  virtual ~SceneSession() = default;
  SceneSession(const SceneSession&) = delete;
  SceneSession& operator=(const SceneSession&) = delete;
};
class SceneConnectionOptions {
 public:
  SceneConnectionOptions() = default;
  virtual ~SceneConnectionOptions() = default;
  SceneConnectionOptions(const SceneConnectionOptions&) = delete;
  SceneConnectionOptions& operator=(const SceneConnectionOptions&) = delete;
};

class Window : public Responder {
 public:
  virtual void setRootViewController(std::shared_ptr<ViewController> controller) = 0;
  virtual std::shared_ptr<ViewController> rootViewController() const = 0;
  virtual void makeKeyAndVisible() = 0;
};

class Storyboard {
 public:
  Storyboard() = default;
  virtual ~Storyboard() = default;
  Storyboard(const Storyboard&) = delete;
  Storyboard& operator=(const Storyboard&) = delete;
  // The storyboard's initial view controller, newly created; nothing when it has none.
  virtual std::shared_ptr<ViewController> instantiateInitialViewController() = 0;
};

// UIApplication.
class Application {
 public:
  Application() = default;
  virtual ~Application() = default;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
  // Asks the system for a device token; it arrives later, asynchronously.
  virtual void registerForRemoteNotifications() = 0;
};

// The options of an open-URL request: UIKit's option keys to platform values, passed on as they
// are.
using OpenUrlOptions = JsObject;
// Launch options; may be absent.
using LaunchOptions = JsObject;

struct UserActivity {
  std::string activityType;
};

// An object that restores state for a continued user activity.
class UserActivityRestoring {
 public:
  UserActivityRestoring() = default;
  virtual ~UserActivityRestoring() = default;
  UserActivityRestoring(const UserActivityRestoring&) = delete;
  UserActivityRestoring& operator=(const UserActivityRestoring&) = delete;
};
using RestoringObjects = std::vector<std::shared_ptr<UserActivityRestoring>>;

// The system's restoration handler for a continued activity: called with an array of restoring
// objects, or with none (an absent argument, not an empty array).
using RestorationHandler = std::function<void(const std::optional<RestoringObjects>&)>;

// UIApplicationDelegate. UIKit calls every method on the main thread.
class ApplicationDelegate {
 public:
  ApplicationDelegate() = default;
  virtual ~ApplicationDelegate() = default;
  ApplicationDelegate(const ApplicationDelegate&) = delete;
  ApplicationDelegate& operator=(const ApplicationDelegate&) = delete;
  virtual bool didFinishLaunching(Application& application, const LaunchOptions* options) = 0;
  virtual void willResignActive(Application& application) = 0;
  virtual void didEnterBackground(Application& application) = 0;
  virtual void willEnterForeground(Application& application) = 0;
  virtual void didBecomeActive(Application& application) = 0;
  virtual void willTerminate(Application& application) = 0;
  virtual bool openUrl(Application& application, const std::string& url,
                       const OpenUrlOptions& options) = 0;
  virtual bool continueUserActivity(Application& application, const UserActivity& activity,
                                    RestorationHandler restorationHandler) = 0;
};

// UIWindowSceneDelegate. UIKit calls it on the main thread.
class WindowSceneDelegate {
 public:
  WindowSceneDelegate() = default;
  virtual ~WindowSceneDelegate() = default;
  WindowSceneDelegate(const WindowSceneDelegate&) = delete;
  WindowSceneDelegate& operator=(const WindowSceneDelegate&) = delete;
  virtual void sceneWillConnect(Scene& scene, SceneSession& session,
                                const SceneConnectionOptions& options) = 0;
};

// The bridge's shared app-delegate proxy, to which the shell hands URL opens and continued
// activities. Called on the main thread.
class AppDelegateProxy {
 public:
  AppDelegateProxy() = default;
  virtual ~AppDelegateProxy() = default;
  AppDelegateProxy(const AppDelegateProxy&) = delete;
  AppDelegateProxy& operator=(const AppDelegateProxy&) = delete;
  virtual bool openUrl(Application& application, const std::string& url,
                       const OpenUrlOptions& options) = 0;
  // The proxy may keep `handler` and call it later, any number of times, or never.
  virtual bool continueUserActivity(Application& application, const UserActivity& activity,
                                    RestorationHandler handler) = 0;
};

// Classes that UIKit can create by name, as the runtime knows them.
class ClassRegistry {
 public:
  using Factory = std::function<std::shared_ptr<Responder>()>;
  ClassRegistry() = default;
  virtual ~ClassRegistry() = default;
  ClassRegistry(const ClassRegistry&) = delete;
  ClassRegistry& operator=(const ClassRegistry&) = delete;
  virtual void registerClass(std::string name, Factory factory) = 0;
  // A new instance of the class named `name`; nothing when no such class is known.
  virtual std::shared_ptr<Responder> create(std::string_view name) const = 0;
};

// UIKit's functions.
class UIKit {
 public:
  UIKit() = default;
  virtual ~UIKit() = default;
  UIKit(const UIKit&) = delete;
  UIKit& operator=(const UIKit&) = delete;
  // Runs the application main loop with a delegate of the class named `delegateClassName`
  // (created through the class registry) and a plain application object when
  // `principalClassName` is absent. Returns when the loop ends.
  virtual int applicationMain(int argc, char** argv,
                              const std::optional<std::string>& principalClassName,
                              const std::optional<std::string>& delegateClassName) = 0;
  // A new window attached to `scene`.
  virtual std::shared_ptr<Window> createWindow(WindowScene& scene) = 0;
  // The storyboard `name` from the main bundle; nothing when the bundle has none of that name.
  virtual std::shared_ptr<Storyboard> loadStoryboard(std::string_view name) = 0;
  // The application object (shared instance).
  virtual Application& sharedApplication() = 0;
};

}  // namespace platform
