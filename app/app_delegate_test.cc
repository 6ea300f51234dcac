/*
 * Tests AppDelegate against fakes that the fixture's ScopedFakeEnvironment provides, so that the
 * delegate's calls through platform::env() reach them. Each test drives the delegate directly,
 * then reads the fake UIKit's call log and window list and the fake proxy's records. The scene
 * tests check the order of the UIKit calls, which window `window` holds or releases, and that a
 * scene of another kind or a storyboard without an initial controller changes nothing. The proxy
 * tests check that URL opens and activities pass through unchanged with the proxy's answer, and
 * what the restoration handler wrapper forwards and owns.
 */
#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include "app/entry.h"
#include "platform/testing/fake_environment.h"

namespace app {
namespace {

using platform::testing::FakeAppDelegateProxy;
using platform::testing::FakeClassRegistry;
using platform::testing::FakeUIKit;
using platform::testing::FakeWindow;

// OtherScene fails the delegate's dynamic_cast to WindowScene and TestWindowScene passes it, so
// these two cover both branches of that check.
class OtherScene final : public platform::Scene {};
class TestWindowScene final : public platform::WindowScene {};
// Used only as distinct objects whose pointers the handler's received arrays can be compared by.
class RestoringObject final : public platform::UserActivityRestoring {};

class AppDelegateTest : public ::testing::Test {
 protected:
  // The session and options are the fixture's own, and the delegate ignores both.
  void connect(platform::Scene& scene) { delegate_.sceneWillConnect(scene, session_, options_); }

  // Declared first, so the fakes are built before the references below bind into them and before
  // delegate_, and are destroyed after delegate_.
  platform::testing::ScopedFakeEnvironment fakes_;
  FakeClassRegistry& classes_ = fakes_.classes;
  FakeUIKit& uikit_ = fakes_.uikit;
  FakeAppDelegateProxy& proxy_ = fakes_.appDelegateProxy;
  platform::SceneSession session_;
  platform::SceneConnectionOptions options_;
  AppDelegate delegate_;
};

// didFinishLaunching ignores its arguments, so null and non-null options both answer true and
// leave UIKit and `window` untouched.
TEST_F(AppDelegateTest, LaunchAnswersTrueWhateverTheOptions) {
  platform::LaunchOptions options{{"anything", 1}};
  EXPECT_TRUE(delegate_.didFinishLaunching(uikit_.application, nullptr));
  EXPECT_TRUE(delegate_.didFinishLaunching(uikit_.application, &options));
  EXPECT_TRUE(uikit_.log.entries().empty());
  EXPECT_EQ(delegate_.window, nullptr);
}

TEST_F(AppDelegateTest, WindowSceneGetsTheMainStoryboardsInitialControllerInOrder) {
  TestWindowScene scene;
  bool storedBeforeShown = false;
  // The hook runs inside makeKeyAndVisible, so comparing the stored window with the one being
  // shown proves the assignment came first.
  uikit_.onMakeKeyAndVisible = [&](FakeWindow& shown) {
    storedBeforeShown = delegate_.window.get() == &shown;
  };
  connect(scene);

  EXPECT_EQ(uikit_.log.entries(),
            (std::vector<std::string>{"createWindow", "loadStoryboard Main",
                                      "instantiateInitialViewController", "setRootViewController",
                                      "makeKeyAndVisible"}));
  ASSERT_EQ(uikit_.windows.size(), 1u);
  EXPECT_EQ(delegate_.window, uikit_.windows[0]);
  EXPECT_NE(delegate_.window->rootViewController(), nullptr);
  EXPECT_TRUE(storedBeforeShown);
}

TEST_F(AppDelegateTest, SceneThatIsNotAWindowSceneIsIgnored) {
  OtherScene scene;
  connect(scene);
  EXPECT_TRUE(uikit_.log.entries().empty());
  EXPECT_EQ(delegate_.window, nullptr);
}

// The second connection still creates a window and loads the storyboard, but returns before
// setRootViewController. The fake keeps that window unshown and without a root, while
// delegate_.window still holds the first.
TEST_F(AppDelegateTest, StoryboardWithoutInitialControllerLeavesTheWindowAsItWas) {
  TestWindowScene scene;
  connect(scene);
  const auto first = delegate_.window;
  ASSERT_NE(first, nullptr);

  uikit_.mainStoryboardHasInitialViewController = false;
  connect(scene);
  EXPECT_EQ(delegate_.window, first);
  ASSERT_EQ(uikit_.windows.size(), 2u);
  EXPECT_FALSE(uikit_.windows[1]->isKeyAndVisible());
  EXPECT_EQ(uikit_.windows[1]->rootViewController(), nullptr);
}

TEST_F(AppDelegateTest, FirstConnectionWithoutInitialControllerKeepsWindowEmpty) {
  uikit_.mainStoryboardHasInitialViewController = false;
  TestWindowScene scene;
  connect(scene);
  EXPECT_EQ(delegate_.window, nullptr);
}

// Clearing the fake's list leaves delegate_.window as the first window's only owner. Assigning the
// second window over it therefore expires the weak pointer, and the second window becomes
// windows.at(0).
TEST_F(AppDelegateTest, SecondConnectionReplacesAndReleasesThePreviousWindow) {
  TestWindowScene scene;
  connect(scene);
  std::weak_ptr<platform::Window> first = delegate_.window;
  uikit_.windows.clear();  // the fake's own reference must not keep it alive
  connect(scene);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(delegate_.window, uikit_.windows.at(0));
}

// All five lifecycle callbacks are empty, so neither the window, the UIKit log nor the proxy
// changes.
TEST_F(AppDelegateTest, LifecycleCallbacksChangeNothing) {
  TestWindowScene scene;
  connect(scene);
  const auto window = delegate_.window;
  const auto logged = uikit_.log.entries().size();
  delegate_.willResignActive(uikit_.application);
  delegate_.didEnterBackground(uikit_.application);
  delegate_.willEnterForeground(uikit_.application);
  delegate_.didBecomeActive(uikit_.application);
  delegate_.willTerminate(uikit_.application);
  EXPECT_EQ(delegate_.window, window);
  EXPECT_EQ(uikit_.log.entries().size(), logged);
  EXPECT_TRUE(proxy_.openedUrls.empty() && proxy_.continuedActivities.empty());
}

TEST_F(AppDelegateTest, UrlOpenPassesEverythingAndReturnsTheProxysAnswer) {
  // An unknown key and an array value show that the options reach the proxy exactly as given.
  const platform::OpenUrlOptions options{{"UIApplicationOpenURLOptionsSourceApplicationKey", "x"},
                                         {"custom.unknown.key", platform::JsArray{1, "two"}}};
  for (bool answer : {true, false}) {
    proxy_.openUrlAnswer = answer;
    EXPECT_EQ(delegate_.openUrl(uikit_.application, "app://open/path?q=1", options), answer);
  }
  ASSERT_EQ(proxy_.openedUrls.size(), 2u);
  EXPECT_EQ(proxy_.openedUrls[0].first, "app://open/path?q=1");
  EXPECT_EQ(proxy_.openedUrls[0].second, options);
}

// Two calls record two activity types in order; handlers.at(0) is the wrapper made for the first
// call.
TEST_F(AppDelegateTest, ActivityHandOverWrapsTheRestorationHandler) {
  std::vector<std::optional<platform::RestoringObjects>> received;
  platform::RestorationHandler system = [&](const std::optional<platform::RestoringObjects>& o) {
    received.push_back(o);
  };
  proxy_.continueActivityAnswer = false;
  EXPECT_FALSE(delegate_.continueUserActivity(uikit_.application, {"com.example.view"}, system));
  proxy_.continueActivityAnswer = true;
  EXPECT_TRUE(delegate_.continueUserActivity(uikit_.application, {"com.example.edit"}, system));
  EXPECT_EQ(proxy_.continuedActivities,
            (std::vector<std::string>{"com.example.view", "com.example.edit"}));

  auto a = std::make_shared<RestoringObject>();
  auto b = std::make_shared<RestoringObject>();
  const auto& wrapper = proxy_.handlers.at(0);
  // These three calls show that nullopt stays nullopt, an empty array arrives present and empty,
  // and the objects arrive in order.
  wrapper(std::nullopt);
  wrapper(platform::RestoringObjects{});
  wrapper(platform::RestoringObjects{a, b});
  ASSERT_EQ(received.size(), 3u);
  EXPECT_FALSE(received[0].has_value());  // no array, not an empty one
  ASSERT_TRUE(received[1].has_value());
  EXPECT_TRUE(received[1]->empty());
  EXPECT_EQ(*received[2], (platform::RestoringObjects{a, b}));
}

TEST_F(AppDelegateTest, WrapperKeepsItsCopyOfTheHandlerAlive) {
  auto calls = std::make_shared<int>(0);
  std::weak_ptr<int> watch = calls;
  delegate_.continueUserActivity(
      uikit_.application, {"a"},
      [calls](const std::optional<platform::RestoringObjects>&) { ++*calls; });
  // After this reset, the lambda's capture inside the wrapper is the counter's only owner.
  calls.reset();
  EXPECT_FALSE(watch.expired());  // owned by the wrapper the proxy keeps
  proxy_.handlers.at(0)(std::nullopt);
  EXPECT_EQ(*watch.lock(), 1);
  proxy_.handlers.clear();
  EXPECT_TRUE(watch.expired());  // released with the wrapper
}

// mainResult 7 shows that run returns 0 whatever applicationMain gives back. The fake records no
// principal class name and the delegate's class name, and the delegate it builds from that name is
// an AppDelegate.
TEST_F(AppDelegateTest, EntryRunsTheMainLoopWithAppDelegateAndReturnsZero) {
  uikit_.mainResult = 7;
  char name[] = "app";
  char* argv[] = {name, nullptr};
  EXPECT_EQ(run(1, argv), 0);
  EXPECT_EQ(uikit_.argc, 1);
  EXPECT_EQ(uikit_.principalClassName, std::nullopt);
  EXPECT_EQ(uikit_.delegateClassName, "AppDelegate");
  EXPECT_NE(dynamic_cast<AppDelegate*>(uikit_.delegate.get()), nullptr);
}

}  // namespace
}  // namespace app
