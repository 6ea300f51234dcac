// UIKit on Linux: the application main loop, the application object, windows, the "Main"
// storyboard whose initial view controller is the bridge's, the class registry and the bridge's
// app-delegate proxy. Every UIKit operation is journaled under "uikit".
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/random_source.h"
#include "host/base/thread_annotations.h"
#include "host/base/thread_check.h"
#include "host/device/journal.h"
#include "host/store/kept_check.h"
#include "host/store/kept_scope.h"
#include "host/system/main_run_loop.h"
#include "platform/foundation.h"
#include "platform/uikit.h"

namespace host {

class HostClassRegistry final : public platform::ClassRegistry {
 public:
  void registerClass(std::string name, Factory factory) override EXCLUDES(mutex_);
  std::shared_ptr<platform::Responder> create(std::string_view name) const override
      EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;  // a leaf lock: factories run after it is let go
  std::map<std::string, Factory, std::less<>> factories_ GUARDED_BY(mutex_);
};

// Journals `appDelegateProxy openUrl {"url","options"}` and `continueActivity {"activityType"}`
// and answers what the device channel set (both true at start).
class HostAppDelegateProxy final : public platform::AppDelegateProxy {
 public:
  explicit HostAppDelegateProxy(Journal& journal) : journal_(journal) {}
  bool openUrl(platform::Application& application, const std::string& url,
               const platform::OpenUrlOptions& options) override;
  bool continueUserActivity(platform::Application& application,
                            const platform::UserActivity& activity,
                            platform::RestorationHandler handler) override;

  // A value left absent keeps its answer. Any thread.
  void setAnswers(std::optional<bool> openUrl, std::optional<bool> continueActivity);

 private:
  Journal& journal_;
  std::atomic<bool> openUrlAnswer_{true};
  std::atomic<bool> continueActivityAnswer_{true};
};

// The application object. Registering for remote notifications journals
// `application registerForRemoteNotifications {}` and, as the phone does a moment later, posts the
// bridge's remote-notification-registration notification with a fresh 32-byte device token from
// `random`. The arguments must outlive the application object.
class HostApplication final : public platform::Application {
 public:
  HostApplication(Journal& journal, platform::MainQueue& mainQueue,
                  platform::NotificationCenter& notificationCenter, RandomSource& random)
      : journal_(journal),
        mainQueue_(mainQueue),
        notificationCenter_(notificationCenter),
        random_(random) {}
  void registerForRemoteNotifications() override;

  // Keeps the device token in `store` from now on: the phone's token for the app stays the same
  // across launches, until the app is deleted. Main thread, before the application starts.
  void keepIn(Store& store) {
    mainThread_.check("HostApplication::keepIn");
    kept_ = KeptScope(&store, Keeper::device, "application");
  }
  // What the values it keeps must be: checked when the state file is opened.
  static KeptScopeRule keptRule();

 private:
  Journal& journal_;
  platform::MainQueue& mainQueue_;
  platform::NotificationCenter& notificationCenter_;
  RandomSource& random_;
  KeptScope kept_{nullptr, Keeper::device, "application"};  // main thread
  // The main thread: the first that keeps or registers.
  ThreadCheck mainThread_{"the main thread", ThreadCheck::BindAtFirstCheck{}};
};

// The initial view controller of the "Main" storyboard, in which the bridge lives. Its view loads
// the first time a window showing it is made key and visible.
class BridgeViewController final : public platform::ViewController {
 public:
  explicit BridgeViewController(std::function<void()> viewDidLoad)
      : viewDidLoad_(std::move(viewDidLoad)) {}
  // Runs the view-did-load step once; main thread.
  void loadViewIfNeeded();

 private:
  std::function<void()> viewDidLoad_;
  bool loaded_ = false;  // main thread
  ThreadCheck mainThread_{"the main thread", ThreadCheck::BindAtFirstCheck{}};
};

class HostUIKit final : public platform::UIKit {
 public:
  // Makes the "Main" storyboard's initial view controller.
  using ViewControllerFactory = std::function<std::shared_ptr<platform::ViewController>()>;

  HostUIKit(Journal& journal, MainRunLoop& loop, platform::ClassRegistry& classes,
            platform::Application& application, ViewControllerFactory mainInitialController);
  ~HostUIKit() override;

  // Creates the delegate by class name, launches, connects one window scene (whose delegate is
  // another instance of the delegate class, as the bundle's scene configuration names it), becomes
  // active, runs the main loop until it stops, then terminates. Returns 0, or 1 when the delegate
  // class is unknown or is no application delegate. Main thread.
  int applicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName) override;
  std::shared_ptr<platform::Window> createWindow(platform::WindowScene& scene) override;
  std::shared_ptr<platform::Storyboard> loadStoryboard(std::string_view name) override;
  platform::Application& sharedApplication() override { return application_; }

  // What the system does on the device channel's behalf; main thread. Nothing while no
  // application runs.
  std::optional<bool> openUrl(const std::string& url, const platform::OpenUrlOptions& options);
  std::optional<bool> continueActivity(const std::string& activityType);
  // Resign active and enter background, or enter foreground and become active; false while no
  // application runs.
  bool enterBackground();
  bool enterForeground();

 private:
  void callback(std::string_view name,
                void (platform::ApplicationDelegate::*method)(platform::Application&));

  Journal& journal_;
  MainRunLoop& loop_;
  platform::ClassRegistry& classes_;
  platform::Application& application_;
  ViewControllerFactory mainInitialController_;
  // Main thread only; present while applicationMain runs.
  std::shared_ptr<platform::ApplicationDelegate> delegate_;
  std::shared_ptr<platform::Responder> sceneDelegate_;
};

}  // namespace host
