// The app's lifecycle on a phone that runs on: terminate, launch, a cold start from a tapped
// notification, a push while the app is not running, and a reinstall, over one stdio connection
// that carries on across the runs.
#include <gtest/gtest.h>

#include <string>

#include "e2e/app_process.h"
#include "host/testing/scratch_folder.h"

namespace e2e {
namespace {

constexpr std::string_view kAnalytics = "FirebaseAnalytics";
constexpr std::string_view kMessaging = "FirebaseMessaging";

class LifecycleTest : public ::testing::Test {
 protected:
  json::value data(std::string_view action, json::object args = {}) {
    auto result = app_.device(action, std::move(args));
    if (!result || result->at("ok") != true) {
      ADD_FAILURE() << action << ": " << (result ? json::serialize(*result) : "no answer");
      return nullptr;
    }
    const json::value* data = result->if_contains("data");
    return data != nullptr ? *data : json::value();
  }
  void expectState(std::string_view state) {
    auto notice = app_.waitForType("app");
    ASSERT_TRUE(notice) << app_.errorOutput();
    EXPECT_EQ(notice->at("state"), json::string(state));
  }
  void terminate() {
    data("app.terminate");
    expectState("terminated");
  }
  void launch(json::object args = {}) {
    data("app.launch", std::move(args));
    expectState("running");
  }
  std::string instanceId() {
    auto answer = app_.call(kAnalytics, "getAppInstanceId");
    if (!answer || answer->at("type") != "resolve") return "no id";
    return std::string(answer->at("data").at("appInstanceId").as_string());
  }
  json::object push(std::string id) {
    auto answer = app_.call(kMessaging, "getToken");
    if (!answer || answer->at("type") != "resolve") return {};
    std::string token(answer->at("data").at("token").as_string());
    return {{"message", {{"token", token}, {"notification", {{"title", id}}}}}};
  }

  host::testing::ScratchFolder folder_;
  AppProcess app_{{.env = {{"APP_HOST_STATE", folder_.file("state.db")}}}};
};

TEST_F(LifecycleTest, TerminateAnswersWhatIsPendingAndTheNextLaunchStartsFromWhatWasKept) {
  const std::string id = instanceId();
  // A permission request stays pending while the prompt is up; a listener is a kept call.
  data("notifications.setPrompting", {{"enabled", true}});
  const std::string pending = app_.nextId();
  app_.send({{"type", "call"},
             {"id", pending},
             {"plugin", kMessaging},
             {"method", "requestPermissions"},
             {"options", json::object()}});
  const std::string listener = app_.nextId();
  app_.send({{"type", "call"},
             {"id", listener},
             {"plugin", kMessaging},
             {"method", "addListener"},
             {"options", {{"eventName", "tokenReceived"}}}});
  data("notifications.pendingPrompts");  // both calls have reached their plugin by now

  terminate();
  // The prompt goes with the app: the request is refused, once.
  auto answer = app_.waitForId(pending);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("type"), "reject") << json::serialize(*answer);
  EXPECT_FALSE(app_.waitForId(pending, std::chrono::milliseconds(100)));
  // The listener ends with the app's web layer, without a message: the page registers it again.
  EXPECT_FALSE(app_.waitForId(listener, std::chrono::milliseconds(200)));

  // Not running: calls get an error, the phone's own actions work, the app's answer that they
  // cannot.
  answer = app_.call(kAnalytics, "logEvent", {{"name", "late"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("code"), "APP_NOT_RUNNING");
  EXPECT_EQ(answer->at("message"), "the app is not running");
  EXPECT_FALSE(data("messaging.state").is_null());
  for (std::string_view action : {"app.terminate", "app.openUrl"}) {
    auto result = app_.device(action, {{"url", "myapp://x"}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->at("ok"), false) << action;
  }

  launch({{"url", "myapp://product/42"}});
  EXPECT_EQ(instanceId(), id);
  bool opened = false;
  for (const auto& entry : app_.journal("appDelegateProxy")) {
    opened = opened || entry.at("args").at("url") == "myapp://product/42";
  }
  EXPECT_TRUE(opened) << "the launch URL reaches the app";
  auto again = app_.device("app.launch");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at("ok"), false) << "the app is already running";
}

TEST_F(LifecycleTest, ATapOnAPushThatCameWhileNotRunningLaunchesTheAppAndReachesTheFirstListener) {
  const json::object message = push("p1");
  terminate();
  const json::value sent = data("messaging.send", message);
  const json::array delivered = data("notifications.delivered").at("notifications").as_array();
  ASSERT_EQ(delivered.size(), 1u) << "the push waits in the notification centre";
  EXPECT_EQ(sent.at("flags"), 0) << "no will-present while the app is not running";
  EXPECT_EQ(delivered[0].at("id"), sent.at("id"));

  const json::value handled =
      data("notifications.respond", {{"notification", delivered[0]}, {"action", "default"}});
  EXPECT_EQ(handled.at("handled"), true);
  expectState("running");

  const std::string first = app_.nextId();
  const std::string second = app_.nextId();
  for (const std::string& id : {first, second}) {
    app_.send({{"type", "call"},
               {"id", id},
               {"plugin", kMessaging},
               {"method", "addListener"},
               {"options", {{"eventName", "notificationActionPerformed"}}}});
  }
  auto event = app_.waitFor([&](const json::object& m) { return m.at("type") == "event"; });
  ASSERT_TRUE(event) << app_.errorOutput();
  EXPECT_EQ(event->at("id"), json::string(first));
  EXPECT_EQ(event->at("data").at("notification").at("id"), sent.at("id"));
  data("messaging.state");  // a round trip after the listeners
  for (const auto& message : app_.untaken()) {
    EXPECT_NE(message.at("type"), "event") << json::serialize(message);
  }
}

TEST_F(LifecycleTest, ATapRightBehindTerminateWaitsForTheStopThenRelaunchesTheAppOnce) {
  const json::object notification{{"id", "tap"}, {"title", "t"}};
  // The tap is sent without waiting for the terminate's answer, so that it lands while the app is
  // stopping; a few rounds catch a window that a single one may miss.
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string stop = app_.nextId();
    const std::string tap = app_.nextId();
    app_.send({{"type", "device"}, {"id", stop}, {"action", "app.terminate"}, {"args", {}}});
    app_.send({{"type", "device"},
               {"id", tap},
               {"action", "notifications.respond"},
               {"args", {{"notification", notification}, {"action", "default"}}}});
    // The terminate answers once the app has gone: after its notice.
    auto first = app_.waitFor([&](const json::object& m) {
      return m.at("type") == "app" || (m.contains("id") && m.at("id") == json::string(stop));
    });
    ASSERT_TRUE(first) << app_.errorOutput();
    const bool noticeFirst = first->at("type") == "app";
    EXPECT_TRUE(noticeFirst) << "answered before the notice: " << json::serialize(*first);
    if (noticeFirst) {
      EXPECT_EQ(first->at("state"), "terminated");
    } else {
      ASSERT_NO_FATAL_FAILURE(expectState("terminated"));
    }
    auto stopped = noticeFirst ? app_.waitForId(stop) : first;
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->at("ok"), true) << json::serialize(*stopped);
    auto tapped = app_.waitForId(tap);
    ASSERT_TRUE(tapped) << "the tap is answered";
    EXPECT_EQ(tapped->at("data").at("handled"), true) << json::serialize(*tapped);
    ASSERT_NO_FATAL_FAILURE(expectState("running"));

    const std::string heard = app_.nextId();
    const std::string late = app_.nextId();
    for (const std::string& id : {heard, late}) {
      app_.send({{"type", "call"},
                 {"id", id},
                 {"plugin", kMessaging},
                 {"method", "addListener"},
                 {"options", {{"eventName", "notificationActionPerformed"}}}});
    }
    auto event = app_.waitFor([](const json::object& m) { return m.at("type") == "event"; });
    ASSERT_TRUE(event) << "the first listener hears the tap";
    EXPECT_EQ(event->at("id"), json::string(heard));
    EXPECT_EQ(event->at("data").at("notification").at("id"), "tap");
    data("messaging.state");  // a round trip after the listeners
    for (const auto& message : app_.untaken()) {
      ASSERT_NE(message.at("type"), "event") << "heard twice: " << json::serialize(message);
    }
  }
}

TEST_F(LifecycleTest, AReinstallForgetsWhatTheAppAndThePhoneKeptForIt) {
  const std::string id = instanceId();
  data("messaging.send", push("p1"));
  data("notifications.setAuthorizationStatus", {{"status", 2}});
  // Deleting the running app ends it first.
  data("app.reinstall");
  expectState("terminated");
  EXPECT_TRUE(data("notifications.delivered").at("notifications").as_array().empty());
  launch();
  EXPECT_NE(instanceId(), id);
  auto status = app_.call(kMessaging, "checkPermissions");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("data").at("receive"), "prompt");
}

}  // namespace
}  // namespace e2e
