// The messaging plugin's registration, load step, foreground presentation and listener events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/user_notifications.h"
#include "plugins/messaging/messaging_test_fixture.h"

namespace plugins::testing {
namespace {

using EventsTest = MessagingPluginTest;

TEST_F(EventsTest, LoadHooksThePluginIntoEveryNotificationPath) {
  // The default app is configured first, before any other step of the load.
  std::string atConfigure;
  // The hook records both counts at the moment the default app is configured. Two zeros prove that
  // configuration ran before registration and before the delegate was set.
  appCore_.onConfigure = [&] {
    atConfigure = std::to_string(uikit_.application.registrations) + " registrations, " +
                  std::to_string(messaging_.calls().size()) + " messaging calls";
  };
  loaded();
  EXPECT_EQ(atConfigure, "0 registrations, 0 messaging calls");
  EXPECT_EQ(appCore_.configureCalls, 1);
  EXPECT_EQ(uikit_.application.registrations, 1);
  // setDelegate is the only service call the load step makes. The method tests rely on this as
  // their baseline call list.
  EXPECT_EQ(messaging_.calls(), std::vector<std::string>{"setDelegate"});
  EXPECT_NE(messaging_.delegate(), nullptr);
  EXPECT_NE(bridge_.notificationHandler(), nullptr);
  // Two names are observed, in this order: device-token registration and remote notifications.
  EXPECT_EQ(center_.observedNames(),
            (std::vector<std::string>{std::string(platform::kRemoteNotificationRegistrationName),
                                      "didReceiveRemoteNotification"}));
  // Loading is a one-time step: a second call registers nothing twice.
  plugin_->load();
  EXPECT_EQ(uikit_.application.registrations, 1);
  // Counting observers by the plugin's pointer shows that the repeated load added no duplicate
  // observer.
  EXPECT_EQ(center_.observerCount(plugin_.get()), 2u);
}

TEST_F(EventsTest, LoadLeavesAnExistingDefaultAppAlone) {
  // Marks the default app as already configured, so load must not configure it again.
  appCore_.configured = true;
  loaded();
  EXPECT_EQ(appCore_.configureCalls, 0);
}

TEST_F(EventsTest, DestroyingThePluginEndsEveryPath) {
  loaded();
  // A raw copy of the pointer lets the observer count be checked after the plugin is gone.
  const void* observer = plugin_.get();
  // A router or service callback already under way keeps the service object alive.
  auto handler = bridge_.notificationHandler();
  auto delegate = messaging_.delegate();
  // After the reset every path must be inert. The post, the presentation, the response and the
  // token refresh below yield no event and no receipt, and willPresent returns no flags.
  plugin_.reset();
  EXPECT_EQ(center_.observerCount(observer), 0u);
  center_.post({"didReceiveRemoteNotification", {}, JsObject{}});
  EXPECT_EQ(handler->willPresent(notification("late")), 0u);
  handler->didReceiveResponse({notification("late"), "x", std::nullopt});
  delegate->didReceiveRegistrationToken("late");
  EXPECT_TRUE(bridge_.events().empty());
  EXPECT_TRUE(messaging_.receivedMessages().empty());
  // Only after the outside handles are released do the bridge and the service report no handler
  // and no delegate.
  handler.reset();
  delegate.reset();
  EXPECT_EQ(bridge_.notificationHandler(), nullptr);
  EXPECT_EQ(messaging_.delegate(), nullptr);
}

TEST_F(EventsTest, WithoutBridgeTheRouterIsSkippedAndTheDeviceTokenStillArrives) {
  // With no bridge, load still sets the service delegate and forwards device tokens, but it
  // registers no notification handler.
  plugin_ = std::make_unique<MessagingPlugin>(nullptr);
  plugin_->load();
  EXPECT_EQ(bridge_.notificationHandler(), nullptr);
  EXPECT_NE(messaging_.delegate(), nullptr);
  // The byte payload reaches the service unchanged as the device token.
  center_.post({std::string(platform::kRemoteNotificationRegistrationName),
                platform::Bytes{0xab, 0x01}, std::nullopt});
  EXPECT_EQ(messaging_.apnsTokens(), (std::vector<platform::Bytes>{{0xab, 0x01}}));
}

TEST_F(EventsTest, WithoutTheServicesLoadTouchesNothing) {
  // Removing the messaging service makes load touch nothing: there is no app query, no
  // registration and no observer. Service-backed methods then reject as not loaded.
  environment_.messaging = nullptr;
  loaded();
  EXPECT_EQ(appCore_.queries, 0);
  EXPECT_EQ(uikit_.application.registrations, 0);
  EXPECT_EQ(center_.observerCount(plugin_.get()), 0u);
  EXPECT_EQ(settle("getToken"), rejected("FirebaseMessaging is not loaded."));
}

// One presentation setting, with the flags every willPresent must return; a missing setting means
// none was configured.
struct PresentationCase {
  const char* name;
  std::optional<JsValue> setting;
  platform::PresentationOptions flags;
  std::vector<std::string> lines;  // written per presentation
};

class PresentationTest : public MessagingPluginTest,
                         public ::testing::WithParamInterface<PresentationCase> {};

TEST_P(PresentationTest, FlagsAndUnrecognizedLinesAtEveryPresentation) {
  const auto& param = GetParam();
  if (param.setting) setPresentationOptions(*param.setting);
  loaded();
  auto handler = bridge_.notificationHandler();
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->willPresent(notification("n1")), param.flags);
  EXPECT_EQ(output_.lines(), param.lines);
  EXPECT_EQ(handler->willPresent(notification("n2")), param.flags);
  // The lines repeat on the second call, so unrecognised entries are reported at each presentation
  // rather than once.
  std::vector<std::string> twice = param.lines;
  twice.insert(twice.end(), param.lines.begin(), param.lines.end());
  EXPECT_EQ(output_.lines(), twice);
  EXPECT_EQ(bridge_.events().size(), 2u) << "the event is sent whatever the flags";
}

// Matching is case-sensitive, which is why "Sound" is logged. A non-string element or a non-array
// value gives the same flags as no setting (7), while an empty array gives 0. Duplicates collapse,
// unknown entries are logged in order, and "criticalAlert" gives no flag here, although
// requestPermissions treats it specially.
INSTANTIATE_TEST_SUITE_P(
    Settings, PresentationTest,
    ::testing::Values(PresentationCase{"Absent", std::nullopt, 7, {}},
                      PresentationCase{"CapitalSound",
                                       JsArray{"alert", "Sound"},
                                       4,
                                       {"Unrecogizned presentation option: Sound"}},
                      PresentationCase{"CriticalAlertOnly",
                                       JsArray{"criticalAlert"},
                                       0,
                                       {"Unrecogizned presentation option: criticalAlert"}},
                      PresentationCase{
                          "NonStringElementFallsBackWhole", JsArray{"badge", 3}, 7, {}},
                      PresentationCase{"NotAnArray", JsValue("badge"), 7, {}},
                      PresentationCase{"Empty", JsArray{}, 0, {}},
                      PresentationCase{"RepeatedAndOrdered",
                                       JsArray{"x", "badge", "badge", "y"},
                                       1,
                                       {"Unrecogizned presentation option: x",
                                        "Unrecogizned presentation option: y"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, WillPresentTellsTheServiceThenSendsTheNotificationObject) {
  loaded();
  // The payload includes an aps entry, which shows that the whole user info, aps included, goes
  // both to the service and into the event's data.
  JsObject userInfo{{"aps", JsObject{{"badge", 2}}}, {"k", "v"}};
  bridge_.notificationHandler()->willPresent(notification("id-1", "T", "S", "B", userInfo));
  EXPECT_EQ(messaging_.receivedMessages(), std::vector<platform::UserInfo>{userInfo});
  ASSERT_EQ(bridge_.events().size(), 1u);
  const auto event = bridge_.events()[0];
  EXPECT_EQ(event.plugin, "FirebaseMessaging");
  EXPECT_EQ(event.name, "notificationReceived");
  // Every event kind checked in this file is sent with retainUntilConsumed set.
  EXPECT_TRUE(event.retainUntilConsumed);
  JsObject expected{
      {"body", "B"}, {"data", userInfo}, {"id", "id-1"}, {"subtitle", "S"}, {"title", "T"}};
  EXPECT_EQ(event.data, (JsObject{{"notification", expected}}));
  EXPECT_EQ(bridge_.coercionFlags(), std::vector<bool>{false});
}

// Will-present tells the service first, then sends the event, and only then works out the flags
// (writing its lines for unrecognised texts); a response likewise tells the service first.
TEST_F(EventsTest, HandlersTellTheServiceBeforeTheEventAndComputeFlagsAfterIt) {
  setPresentationOptions(JsArray{"alert", "bogus"});
  loaded();
  std::vector<std::string> seen;
  // Runs as each event is sent and captures how many receipts and log lines exist at that moment.
  bridge_.onNotify = [&](const platform::testing::FakeBridge::Event& event) {
    seen.push_back(event.name + " after " + std::to_string(messaging_.receivedMessages().size()) +
                   " receipts and " + std::to_string(output_.lines().size()) + " lines");
  };
  auto handler = bridge_.notificationHandler();
  EXPECT_EQ(handler->willPresent(notification("n1")), platform::kPresentationAlert);
  handler->didReceiveResponse({notification("n1"), "reply", "hi"});
  // Traced: for willPresent, 1 receipt and 0 lines show the service heard first and the "bogus"
  // line came after the event. For the response, 2 receipts show the service heard first, and the
  // 1 line is the earlier presentation's.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"notificationReceived after 1 receipts and 0 lines",
                                      "notificationActionPerformed after 2 receipts and 1 lines"}));
}

TEST_F(EventsTest, NotificationObjectAlwaysHasAllFiveKeys) {
  loaded();
  // When coercion yields nothing, data becomes an empty object instead of vanishing, and the empty
  // strings are kept, so all five keys appear.
  bridge_.setCoercionYieldsNothing(true);
  bridge_.notificationHandler()->willPresent(notification("bare", "", "", "", {{"x", 1}}));
  JsObject expected{
      {"body", ""}, {"data", JsObject{}}, {"id", "bare"}, {"subtitle", ""}, {"title", ""}};
  ASSERT_EQ(bridge_.events().size(), 1u);
  EXPECT_EQ(bridge_.events()[0].data, (JsObject{{"notification", expected}}));
}

// An action identifier and optional typed text, with the actionId the event must carry.
struct ResponseCase {
  const char* name;
  std::string actionIdentifier;
  std::optional<std::string> userText;
  std::string actionId;
};

class ResponseTest : public MessagingPluginTest,
                     public ::testing::WithParamInterface<ResponseCase> {};

TEST_P(ResponseTest, ActionIdAndInputValue) {
  const auto& param = GetParam();
  loaded();
  JsObject userInfo{{"k", "v"}};
  bridge_.notificationHandler()->didReceiveResponse(
      {notification("n", "T", "", "", userInfo), param.actionIdentifier, param.userText});
  EXPECT_EQ(messaging_.receivedMessages(), std::vector<platform::UserInfo>{userInfo});
  ASSERT_EQ(bridge_.events().size(), 1u);
  const auto event = bridge_.events()[0];
  EXPECT_EQ(event.name, "notificationActionPerformed");
  EXPECT_TRUE(event.retainUntilConsumed);
  JsObject expected{
      {"notification",
       JsObject{{"body", ""}, {"data", userInfo}, {"id", "n"}, {"subtitle", ""}, {"title", "T"}}},
      {"actionId", param.actionId}};
  // inputValue appears whenever text was supplied, even if it is empty; otherwise the key is
  // absent.
  if (param.userText) expected.set("inputValue", *param.userText);
  EXPECT_EQ(event.data, expected);
}

// Only the two system identifiers are renamed, to "tap" and "dismiss"; every other identifier
// passes through as it stands.
INSTANTIATE_TEST_SUITE_P(
    Actions, ResponseTest,
    ::testing::Values(ResponseCase{"Open", std::string(platform::kDefaultActionIdentifier),
                                   std::nullopt, "tap"},
                      ResponseCase{"Dismiss", std::string(platform::kDismissActionIdentifier),
                                   std::nullopt, "dismiss"},
                      ResponseCase{"CustomAction", "archive", std::nullopt, "archive"},
                      ResponseCase{"TextInput", "reply", "on my way", "reply"},
                      ResponseCase{"EmptyTextInput", "reply", "", "reply"},
                      // Only the exact identifiers map; a look-alike passes through unchanged.
                      ResponseCase{"LookAlike", "tap", std::nullopt, "tap"},
                      ResponseCase{"DefaultLowerCase", "unnotificationdefaultactionidentifier",
                                   std::nullopt, "unnotificationdefaultactionidentifier"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventsTest, TokenRefreshSendsOnlyPresentTokensEmptyIncluded) {
  loaded();
  auto delegate = messaging_.delegate();
  delegate->didReceiveRegistrationToken("abc");
  // A missing token sends nothing, but an empty string is still a token and is sent.
  delegate->didReceiveRegistrationToken(std::nullopt);
  delegate->didReceiveRegistrationToken("");
  const auto events = bridge_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "tokenReceived");
  EXPECT_EQ(events[0].data, (JsObject{{"token", "abc"}}));
  EXPECT_TRUE(events[0].retainUntilConsumed);
  EXPECT_EQ(events[1].data, (JsObject{{"token", ""}}));
}

TEST_F(EventsTest, DeviceTokenIsPassedOnOnlyAsBytes) {
  loaded();
  const std::string name(platform::kRemoteNotificationRegistrationName);
  // A string payload and an empty payload are both ignored. Only bytes reach the service, and no
  // bridge event is sent for any of them.
  center_.post({name, std::string("not bytes"), std::nullopt});
  center_.post({name, {}, std::nullopt});
  EXPECT_TRUE(messaging_.apnsTokens().empty());
  center_.post({name, platform::Bytes{0x00, 0xff}, std::nullopt});
  EXPECT_EQ(messaging_.apnsTokens(), (std::vector<platform::Bytes>{{0x00, 0xff}}));
  EXPECT_TRUE(bridge_.events().empty());
}

TEST_F(EventsTest, RemoteNotificationSendsThePayloadOnlyObject) {
  loaded();
  JsObject userInfo{{"aps", JsObject{{"content-available", 1}}}, {"k", "v"}};
  // With no user info there is no receipt call, yet an event is still sent, carrying empty data.
  center_.post({"didReceiveRemoteNotification", {}, userInfo});
  center_.post({"didReceiveRemoteNotification", {}, std::nullopt});
  EXPECT_EQ(messaging_.receivedMessages(), std::vector<platform::UserInfo>{userInfo})
      << "no receipt call without user info";
  const auto events = bridge_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "notificationReceived");
  EXPECT_TRUE(events[0].retainUntilConsumed);
  // Unlike willPresent, this notification object carries only data, with no id, title, subtitle or
  // body.
  EXPECT_EQ(events[0].data, (JsObject{{"notification", JsObject{{"data", userInfo}}}}));
  EXPECT_EQ(events[1].data, (JsObject{{"notification", JsObject{{"data", JsObject{}}}}}));
}

}  // namespace
}  // namespace plugins::testing
