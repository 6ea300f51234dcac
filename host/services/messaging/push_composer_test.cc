/*
 * Drives PushComposer through its "messaging.send" and "messaging.failNextSend" actions against a
 * real MessagingService and UserNotificationCenter and a fake application-wide notification
 * centre. The fixture routes presentation to a recorder that answers configurable flags, records
 * "didReceiveRemoteNotification" postings and gives the device the token "device-token". Each test
 * sends messages and checks what was presented, what entered the delivered list, what was posted
 * and what the action answered. Foreground state and message ids come from fixture fields, so
 * tests can switch to the background and predict ids.
 */
#include "host/services/messaging/push_composer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/testing/manual_clock.h"
#include "platform/testing/fake_foundation.h"

namespace host::services::messaging {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// Delivery: a router that records and answers flags, and an application-wide notification centre
// that records "didReceiveRemoteNotification" postings.
class PushComposerTest : public ::testing::Test {
 protected:
  PushComposerTest() {
    // The presentation handler records each notification and answers flags_, read at call time so
    // a test can change it between sends; the response handler answers false.
    notifications_.setRouting(
        {[this](const platform::Notification& n) -> std::optional<platform::PresentationOptions> {
           presented_.push_back(n);
           return flags_;
         },
         [](const platform::NotificationResponse&) { return false; }});
    appNotifications_.addObserver(this, "didReceiveRemoteNotification",
                                  [this](const platform::AppNotification& n) {
                                    // A posting without userInfo is recorded as an empty object.
                                    posted_.push_back(n.userInfo.value_or(JsObject{}));
                                  });
    composer_.registerActions(actions_);
    // From here on the device holds "device-token", so messages addressed to it pass the push
    // service's token check.
    messaging_.refreshToken("device-token");
  }

  DeviceResult send(JsObject message) {
    return actions_.run("messaging.send", {{"message", std::move(message)}});
  }

  // Adds a title and a body to any target, which makes the message visible.
  static JsObject visible(JsObject target) {
    target.set("notification", JsObject{{"title", "Hello"}, {"body", "World"}});
    return target;
  }

  testing::ManualClock clock_;
  Journal journal_{clock_};
  DeviceActions actions_;
  OpenSslRandom random_;
  MessagingService messaging_{journal_, random_};
  UserNotificationCenter notifications_{journal_};
  platform::testing::FakeNotificationCenter appNotifications_;
  bool foreground_ = true;
  int ids_ = 0;
  // Declared after every member it refers to, so they exist when it is constructed. Message ids
  // count up: the first send gets "0:1%1", the second "0:1%2".
  PushComposer composer_{messaging_, notifications_, appNotifications_,
                         [this] { return foreground_; },
                         [this] { return "0:1%" + std::to_string(++ids_); }};
  // Options the presentation handler answers; 7 leads to the notification being listed and 0 does
  // not, as the first test shows.
  platform::PresentationOptions flags_ = 7;
  std::vector<platform::Notification> presented_;
  std::vector<JsObject> posted_;
};

TEST_F(PushComposerTest, InTheForegroundItIsPresentedAndListedWhenShown) {
  const auto result = send(visible({{"token", "device-token"}}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(presented_.size(), 1u);
  EXPECT_EQ(presented_[0].request.content.title, "Hello");
  const std::string id = presented_[0].request.identifier;
  EXPECT_EQ(
      result.value(),
      (JsObject{
          {"id", id}, {"delivered", true}, {"flags", 7}, {"listed", true}, {"posted", false}}));
  ASSERT_EQ(notifications_.delivered().size(), 1u);

  // With flags 0 the second send is still presented but not listed, so the delivered list stays at
  // one entry.
  flags_ = 0;
  EXPECT_EQ(*send(visible({{"token", "device-token"}})).value()->find("listed"), JsValue(false));
  EXPECT_EQ(notifications_.delivered().size(), 1u);
  EXPECT_TRUE(posted_.empty());
}

TEST_F(PushComposerTest, InTheBackgroundItGoesToTheDeliveredList) {
  foreground_ = false;
  const auto result = send(visible({{"token", "device-token"}}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(presented_.empty());
  // "flags" appears only when the notification was presented.
  EXPECT_FALSE(result.value()->contains("flags"));
  EXPECT_EQ(*result.value()->find("listed"), JsValue(true));
  EXPECT_EQ(notifications_.delivered().size(), 1u);
}

TEST_F(PushComposerTest, ContentAvailableIsAlsoPostedToTheApplication) {
  JsObject message = visible({{"token", "device-token"}});
  message.set("apns", JsObject{{"payload", JsObject{{"aps", JsObject{{"content-available", 1}}}}}});
  message.set("data", JsObject{{"k", "v"}});
  const auto result = send(message);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(presented_.size(), 1u);
  ASSERT_EQ(posted_.size(), 1u);
  // The posted payload equals the userInfo of the presented notification, data key "k" included.
  EXPECT_EQ(posted_[0], presented_[0].request.content.userInfo);
  EXPECT_EQ(*posted_[0].find("k"), JsValue("v"));

  presented_.clear();
  // A message with only content-available is not presented, yet it is posted and answered with
  // "posted": true.
  const auto silent = send(
      {{"token", "device-token"},
       {"apns", JsObject{{"payload", JsObject{{"aps", JsObject{{"content-available", 1}}}}}}}});
  EXPECT_TRUE(presented_.empty()) << "a silent push is not presented";
  EXPECT_EQ(posted_.size(), 2u);
  EXPECT_EQ(*silent.value()->find("posted"), JsValue(true));
}

TEST_F(PushComposerTest, ReachesTheDeviceOnlyThroughItsTokenOrItsTopics) {
  auto result = send(visible({{"token", "someone-else"}}));
  ASSERT_FALSE(result.has_value()) << "a token this device does not hold is unregistered";
  result = send(visible({{"topic", "news"}}));
  // A topic send is accepted even when the device is not subscribed, but it does not reach the
  // device.
  EXPECT_EQ(*result.value()->find("delivered"), JsValue(false));
  EXPECT_TRUE(presented_.empty());

  // After the device subscribes to "news" and messaging_.drain() runs, the same topic send is
  // delivered and presented.
  messaging_.subscribe("news", [](auto) {});
  messaging_.drain();
  result = send(visible({{"topic", "news"}}));
  EXPECT_EQ(*result.value()->find("delivered"), JsValue(true));
  EXPECT_EQ(presented_.size(), 1u);
}

TEST_F(PushComposerTest, AMalformedMessageDeliversNothing) {
  JsObject message = visible({{"token", "device-token"}});
  // The number 3 is not text, so the whole message is refused before any delivery, even though
  // content-available is set.
  message.set("data", JsObject{{"count", 3}});
  message.set("apns", JsObject{{"payload", JsObject{{"aps", JsObject{{"content-available", 1}}}}}});
  const auto result = send(message);
  EXPECT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find(R"(message.data["count"])"), std::string::npos)
      << result.error().message;
  // A missing "message" argument fails as well.
  EXPECT_FALSE(actions_.run("messaging.send", {}).has_value());
  EXPECT_TRUE(presented_.empty());
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(notifications_.delivered().empty());
}

TEST_F(PushComposerTest, RefusesAsTheSendApiDoesAndNamesTheField) {
  // Each case pairs a refused message with text its error must contain: no target, two targets, a
  // topic with a space, a non-text title, the reserved data keys "gcm.message_id" and "from", a
  // negative badge, and a 5000-character body whose error mentions "4,096".
  const std::pair<JsObject, std::string> cases[] = {
      {{{"data", JsObject{}}}, "message"},
      {{{"token", "device-token"}, {"topic", "n"}}, "message"},
      {{{"topic", "a b"}}, "message.topic"},
      {{{"token", "device-token"}, {"notification", JsObject{{"title", 1}}}},
       "message.notification.title"},
      {{{"token", "device-token"}, {"data", JsObject{{"gcm.message_id", "fake"}}}},
       R"(message.data["gcm.message_id"])"},
      {{{"token", "device-token"}, {"data", JsObject{{"from", "x"}}}}, R"(message.data["from"])"},
      {{{"token", "device-token"},
        {"apns", JsObject{{"payload", JsObject{{"aps", JsObject{{"badge", -1}}}}}}}},
       R"(message.apns.payload["aps"]["badge"])"},
      {{{"token", "device-token"}, {"notification", JsObject{{"body", std::string(5000, 'b')}}}},
       "4,096"},
  };
  for (const auto& [message, named] : cases) {
    const DeviceResult result = send(message);
    EXPECT_FALSE(result.has_value());
    EXPECT_NE(result.error().message.find(named), std::string::npos) << result.error().message;
  }
  EXPECT_TRUE(presented_.empty());
}

TEST_F(PushComposerTest, ShowsWhatTheApnsPayloadSaysAndCarriesTheMessageId) {
  const DeviceResult result = send(
      {{"token", "device-token"},
       {"notification", JsObject{{"title", "General"}, {"body", "General body"}}},
       {"data", JsObject{{"story", "42"}}},
       {"apns",
        JsObject{{"payload", JsObject{{"aps", JsObject{{"alert", JsObject{{"title", "Apple"},
                                                                          {"subtitle", "Sub"}}},
                                                       {"category", "reply"}}},
                                      {"custom", "from payload"}}}}}});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(presented_.size(), 1u);
  const platform::NotificationContent& content = presented_[0].request.content;
  // The request identifier is the first generated message id, which also goes into userInfo as
  // "gcm.message_id".
  EXPECT_EQ(presented_[0].request.identifier, "0:1%1");
  // The APNs alert's title and subtitle win over the general notification. The body comes from the
  // notification because the alert gives none, the category comes from aps, and userInfo merges
  // the data with the custom payload keys.
  EXPECT_EQ(content.title, "Apple");
  EXPECT_EQ(content.subtitle, "Sub");
  EXPECT_EQ(content.body, "General body");
  EXPECT_EQ(content.categoryIdentifier, "reply");
  EXPECT_EQ(*content.userInfo.find("gcm.message_id"), JsValue("0:1%1"));
  EXPECT_EQ(*content.userInfo.find("story"), JsValue("42"));
  EXPECT_EQ(*content.userInfo.find("custom"), JsValue("from payload"));
}

TEST_F(PushComposerTest, ALocalizedAlertShowsItsKeyWithTheArguments) {
  const DeviceResult result = send(
      {{"token", "device-token"},
       {"apns", JsObject{{"payload",
                          JsObject{{"aps", JsObject{{"alert",
                                                     JsObject{{"loc-key", "GAME %@ BY %@"},
                                                              {"loc-args", JsArray{"Go", "Ann"}},
                                                              {"title-loc-key", "INVITE"}}}}}}}}}});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  ASSERT_EQ(presented_.size(), 1u);
  // The title-loc-key is shown as the title unchanged, and each "%@" of loc-key is replaced in
  // order by the loc-args.
  EXPECT_EQ(presented_[0].request.content.title, "INVITE");
  EXPECT_EQ(presented_[0].request.content.body, "GAME Go BY Ann");
}

TEST_F(PushComposerTest, ValidatingDeliversNothingAndPlannedFaultsFailTheNextSend) {
  EXPECT_TRUE(actions_
                  .run("messaging.send",
                       {{"message", visible({{"token", "device-token"}})}, {"validateOnly", true}})
                  .has_value());
  EXPECT_TRUE(presented_.empty());

  // UNREGISTERED is not a fault that can be planned, so the action fails. UNAVAILABLE is queued
  // and fails exactly the next send, and the send after it is presented.
  EXPECT_FALSE(actions_.run("messaging.failNextSend", {{"code", "UNREGISTERED"}}).has_value());
  ASSERT_TRUE(actions_.run("messaging.failNextSend", {{"code", "UNAVAILABLE"}}).has_value());
  const DeviceResult failed = send(visible({{"token", "device-token"}}));
  EXPECT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().message.find("UNAVAILABLE"), std::string::npos)
      << failed.error().message;
  EXPECT_TRUE(send(visible({{"token", "device-token"}})).has_value());
  EXPECT_EQ(presented_.size(), 1u);
}

}  // namespace
}  // namespace host::services::messaging
