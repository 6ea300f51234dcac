#include "host/services/messaging/push_composer.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "platform/testing/fake_foundation.h"

namespace host {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

struct FaultCase {
  const char* name;
  JsValue message;
  const char* named;  // text the error must contain
};

class ComposeFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ComposeFaultTest, NamesTheField) {
  Result<ComposedPush> push = composePush({{"message", GetParam().message}}, "id");
  ASSERT_FALSE(push);
  EXPECT_NE(push.error().message.find(GetParam().named), std::string::npos) << push.error().message;
}

JsObject toDevice(JsObject fields) {
  JsObject message{{"token", "t"}};
  for (const auto& [key, value] : fields) message.set(key, value);
  return message;
}
JsObject withAps(JsObject aps) {
  return toDevice({{"apns", JsObject{{"payload", JsObject{{"aps", std::move(aps)}}}}}});
}
// The action's args around `message`.
JsObject message(JsObject message) { return {{"message", std::move(message)}}; }

INSTANTIATE_TEST_SUITE_P(
    Messages, ComposeFaultTest,
    ::testing::Values(
        FaultCase{"NotAnObject", JsValue("hello"), "message must be an object"},
        FaultCase{"NoTarget", JsObject{{"data", JsObject{}}}, "exactly one"},
        FaultCase{"TwoTargets", JsObject{{"token", "t"}, {"topic", "n"}}, "exactly one"},
        FaultCase{"Condition", JsObject{{"condition", "'a' in topics"}}, "message.condition"},
        FaultCase{"TokenNotText", JsObject{{"token", 5}}, "message.token"},
        FaultCase{"EmptyToken", JsObject{{"token", ""}}, "message.token"},
        FaultCase{"BadTopic", JsObject{{"topic", "a b"}}, "message.topic"},
        FaultCase{"NotificationNotObject", toDevice({{"notification", "x"}}),
                  "message.notification must be an object"},
        FaultCase{"TitleNotText", toDevice({{"notification", JsObject{{"title", 1}}}}),
                  "message.notification.title"},
        FaultCase{"DataValueNotText", toDevice({{"data", JsObject{{"k", 1}}}}), "message.data.k"},
        FaultCase{"DataClashesWithAps", toDevice({{"data", JsObject{{"aps", "x"}}}}),
                  "message.data.aps"},
        FaultCase{"PayloadNotObject", toDevice({{"apns", JsObject{{"payload", "x"}}}}),
                  "message.apns.payload must be an object"},
        FaultCase{"AlertNumber", withAps({{"alert", 3}}), "message.apns.payload.aps.alert"},
        FaultCase{"AlertTitleNumber", withAps({{"alert", JsObject{{"title", 3}}}}),
                  "message.apns.payload.aps.alert.title"},
        FaultCase{"NegativeBadge", withAps({{"badge", -1}}), "aps.badge"},
        FaultCase{"FractionalBadge", withAps({{"badge", 1.5}}), "aps.badge"},
        FaultCase{"SoundNumber", withAps({{"sound", 3}}), "aps.sound"},
        FaultCase{"CategoryNumber", withAps({{"category", 3}}), "aps.category"},
        FaultCase{"ContentAvailableText", withAps({{"content-available", "1"}}),
                  "aps.content-available"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ComposePushTest, MergesTheNotificationIntoTheApnsPayloadBesideTheData) {
  const auto push = composePush(
      message(JsObject{
          {"topic", "/topics/news"},
          {"notification", JsObject{{"title", "General"}, {"body", "General body"}}},
          {"data", JsObject{{"story", "42"}, {"custom", "from data"}}},
          {"apns", JsObject{{"payload",
                             JsObject{{"aps", JsObject{{"alert", JsObject{{"title", "Apple title"},
                                                                          {"subtitle", "Sub"}}},
                                                       {"badge", 2},
                                                       {"category", "reply"}}},
                                      {"custom", "from payload"},
                                      {"extra", JsObject{{"n", 1}}}}}}}}),
      "ID-1");
  ASSERT_TRUE(push) << push.error().message;
  EXPECT_EQ(push->topic, "news");
  EXPECT_FALSE(push->token);
  const auto& request = push->notification.request;
  EXPECT_EQ(request.identifier, "ID-1");
  EXPECT_EQ(request.content.title, "Apple title") << "the APNs alert wins over the general one";
  EXPECT_EQ(request.content.subtitle, "Sub");
  EXPECT_EQ(request.content.body, "General body");
  EXPECT_EQ(request.content.categoryIdentifier, "reply");
  EXPECT_TRUE(push->visible);
  EXPECT_FALSE(push->contentAvailable);
  const JsObject expectedAps{
      {"alert", JsObject{{"title", "Apple title"}, {"subtitle", "Sub"}, {"body", "General body"}}},
      {"badge", 2},
      {"category", "reply"}};
  EXPECT_EQ(request.content.userInfo, (JsObject{{"aps", expectedAps},
                                                {"custom", "from data"},
                                                {"extra", JsObject{{"n", 1}}},
                                                {"story", "42"}}));
  std::vector<std::string> keys;
  for (const auto& entry : request.content.userInfo) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"aps", "custom", "extra", "story"}));
}

TEST(ComposePushTest, AStringAlertIsTheBodyAndSilentPushesShowNothing) {
  auto push = composePush(
      message(JsObject{
          {"token", "t"},
          {"notification", JsObject{{"title", "T"}}},
          {"apns", JsObject{{"payload", JsObject{{"aps", JsObject{{"alert", "Text"}}}}}}}}),
      "a");
  ASSERT_TRUE(push) << push.error().message;
  EXPECT_EQ(push->notification.request.content.title, "T");
  EXPECT_EQ(push->notification.request.content.body, "Text");

  push = composePush(message(withAps({{"content-available", 1}})), "b");
  ASSERT_TRUE(push) << push.error().message;
  EXPECT_FALSE(push->visible);
  EXPECT_TRUE(push->contentAvailable);
  EXPECT_EQ(push->notification.request.content.userInfo,
            (JsObject{{"aps", JsObject{{"content-available", 1}}}}));
}

// Delivery: a router that records and answers flags, and an application-wide notification centre
// that records "didReceiveRemoteNotification" postings.
class PushComposerTest : public ::testing::Test {
 protected:
  PushComposerTest() {
    notifications_.setRouting(
        {[this](const platform::Notification& n) -> std::optional<platform::PresentationOptions> {
           presented_.push_back(n);
           return flags_;
         },
         [](const platform::NotificationResponse&) { return false; }});
    appNotifications_.addObserver(this, "didReceiveRemoteNotification",
                                  [this](const platform::AppNotification& n) {
                                    posted_.push_back(n.userInfo.value_or(JsObject{}));
                                  });
    composer_.registerActions(actions_);
    messaging_.refreshToken("device-token");
  }

  DeviceResult send(JsObject message) {
    return actions_.run("messaging.send", {{"message", std::move(message)}});
  }

  static JsObject visible(JsObject target) {
    target.set("notification", JsObject{{"title", "Hello"}, {"body", "World"}});
    return target;
  }

  Journal journal_;
  DeviceActions actions_;
  EmulatedMessagingService messaging_{journal_};
  EmulatedNotificationCenter notifications_{journal_};
  platform::testing::FakeNotificationCenter appNotifications_;
  bool foreground_ = true;
  PushComposer composer_{messaging_, notifications_, appNotifications_,
                         [this] { return foreground_; }};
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
  EXPECT_EQ(posted_[0], presented_[0].request.content.userInfo);
  EXPECT_EQ(*posted_[0].find("k"), JsValue("v"));

  presented_.clear();
  const auto silent = send(
      {{"token", "device-token"},
       {"apns", JsObject{{"payload", JsObject{{"aps", JsObject{{"content-available", 1}}}}}}}});
  EXPECT_TRUE(presented_.empty()) << "a silent push is not presented";
  EXPECT_EQ(posted_.size(), 2u);
  EXPECT_EQ(*silent.value()->find("posted"), JsValue(true));
}

TEST_F(PushComposerTest, ReachesTheDeviceOnlyThroughItsTokenOrItsTopics) {
  auto result = send(visible({{"token", "someone-else"}}));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result.value()->find("delivered"), JsValue(false));
  result = send(visible({{"topic", "news"}}));
  EXPECT_EQ(*result.value()->find("delivered"), JsValue(false));
  EXPECT_TRUE(presented_.empty());

  messaging_.subscribe("news", [](auto) {});
  messaging_.drain();
  result = send(visible({{"topic", "/topics/news"}}));
  EXPECT_EQ(*result.value()->find("delivered"), JsValue(true));
  EXPECT_EQ(presented_.size(), 1u);
}

TEST_F(PushComposerTest, AMalformedMessageDeliversNothing) {
  JsObject message = visible({{"token", "device-token"}});
  message.set("data", JsObject{{"count", 3}});
  message.set("apns", JsObject{{"payload", JsObject{{"aps", JsObject{{"content-available", 1}}}}}});
  const auto result = send(message);
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "message.data.count must be a string");
  EXPECT_FALSE(actions_.run("messaging.send", {}).has_value());
  EXPECT_TRUE(presented_.empty());
  EXPECT_TRUE(posted_.empty());
  EXPECT_TRUE(notifications_.delivered().empty());
}

// The request identifier is a version-4 UUID in upper-case hex; without random bytes for one the
// action fails and nothing is delivered.
TEST_F(PushComposerTest, TheIdentifierIsARandomUuid) {
  const auto result = send(visible({{"token", "device-token"}}));
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const std::string id = *result.value()->find("id")->asString();
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
      << id;

  PushComposer failing{messaging_, notifications_, appNotifications_, [] { return true; },
                       [](std::span<std::uint8_t>) -> Result<> { return fail("no entropy"); }};
  DeviceActions actions;
  failing.registerActions(actions);
  const auto refused =
      actions.run("messaging.send", {{"message", visible({{"token", "device-token"}})}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("no entropy"), std::string::npos);
  EXPECT_EQ(presented_.size(), 1u) << "only the first message was presented";
}

}  // namespace
}  // namespace host
