// Events that must not be lost: a notification tap that comes before the web content listens,
// events sent while no web layer is connected, and a long burst of events to a listener.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/in_process_app.h"

namespace e2e {
namespace {

using platform::JsObject;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kMessaging[] = "FirebaseMessaging";

platform::NotificationResponse tap(const std::string& identifier) {
  platform::Notification notification;
  notification.request.identifier = identifier;
  notification.request.content.title = "Hello";
  return {notification, std::string(platform::kDefaultActionIdentifier), std::nullopt};
}

// The notification ids of the "notificationActionPerformed" events sent to `listener`.
std::vector<std::string> tappedIds(const std::vector<Sent>& sent, const std::string& listener) {
  std::vector<std::string> ids;
  for (const Sent& message : sent) {
    if (message.type != "event" || message.id != listener) continue;
    const platform::JsValue* data = message.message.find("data");
    const platform::JsValue* notification =
        data != nullptr && data->isObject() ? data->asObject()->find("notification") : nullptr;
    const platform::JsValue* id = notification != nullptr && notification->isObject()
                                      ? notification->asObject()->find("id")
                                      : nullptr;
    ids.push_back(id != nullptr && id->isString() ? *id->asString() : "?");
  }
  return ids;
}

// The tokens of the "tokenReceived" events sent to `listener`, in order.
std::vector<std::string> tokens(const std::vector<Sent>& sent, const std::string& listener) {
  std::vector<std::string> out;
  for (const Sent& message : sent) {
    if (message.type == "event" && message.id == listener) {
      out.push_back(message.dataText("token").value_or("?"));
    }
  }
  return out;
}

class DataLossTest : public ::testing::Test {
 protected:
  DataLossTest() { app_.open(1); }

  void listen(host::ConnectionId connection, const std::string& id, const std::string& event) {
    app_.call(connection, id, kMessaging, "addListener", {{"eventName", event}});
  }

  InProcessApp app_;
};

TEST_F(DataLossTest, TapBeforeAnyListenerReachesTheFirstListenerExactlyOnce) {
  ASSERT_TRUE(app_.messaging().notifications.respond(tap("n1")));
  app_.settle();
  EXPECT_THAT(app_.take(1), IsEmpty());

  listen(1, "first", "notificationActionPerformed");
  listen(1, "second", "notificationActionPerformed");
  app_.settle();
  const std::vector<Sent> sent = app_.take(1);
  EXPECT_THAT(tappedIds(sent, "first"), ElementsAre("n1"));
  EXPECT_THAT(tappedIds(sent, "second"), IsEmpty());

  // Once consumed, it is not handed out again; a later tap reaches every listener once.
  ASSERT_TRUE(app_.messaging().notifications.respond(tap("n2")));
  listen(1, "third", "notificationActionPerformed");
  app_.settle();
  const std::vector<Sent> later = app_.take(1);
  EXPECT_THAT(tappedIds(later, "first"), ElementsAre("n2"));
  EXPECT_THAT(tappedIds(later, "second"), ElementsAre("n2"));
  EXPECT_THAT(tappedIds(later, "third"), IsEmpty());
}

TEST_F(DataLossTest, EventsSentWhileDisconnectedReachTheNextWebLayerInOrder) {
  listen(1, "old", "tokenReceived");
  app_.settle();
  app_.close(1);

  for (const char* token : {"t1", "t2", "t3"}) app_.messaging().messaging.refreshToken(token);
  ASSERT_TRUE(app_.messaging().notifications.respond(tap("away")));
  app_.settle();
  EXPECT_THAT(app_.take(1), IsEmpty());

  app_.open(2);
  listen(2, "token", "tokenReceived");
  listen(2, "tap", "notificationActionPerformed");
  app_.settle();
  const std::vector<Sent> sent = app_.take(2);
  EXPECT_THAT(tokens(sent, "token"), ElementsAre("t1", "t2", "t3"));
  EXPECT_THAT(tappedIds(sent, "tap"), ElementsAre("away"));
  EXPECT_THAT(app_.take(1), IsEmpty());
}

TEST_F(DataLossTest, EventsHeldWhenAWebLayerIsReplacedReachItsSuccessor) {
  app_.messaging().messaging.refreshToken("before");
  app_.settle();
  app_.open(2);  // takes over without connection 1 closing first
  app_.messaging().messaging.refreshToken("between");
  app_.settle();
  listen(2, "token", "tokenReceived");
  app_.settle();
  EXPECT_THAT(tokens(app_.take(2), "token"), ElementsAre("before", "between"));
}

// A config-update listener belongs to the web layer that added it: when that web layer goes, its
// registration at the service goes too, instead of answering into the void for the rest of the
// run, and the next web layer's listener gets the updates.
TEST_F(DataLossTest, ConfigUpdateListenersOfAWebLayerThatWentAwayAreRemovedAtTheService) {
  const auto listeners = [this] {
    const JsObject state = app_.remoteConfig().state();
    const platform::JsValue* count = state.find("listeners");
    return count != nullptr && count->isNumber() ? *count->asNumber() : -1;
  };
  app_.call(1, "old", "FirebaseRemoteConfig", "addConfigUpdateListener", {});
  app_.settle();
  EXPECT_EQ(listeners(), 1);

  app_.close(1);
  app_.open(2);
  app_.call(2, "new", "FirebaseRemoteConfig", "addConfigUpdateListener", {});
  app_.settle();
  EXPECT_EQ(listeners(), 1);

  app_.remoteConfig().pushUpdate({"greeting"});
  app_.settle();
  std::vector<std::string> answered;
  for (const Sent& message : app_.take(2))
    answered.push_back(message.type + " " + message.id.value_or(""));
  EXPECT_THAT(answered, ElementsAre("resolve new"));
  EXPECT_THAT(app_.take(1), IsEmpty());
}

// A burst from the service's worker thread: every event arrives, in the order sent, when the
// listener was there first; one that registers after the burst receives the newest events the
// bridge held for it, complete and in order.
class BurstTest : public DataLossTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BurstTest, TenThousandEventsArriveCompleteAndInOrder) {
  constexpr int kEvents = 10000;
  const bool listenerFirst = GetParam();
  if (listenerFirst) {
    listen(1, "token", "tokenReceived");
    app_.settle();
  }
  for (int i = 0; i < kEvents; ++i) app_.messaging().messaging.refreshToken(std::to_string(i));
  app_.settle();
  if (!listenerFirst) {
    listen(1, "token", "tokenReceived");
    app_.settle();
  }
  const std::vector<std::string> received = tokens(app_.take(1), "token");
  const int expected =
      listenerFirst ? kEvents : static_cast<int>(host::BridgeRuntime::Bounds{}.heldEventsPerName);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(expected));
  for (int i = 0; i < expected; ++i) {
    ASSERT_EQ(received[i], std::to_string(kEvents - expected + i)) << "event " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(ListenerPresent, BurstTest, ::testing::Values(true));
INSTANTIATE_TEST_SUITE_P(ListenerAfterwards, BurstTest, ::testing::Values(false));

}  // namespace
}  // namespace e2e
