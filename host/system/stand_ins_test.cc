#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "host/adapters/openssl_random.h"
#include "host/device/journal_actions.h"
#include "host/system/foundation_stand_ins.h"
#include "host/system/host_actions.h"
#include "host/system/main_run_loop.h"
#include "host/system/uikit_stand_in.h"
#include "host/testing/function_random.h"
#include "host/testing/manual_clock.h"

namespace host {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using ::testing::ElementsAre;

// Each entry becomes its op, then a space and the args' "name" when that is a string: addObserver
// with {"name": "n"} gives "addObserver n".
std::vector<std::string> ops(const Journal& journal, const std::string& component) {
  std::vector<std::string> result;
  for (const auto& entry : journal.read(component)) {
    const JsValue* name = entry.args.find("name");
    result.push_back(entry.op +
                     (name != nullptr && name->isString() ? " " + *name->asString() : ""));
  }
  return result;
}

// Queued 1, then from the thread a task that pushes 2 and queues 4, then 3; so 4 comes after 3,
// and 4's stop makes run return before 99.
TEST(MainRunLoop, RunsTasksInOrderFromAnyThreadUntilStopped) {
  MainRunLoop loop;
  std::vector<int> ran;
  loop.async([&] { ran.push_back(1); });
  std::thread([&] {
    loop.async([&] {
      ran.push_back(2);
      loop.async([&] {
        ran.push_back(4);
        loop.stop();
        loop.async([&] { ran.push_back(99); });  // after the stop: never runs
      });
    });
    loop.async([&] { ran.push_back(3); });
  }).join();
  loop.run();
  EXPECT_THAT(ran, ElementsAre(1, 2, 3, 4));
  EXPECT_EQ(loop.stoppedBySignal(), 0);
}

TEST(MainRunLoop, ATaskThatThrowsEndsAloneAndIsReported) {
  MainRunLoop loop;
  std::vector<int> ran;
  // The first task throws; run reports it and goes on to the second, which stops the loop.
  loop.async([] { throw std::runtime_error("broken task"); });
  loop.async([&] {
    ran.push_back(1);
    loop.stop();
  });
  ::testing::internal::CaptureStderr();
  loop.run();
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(ran, ElementsAre(1));
  EXPECT_THAT(errors,
              ::testing::HasSubstr("main queue: a task failed and was dropped: broken task"));
}

TEST(HostNotificationCenter, PostsByNameInOrderAndJournalsObservers) {
  testing::ManualClock clock;
  Journal journal(clock);
  HostNotificationCenter center(journal);
  std::vector<std::string> seen;
  int a = 0, b = 0;
  center.addObserver(&a, "n", [&](const platform::AppNotification&) { seen.push_back("a"); });
  center.addObserver(&b, "n", [&](const platform::AppNotification&) {
    seen.push_back("b");
    // Removes every registration of a, the one for "other" too.
    center.removeObserver(&a);  // a handler may change registrations
  });
  center.addObserver(&a, "other", [&](const platform::AppNotification&) { seen.push_back("x"); });
  center.post({"n", {}, std::nullopt});
  center.post({"n", {}, std::nullopt});
  // First post: a, then b, which removes a; second post: only b. Each post made b call
  // removeObserver, so it is journaled twice though the second call finds nothing.
  EXPECT_THAT(seen, ElementsAre("a", "b", "b"));
  EXPECT_THAT(ops(journal, "notificationObservers"),
              ElementsAre("addObserver n", "addObserver n", "addObserver other", "removeObserver",
                          "removeObserver"));
}

TEST(HostNotificationCenter, ARemovedObserverIsNotCalledByTheRestOfAPosting) {
  testing::ManualClock clock;
  Journal journal(clock);
  HostNotificationCenter center(journal);
  int a = 0, b = 0;
  std::vector<std::string> seen;
  center.addObserver(&a, "n", [&](const platform::AppNotification&) {
    seen.push_back("a");
    center.removeObserver(&b);
  });
  center.addObserver(&b, "n", [&](const platform::AppNotification&) { seen.push_back("b"); });
  center.post({"n", {}, std::nullopt});
  // a runs first and removes b; b was already copied into this posting, but its guard is closed,
  // so it is skipped.
  EXPECT_THAT(seen, ElementsAre("a"));
}

// A handler runs with no lock held: it can wait for a posting on another thread. A removal on
// another thread waits for the observer's running handler, so that what the handler uses (its
// plugin) may go once removeObserver returns.
TEST(HostNotificationCenter, HandlersRunUnlockedAndARemovalWaitsForOneRunningElsewhere) {
  testing::ManualClock clock;
  Journal journal(clock);
  HostNotificationCenter center(journal);
  int observer = 0;
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handlerDone{false};
  std::atomic<int> others{0};
  center.addObserver(&observer, "slow", [&](const platform::AppNotification&) {
    // Another thread posts and is answered while this handler is running.
    std::async(std::launch::async, [&] { center.post({"other", {}, std::nullopt}); }).wait();
    entered.set_value();
    released.wait();
    handlerDone = true;
  });
  center.addObserver(&others, "other", [&](const platform::AppNotification&) { ++others; });
  std::thread poster([&] { center.post({"slow", {}, std::nullopt}); });
  entered.get_future().wait();
  // The "other" posting from inside the slow handler reached its observer once.
  EXPECT_EQ(others, 1);

  auto removal = std::async(std::launch::async, [&] { center.removeObserver(&observer); });
  // The removal cannot finish while the handler waits on released; 50 ms without it returning
  // shows that it waits.
  EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  removal.wait();
  // The handler had finished before the removal returned.
  EXPECT_TRUE(handlerDone);
  poster.join();
}

TEST(HostStandardOutput, WritesWholeLinesAndJournalsThemWithoutTheLineFeed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  testing::ManualClock clock;
  Journal journal(clock);
  LineWriter writer(fds[1]);
  HostStandardOutput output(journal, writer);
  output.writeLine("Unrecogizned presentation option: x");
  output.writeLine("");
  ::close(fds[1]);
  std::string text(64, '\0');
  // The write end is closed first, so one read gets what the two writeLine calls wrote.
  text.resize(static_cast<std::size_t>(::read(fds[0], text.data(), text.size())));
  ::close(fds[0]);
  // Each line, the empty one too, gets a line feed in the pipe, while the journal keeps the text
  // without it.
  EXPECT_EQ(text, "Unrecogizned presentation option: x\n\n");
  auto entries = journal.read("stdout");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].op, "line");
  EXPECT_EQ(entries[0].args, (JsObject{{"text", "Unrecogizned presentation option: x"}}));
  EXPECT_EQ(entries[1].args, (JsObject{{"text", ""}}));
}

// An application delegate that records its callbacks and scene connections.
class RecordingDelegate final : public platform::Responder,
                                public platform::ApplicationDelegate,
                                public platform::WindowSceneDelegate {
 public:
  // Logs each lifecycle callback by a short word into a log it does not own.
  explicit RecordingDelegate(std::vector<std::string>& log) : log_(log) {}
  bool didFinishLaunching(platform::Application&, const platform::LaunchOptions*) override {
    log_.push_back("launch");
    return true;
  }
  void willResignActive(platform::Application&) override { log_.push_back("resign"); }
  void didEnterBackground(platform::Application&) override { log_.push_back("background"); }
  void willEnterForeground(platform::Application&) override { log_.push_back("foreground"); }
  void didBecomeActive(platform::Application&) override { log_.push_back("active"); }
  void willTerminate(platform::Application&) override { log_.push_back("terminate"); }
  bool openUrl(platform::Application& app, const std::string& url,
               const platform::OpenUrlOptions& options) override {
    // openUrl and continueUserActivity go to the proxy set after construction, so the proxy's
    // answers and journal are what the tests check.
    return proxy->openUrl(app, url, options);
  }
  bool continueUserActivity(platform::Application& app, const platform::UserActivity& activity,
                            platform::RestorationHandler handler) override {
    return proxy->continueUserActivity(app, activity, std::move(handler));
  }
  void sceneWillConnect(platform::Scene& scene, platform::SceneSession&,
                        const platform::SceneConnectionOptions&) override {
    log_.push_back("scene");
    auto* windowScene = dynamic_cast<platform::WindowScene*>(&scene);
    ASSERT_NE(windowScene, nullptr);
    auto window = uikit->createWindow(*windowScene);
    auto controller = uikit->loadStoryboard("Main")->instantiateInitialViewController();
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    // Holds a reference to each window made.
    windows.push_back(window);
  }

  platform::UIKit* uikit = nullptr;
  platform::AppDelegateProxy* proxy = nullptr;
  std::vector<std::shared_ptr<platform::Window>> windows;

 private:
  std::vector<std::string>& log_;
};

class UIKitStandInTest : public ::testing::Test {
 protected:
  UIKitStandInTest() {
    // Each delegate made gets the fixture's uikit_ and proxy_ before it is returned.
    classes_.registerClass("Recording", [this] {
      auto delegate = std::make_shared<RecordingDelegate>(log_);
      delegate->uikit = &uikit_;
      delegate->proxy = &proxy_;
      return delegate;
    });
    addAppActions(actions_, uikit_, proxy_, center_);
    addJournalActions(actions_, journal_);
  }

  // Runs the application; `whileRunning` runs on the main loop, then the tasks it queued, then
  // the loop stops.
  int runApplication(std::function<void()> whileRunning,
                     const std::string& delegate = "Recording") {
    // whileRunning is copied into the task; the stop is queued from inside it, so it comes after
    // every task whileRunning queued.
    loop_.async([&, whileRunning] {
      whileRunning();
      loop_.async([&] { loop_.stop(); });
    });
    // applicationMain runs the loop and returns the exit status: 0 for a normal run, 1 for an
    // unknown delegate class.
    return uikit_.applicationMain(0, nullptr, std::nullopt, delegate);
  }
  JsObject run(const std::string& action, const JsObject& args = {}) {
    DeviceResult result = actions_.run(action, args);
    EXPECT_TRUE(result.has_value()) << action << ": " << result.error().message;
    // An action that succeeds with no value answers an empty object.
    return result ? result->value_or(JsObject()) : JsObject();
  }
  std::string failure(const std::string& action, const JsObject& args) {
    DeviceResult result = actions_.run(action, args);
    EXPECT_FALSE(result.has_value()) << action;
    return result.error().message;
  }

  testing::ManualClock clock_;
  Journal journal_{clock_};
  MainRunLoop loop_;
  HostNotificationCenter center_{journal_};
  HostClassRegistry classes_;
  HostAppDelegateProxy proxy_{journal_};
  OpenSslRandom random_;
  HostApplication application_{journal_, loop_, center_, random_};
  int viewLoads_ = 0;
  // uikit_ is declared after journal_, loop_, classes_ and application_, which it takes by
  // reference, so those are constructed first; the factory's controller counts its view loads in
  // viewLoads_.
  HostUIKit uikit_{journal_, loop_, classes_, application_, [this] {
                     return std::make_shared<BridgeViewController>([this] { ++viewLoads_; });
                   }};
  DeviceActions actions_;
  std::vector<std::string> log_;
};

TEST_F(UIKitStandInTest, StartsConnectsOneSceneRunsAndTerminates) {
  EXPECT_EQ(runApplication([] {}), 0);
  // With nothing done while running, the delegate sees launch, one scene, activation and
  // termination, and no resign or background.
  EXPECT_THAT(log_, ElementsAre("launch", "scene", "active", "terminate"));
  // The storyboard's initial controller, made by the factory given to uikit_, ran its callback
  // once.
  EXPECT_EQ(viewLoads_, 1);
  EXPECT_THAT(
      ops(journal_, "uikit"),
      ElementsAre("applicationCallback didFinishLaunching", "createWindow", "loadStoryboard Main",
                  "instantiateInitialViewController", "setRootViewController", "makeKeyAndVisible",
                  "applicationCallback didBecomeActive", "applicationCallback willTerminate"));
}

TEST_F(UIKitStandInTest, AnUnknownDelegateClassEndsAtOnceWithAFailure) {
  // "Missing" is not registered: status 1, and no callback runs.
  EXPECT_EQ(uikit_.applicationMain(0, nullptr, std::nullopt, "Missing"), 1);
  EXPECT_TRUE(log_.empty());
}

TEST_F(UIKitStandInTest, OnlyTheMainStoryboardExists) {
  // Any other name gives null.
  EXPECT_EQ(uikit_.loadStoryboard("Other"), nullptr);
  EXPECT_NE(uikit_.loadStoryboard("Main"), nullptr);
}

TEST_F(UIKitStandInTest, OpenUrlReachesTheProxyUnchangedAndAnswersWhatItSays) {
  const JsObject options{{"custom", JsObject{{"k", JsArray{1, "x"}}}}, {"source", "app"}};
  JsObject first, second, activity;
  runApplication([&] {
    first = run("app.openUrl", {{"url", "demo://a"}, {"options", options}});
    run("app.setProxyAnswers", {{"openUrl", false}});
    second = run("app.openUrl", {{"url", "demo://b"}});
    activity = run("app.continueActivity", {{"activityType", "browse"}});
  });
  EXPECT_EQ(first, (JsObject{{"answer", true}}));
  EXPECT_EQ(second, (JsObject{{"answer", false}}));
  EXPECT_EQ(activity, (JsObject{{"answer", true}}));  // a key left out keeps its value
  auto entries = journal_.read("appDelegateProxy");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].args, (JsObject{{"url", "demo://a"}, {"options", options}}));
  // Options left out reach the proxy as an empty object.
  EXPECT_EQ(entries[1].args, (JsObject{{"url", "demo://b"}, {"options", JsObject{}}}));
  EXPECT_EQ(entries[2].args, (JsObject{{"activityType", "browse"}}));
}

TEST_F(UIKitStandInTest, AppActionsCheckTheirArguments) {
  runApplication([&] {
    EXPECT_EQ(failure("app.openUrl", {}), "url must be a string");
    EXPECT_EQ(failure("app.openUrl", {{"url", "x"}, {"options", 1}}), "options must be an object");
    EXPECT_EQ(failure("app.continueActivity", {{"activityType", true}}),
              "activityType must be a string");
    EXPECT_EQ(failure("app.setProxyAnswers", {{"openUrl", false}, {"continueActivity", "no"}}),
              "continueActivity must be a boolean");
    EXPECT_EQ(failure("app.postDeviceToken", {{"hex", "abc"}}),
              "hex must be an even number of hex digits");
    EXPECT_EQ(failure("app.postDeviceToken", {{"hex", "ab"}, {"string", "x"}}),
              "give hex or string, not both");
    EXPECT_EQ(failure("app.postRemoteNotification", {{"userInfo", "x"}}),
              "userInfo must be an object or null");
    EXPECT_EQ(failure("journal.read", {{"component", 1}}), "component must be a string");
  });
  // The failed setProxyAnswers changed nothing.
  EXPECT_EQ(journal_.read("appDelegateProxy").size(), 0u);
  EXPECT_EQ(failure("app.openUrl", {{"url", "x"}}), "the application is not running");
}

TEST_F(UIKitStandInTest, PostsTheDeviceTokenAndRemoteNotifications) {
  std::vector<platform::AppNotification> posted;
  int observer = 0;
  // One observer is registered under both names, so every posting below lands in posted.
  for (auto name : {platform::kRemoteNotificationRegistrationName,
                    platform::kDidReceiveRemoteNotificationName}) {
    center_.addObserver(&observer, std::string(name),
                        [&](const platform::AppNotification& n) { posted.push_back(n); });
  }
  runApplication([&] {
    run("app.postDeviceToken", {{"hex", "00fFa1"}});
    run("app.postDeviceToken", {{"string", "tok"}});
    // No arguments: the notification's object stays empty.
    run("app.postDeviceToken", {});
    run("app.postRemoteNotification", {{"userInfo", JsObject{{"a", 1}}}});
    run("app.postRemoteNotification", {{"userInfo", nullptr}});
  });
  ASSERT_EQ(posted.size(), 5u);
  // Hex digits of either case decode to bytes.
  EXPECT_EQ(std::get<platform::Bytes>(posted[0].object), (platform::Bytes{0x00, 0xff, 0xa1}));
  EXPECT_EQ(std::get<std::string>(posted[1].object), "tok");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(posted[2].object));
  EXPECT_EQ(posted[3].name, platform::kDidReceiveRemoteNotificationName);
  EXPECT_EQ(posted[3].userInfo, (JsObject{{"a", 1}}));
  // A null userInfo posts with none.
  EXPECT_EQ(posted[4].userInfo, std::nullopt);
}

TEST_F(UIKitStandInTest, RegisteringForRemoteNotificationsPostsARandomTokenLater) {
  std::vector<platform::Bytes> tokens;
  int observer = 0;
  center_.addObserver(&observer, std::string(platform::kRemoteNotificationRegistrationName),
                      [&](const platform::AppNotification& n) {
                        tokens.push_back(std::get<platform::Bytes>(n.object));
                      });
  runApplication([&] {
    application_.registerForRemoteNotifications();
    application_.registerForRemoteNotifications();
    // Registration posts the token from a queued task, so tokens arrive after this function
    // returns, before the stop that runApplication queues after it.
    EXPECT_TRUE(tokens.empty());  // not inline
  });
  ASSERT_EQ(tokens.size(), 2u);
  // 32 random bytes, and each registration draws new ones.
  EXPECT_EQ(tokens[0].size(), 32u);
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_THAT(ops(journal_, "application"),
              ElementsAre("registerForRemoteNotifications", "registerForRemoteNotifications"));
}

TEST_F(UIKitStandInTest, BackgroundAndForegroundRunTheirCallbacks) {
  runApplication([&] {
    run("app.enterBackground");
    run("app.enterForeground");
  });
  // Background runs resign then background; foreground runs foreground then active.
  EXPECT_THAT(log_, ElementsAre("launch", "scene", "active", "resign", "background", "foreground",
                                "active", "terminate"));
}

TEST_F(UIKitStandInTest, JournalActionsReadOneComponentAndClear) {
  journal_.append("a", "x", {{"k", 1}});
  journal_.append("b", "y");
  JsObject read = run("journal.read", {{"component", "a"}});
  const JsArray& entries = *read.find("entries")->asArray();
  ASSERT_EQ(entries.size(), 1u);
  const JsObject& entry = *entries[0].asObject();
  EXPECT_EQ(*entry.find("component"), JsValue("a"));
  EXPECT_EQ(*entry.find("op"), JsValue("x"));
  EXPECT_EQ(*entry.find("args"), JsValue(JsObject{{"k", 1}}));
  // The first entry appended has sequence 1.
  EXPECT_EQ(*entry.find("sequence"), JsValue(1));
  run("journal.clear");
  // After clear, reading with no component gives no entries, and the two cleared ones are counted
  // as dropped.
  EXPECT_EQ(run("journal.read"),
            (JsObject{{"entries", JsArray{}}, {"more", false}, {"dropped", 2}}));
}

TEST(HostInfo, NamesOneInstancePerStartWithItsStartTime) {
  DeviceActions actions;
  testing::ManualClock clock;
  OpenSslRandom random;
  // A manual clock and real random bytes.
  const HostInstance made = makeHostInstance(clock, random).value();
  addHostInfoAction(actions, made);
  const DeviceResult first = actions.run("host.info", {});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first.value(), (JsObject{{"instance", made.instance}, {"startedAt", made.startedAt}}));
  // A second call answers the same instance.
  EXPECT_EQ(*actions.run("host.info", {}).value(), *first.value());
  EXPECT_THAT(made.instance, ::testing::MatchesRegex("[0-9a-f]{32}"));
  EXPECT_THAT(made.startedAt,
              ::testing::MatchesRegex("20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:"
                                      "[0-6][0-9]\\.[0-9]{3}Z"));
  // startedAt is the manual clock's time, not the wall clock's.
  EXPECT_EQ(made.startedAt, "2026-01-01T00:00:00.000Z") << "the clock's time";
  // Another call draws new bytes, so another instance.
  EXPECT_NE(makeHostInstance(clock, random).value().instance, made.instance);

  // Without random bytes there is no instance, and host.info says why.
  DeviceActions without;
  // A random source whose fill always fails.
  testing::FunctionRandom none(
      [](std::span<std::uint8_t>) -> Result<> { return fail("no entropy"); });
  addHostInfoAction(without, makeHostInstance(clock, none));
  const DeviceResult refused = without.run("host.info", {});
  ASSERT_FALSE(refused.has_value());
  // The error made at start is what host.info answers.
  EXPECT_EQ(refused.error().message, "no host instance id could be made: no entropy");
}

}  // namespace
}  // namespace host
