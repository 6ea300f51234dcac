/*
 * Implements the UIKit fakes. Windows, storyboards and the loading calls append their names to one
 * shared log under its mutex, so a test reads the order of steps from entries(). FakeUIKit gives
 * every window and storyboard a reference to its own log, so the log must outlive them, and it
 * keeps each window it creates in `windows`. applicationMain runs no loop: it stores its
 * arguments, creates the delegate from the registry and returns mainResult at once.
 */
#include "platform/testing/fake_uikit.h"

namespace platform::testing {

void UIKitLog::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> UIKitLog::entries() const {
  std::lock_guard lock(mutex_);
  // Returns a copy taken under the lock, so a test can read it while fakes keep logging.
  return entries_;
}

void FakeWindow::setRootViewController(std::shared_ptr<ViewController> controller) {
  log_.add("setRootViewController");
  root_ = std::move(controller);
}

void FakeWindow::makeKeyAndVisible() {
  log_.add("makeKeyAndVisible");
  keyAndVisible_ = true;
  // The window is already marked key and visible when the callback runs, so the callback sees
  // isKeyAndVisible() as true.
  if (onShow_) onShow_(*this);
}

std::shared_ptr<ViewController> FakeStoryboard::instantiateInitialViewController() {
  log_.add("instantiateInitialViewController");
  return hasInitial_ ? std::make_shared<ViewController>() : nullptr;
}

void FakeClassRegistry::registerClass(std::string name, Factory factory) {
  std::lock_guard lock(mutex_);
  // Registering a name again replaces its earlier factory.
  factories_[std::move(name)] = std::move(factory);
}

std::shared_ptr<Responder> FakeClassRegistry::create(std::string_view name) const {
  std::lock_guard lock(mutex_);
  auto it = factories_.find(name);
  // An unknown name yields null rather than an error; std::less<> lets the string_view look up
  // without building a string.
  return it == factories_.end() ? nullptr : it->second();
}

int FakeUIKit::applicationMain(int argc, char** /*argv*/,
                               const std::optional<std::string>& principalClassName,
                               const std::optional<std::string>& delegateClassName) {
  this->argc = argc;
  this->principalClassName = principalClassName;
  this->delegateClassName = delegateClassName;
  // An absent delegate name leaves `delegate` as it was; an unknown one sets it to null.
  if (delegateClassName) delegate = classes_.create(*delegateClassName);
  return mainResult;
}

std::shared_ptr<Window> FakeUIKit::createWindow(WindowScene& /*scene*/) {
  log.add("createWindow");
  // The lambda captures this, so FakeUIKit must outlive every makeKeyAndVisible call on its
  // windows.
  auto window = std::make_shared<FakeWindow>(log, [this](FakeWindow& shown) {
    if (onMakeKeyAndVisible) onMakeKeyAndVisible(shown);
  });
  windows.push_back(window);
  return window;
}

std::shared_ptr<Storyboard> FakeUIKit::loadStoryboard(std::string_view name) {
  log.add("loadStoryboard " + std::string(name));
  return std::make_shared<FakeStoryboard>(log,
                                          name == "Main" && mainStoryboardHasInitialViewController);
}

bool FakeAppDelegateProxy::openUrl(Application& /*application*/, const std::string& url,
                                   const OpenUrlOptions& options) {
  openedUrls.emplace_back(url, options);
  return openUrlAnswer;
}

bool FakeAppDelegateProxy::continueUserActivity(Application& /*application*/,
                                                const UserActivity& activity,
                                                RestorationHandler handler) {
  continuedActivities.push_back(activity.activityType);
  handlers.push_back(std::move(handler));
  return continueActivityAnswer;
}

}  // namespace platform::testing
