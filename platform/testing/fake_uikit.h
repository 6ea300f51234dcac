// Fakes of the UIKit shapes: every operation is written to one ordered log so that a test can
// check what happened and in which order.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit.h"

namespace platform::testing {

// The log shared by the fakes below: entries such as "createWindow", "loadStoryboard Main",
// "instantiateInitialViewController", "setRootViewController", "makeKeyAndVisible".
class UIKitLog {
 public:
  void add(std::string entry);
  std::vector<std::string> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

class FakeWindow final : public Window {
 public:
  FakeWindow(UIKitLog& log, std::function<void(FakeWindow&)> onShow)
      : log_(log), onShow_(std::move(onShow)) {}
  void setRootViewController(std::shared_ptr<ViewController> controller) override;
  std::shared_ptr<ViewController> rootViewController() const override { return root_; }
  void makeKeyAndVisible() override;
  bool isKeyAndVisible() const { return keyAndVisible_; }

 private:
  UIKitLog& log_;
  std::function<void(FakeWindow&)> onShow_;
  std::shared_ptr<ViewController> root_;
  bool keyAndVisible_ = false;
};

class FakeStoryboard final : public Storyboard {
 public:
  FakeStoryboard(UIKitLog& log, bool hasInitialViewController)
      : log_(log), hasInitial_(hasInitialViewController) {}
  std::shared_ptr<ViewController> instantiateInitialViewController() override;

 private:
  UIKitLog& log_;
  bool hasInitial_;
};

class FakeApplication final : public Application {
 public:
  void registerForRemoteNotifications() override { ++registrations; }
  int registrations = 0;
};

class FakeClassRegistry final : public ClassRegistry {
 public:
  void registerClass(std::string name, Factory factory) override;
  std::shared_ptr<Responder> create(std::string_view name) const override;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Factory, std::less<>> factories_;
};

// UIKit functions: windows and storyboards are fakes writing to `log`. `applicationMain` records
// its arguments and creates the delegate through `classes`, then returns `mainResult`.
class FakeUIKit final : public UIKit {
 public:
  explicit FakeUIKit(ClassRegistry& classes) : classes_(classes) {}
  int applicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                      const std::optional<std::string>& delegateClassName) override;
  std::shared_ptr<Window> createWindow(WindowScene& scene) override;
  // Every name gives a storyboard; only "Main" has an initial view controller, and only while
  // `mainStoryboardHasInitialViewController` is set.
  std::shared_ptr<Storyboard> loadStoryboard(std::string_view name) override;
  Application& sharedApplication() override { return application; }

  UIKitLog log;
  FakeApplication application;
  bool mainStoryboardHasInitialViewController = true;
  int mainResult = 0;
  // Runs inside every window's makeKeyAndVisible, before it returns.
  std::function<void(FakeWindow&)> onMakeKeyAndVisible;
  // What applicationMain was given, and the delegate it created.
  std::optional<std::string> principalClassName;
  std::optional<std::string> delegateClassName;
  int argc = -1;
  std::shared_ptr<Responder> delegate;
  std::vector<std::shared_ptr<FakeWindow>> windows;

 private:
  ClassRegistry& classes_;
};

// Records what the shell hands over and answers as the test says.
class FakeAppDelegateProxy final : public AppDelegateProxy {
 public:
  bool openUrl(Application& application, const std::string& url,
               const OpenUrlOptions& options) override;
  bool continueUserActivity(Application& application, const UserActivity& activity,
                            RestorationHandler handler) override;

  bool openUrlAnswer = true;
  bool continueActivityAnswer = true;
  std::vector<std::pair<std::string, OpenUrlOptions>> openedUrls;
  std::vector<std::string> continuedActivities;
  std::vector<RestorationHandler> handlers;  // kept, as a proxy may keep them
};

}  // namespace platform::testing
