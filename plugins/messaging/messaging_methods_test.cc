// The messaging plugin's web-callable methods: checks, service operations, results and the
// service-error path.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "plugins/messaging/messaging_test_fixture.h"

namespace plugins::testing {
namespace {

using MethodsTest = MessagingPluginTest;

// Rejections carry the short localized description, while the log line carries the longer full
// form.
const platform::ServiceError kError{"The operation couldn't be completed.",
                                    "Error Domain=Test Code=7 \"The operation couldn't be "
                                    "completed.\""};
// The plugin tag in brackets, two spaces, then the error's full form and a newline.
const std::string kLogLine =
    "[ FirebaseMessaging ]  Error Domain=Test Code=7 \"The operation couldn't be completed.\"\n";

struct PermissionCase {
  platform::AuthorizationStatus status;
  const char* receive;
};

class CheckPermissionsTest : public MessagingPluginTest,
                             public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(CheckPermissionsTest, MapsTheAuthorizationStatus) {
  notifications_.setAuthorizationStatus(GetParam().status);
  loaded();
  EXPECT_EQ(settle("checkPermissions"), resolved(JsObject{{"receive", GetParam().receive}}));
}

// Only the listed values 2, 3 and 4 give granted and 1 gives denied; 0, 5 and -1 all fall back to
// prompt.
INSTANTIATE_TEST_SUITE_P(Statuses, CheckPermissionsTest,
                         ::testing::Values(PermissionCase{0, "prompt"}, PermissionCase{1, "denied"},
                                           PermissionCase{2, "granted"},
                                           PermissionCase{3, "granted"},
                                           PermissionCase{4, "granted"},
                                           PermissionCase{5, "prompt"},
                                           PermissionCase{-1, "prompt"}));

// The fake services hold their callbacks until complete(), so no answer may exist before it and
// exactly one after.
TEST_F(MethodsTest, ServiceBackedMethodsAnswerOnlyWhenTheServiceAnswers) {
  loaded();
  for (const char* method : {"checkPermissions", "requestPermissions", "getToken", "deleteToken",
                             "getDeliveredNotifications"}) {
    auto record = call(method);
    EXPECT_TRUE(record->answers().empty()) << method;
    // Both fakes are completed in each round because these methods span the messaging and the
    // notification services.
    messaging_.complete();
    notifications_.complete();
    EXPECT_TRUE(record->only()) << method;
  }
}

struct RequestCase {
  const char* name;
  // The presentation setting to configure, if any, and the authorization options the request must
  // ask for.
  std::optional<JsValue> presentation;
  platform::AuthorizationOptions asked;
};

class RequestOptionsTest : public MessagingPluginTest,
                           public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestOptionsTest, AsksForCriticalAlertsOnlyForTheExactEntry) {
  if (GetParam().presentation) setPresentationOptions(*GetParam().presentation);
  loaded();
  settle("requestPermissions");
  EXPECT_EQ(notifications_.requestedOptions(),
            std::vector<platform::AuthorizationOptions>{GetParam().asked});
}

// The request uses 23 instead of 7 only when an element is exactly "criticalAlert", so case and
// spaces matter. A setting with a non-string element is ignored whole, as in the presentation
// tests.
INSTANTIATE_TEST_SUITE_P(
    Presentation, RequestOptionsTest,
    ::testing::Values(RequestCase{"Default", std::nullopt, 7},
                      RequestCase{"CriticalAlert", JsArray{"alert", "criticalAlert"}, 23},
                      RequestCase{"OnlyCriticalAlert", JsArray{"criticalAlert"}, 23},
                      RequestCase{"OtherCase", JsArray{"CriticalAlert"}, 7},
                      RequestCase{"Spaces", JsArray{" criticalAlert "}, 7},
                      RequestCase{"Empty", JsArray{}, 7},
                      RequestCase{"IgnoredSetting", JsArray{"criticalAlert", 1}, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// Only granted or denied come back, never prompt. Neither request registers for remote
// notifications again or calls the messaging service.
TEST_F(MethodsTest, RequestPermissionsReportsTheAnswerAndNeverPrompt) {
  loaded();
  notifications_.answerAuthorization(true);
  EXPECT_EQ(settle("requestPermissions"), resolved(JsObject{{"receive", "granted"}}));
  notifications_.answerAuthorization(false);
  EXPECT_EQ(settle("requestPermissions"), resolved(JsObject{{"receive", "denied"}}));
  EXPECT_EQ(uikit_.application.registrations, 1) << "only the load step registers";
  EXPECT_EQ(messaging_.calls(), std::vector<std::string>{"setDelegate"});
}

// Every method with a service-error path logs the error's full form once and rejects with its
// localized description; a granted flag or a token that comes with the error is dropped.
struct ErrorCase {
  const char* method;
  JsObject options;
};

class ServiceErrorTest : public MessagingPluginTest,
                         public ::testing::WithParamInterface<ErrorCase> {};

// Every service path is primed to fail before load, so whichever method the case names meets the
// error.
TEST_P(ServiceErrorTest, LogsThenRejectsWithTheLocalizedDescription) {
  notifications_.answerAuthorization(true, kError);
  messaging_.answerToken("dropped", kError);
  for (const char* op : {"deleteToken", "subscribe", "unsubscribe"}) {
    messaging_.answerWithError(op, kError);
  }
  loaded();
  EXPECT_EQ(settle(GetParam().method, GetParam().options), rejected(kError.localizedDescription));
  // Exactly one line, written through the bridge.
  EXPECT_EQ(bridge_.logLines(), std::vector<std::string>{kLogLine});
}

INSTANTIATE_TEST_SUITE_P(Methods, ServiceErrorTest,
                         ::testing::Values(ErrorCase{"requestPermissions", {}},
                                           ErrorCase{"getToken", {}}, ErrorCase{"deleteToken", {}},
                                           ErrorCase{"subscribeToTopic", {{"topic", "news"}}},
                                           ErrorCase{"unsubscribeFromTopic", {{"topic", "news"}}}),
                         [](const auto& info) { return std::string(info.param.method); });

// With no bridge there is no log to check, but the call is still rejected with the description.
TEST_F(MethodsTest, ServiceErrorWithoutBridgeStillRejects) {
  messaging_.answerWithError("deleteToken", kError);
  plugin_ = std::make_unique<MessagingPlugin>(nullptr);
  plugin_->load();
  EXPECT_EQ(settle("deleteToken"), rejected(kError.localizedDescription));
}

// setAutoInitEnabled(true) comes before the token request. It stays on after a failed request and
// after deleteToken.
TEST_F(MethodsTest, GetTokenTurnsOnAutoInitFirstEvenWhenTheRequestFails) {
  loaded();
  messaging_.answerToken("tok-1", std::nullopt);
  EXPECT_EQ(settle("getToken"), resolved(JsObject{{"token", "tok-1"}}));
  EXPECT_EQ(messaging_.calls(),
            (std::vector<std::string>{"setDelegate", "setAutoInitEnabled(true)", "token"}));

  // An answer with neither a token nor an error resolves with an empty object.
  messaging_.answerToken(std::nullopt, std::nullopt);
  EXPECT_EQ(settle("getToken"), resolved(JsObject{})) << "no token key, not null or empty";

  messaging_.answerToken(std::nullopt, kError);
  EXPECT_EQ(settle("getToken"), rejected(kError.localizedDescription));
  EXPECT_TRUE(messaging_.autoInitEnabled());

  EXPECT_EQ(settle("deleteToken"), resolved());
  EXPECT_TRUE(messaging_.autoInitEnabled()) << "deleting the token leaves auto-init on";
}

TEST_F(MethodsTest, GetTokenSettlesFromTheServiceThread) {
  loaded();
  auto record = call("getToken");
  // complete() runs on another thread; after join, the call must have exactly one answer and
  // nothing in dropped().
  std::thread serviceThread([this] { messaging_.complete(); });
  serviceThread.join();
  EXPECT_EQ(record->only(), resolved(JsObject{{"token", "fake-token"}}));
  EXPECT_TRUE(record->dropped().empty());
}

// An empty list still resolves with a notifications array. Each entry has all five keys, in
// delivery order, with empty strings and an empty data object filled in.
TEST_F(MethodsTest, GetDeliveredNotificationsListsFullObjectsInOrder) {
  loaded();
  EXPECT_EQ(settle("getDeliveredNotifications"), resolved(JsObject{{"notifications", JsArray{}}}));
  notifications_.setDelivered({notification("a", "T", "S", "B", {{"k", "v"}}), notification("b")});
  JsArray expected{
      JsObject{{"body", "B"},
               {"data", JsObject{{"k", "v"}}},
               {"id", "a"},
               {"subtitle", "S"},
               {"title", "T"}},
      JsObject{{"body", ""}, {"data", JsObject{}}, {"id", "b"}, {"subtitle", ""}, {"title", ""}}};
  EXPECT_EQ(settle("getDeliveredNotifications"), resolved(JsObject{{"notifications", expected}}));
}

// Options for removeDeliveredNotifications, with either the rejection text or the identifiers
// expected in a single removal call.
struct RemoveCase {
  const char* name;
  JsObject options;
  std::optional<std::string> rejection;  // none: resolves
  std::vector<std::string> removed;      // identifiers passed when it resolves
};

class RemoveDeliveredTest : public MessagingPluginTest,
                            public ::testing::WithParamInterface<RemoveCase> {};

// All or nothing: a rejected call removes nothing, and both delivered notifications stay.
TEST_P(RemoveDeliveredTest, AllOrNothing) {
  const auto& param = GetParam();
  notifications_.setDelivered({notification("a"), notification("b")});
  loaded();
  const auto answer = call("removeDeliveredNotifications", param.options)->only();
  if (param.rejection) {
    EXPECT_EQ(answer, rejected(*param.rejection));
    EXPECT_TRUE(notifications_.removedIdentifiers().empty());
    EXPECT_EQ(notifications_.delivered().size(), 2u);
  } else {
    EXPECT_EQ(answer, resolved());
    EXPECT_EQ(notifications_.removedIdentifiers(),
              std::vector<std::vector<std::string>>{param.removed});
  }
}

const char* const kMissing = "notifications must be provided.";
const char* const kInvalid = "The provided notifications are invalid.";

// A missing or non-array value, or any non-object element even after a valid one, gives kMissing.
// An object without a string id gives kInvalid. Accepted ids are passed as listed, duplicates and
// unknown ids kept, and an empty array still makes one call with no ids.
INSTANTIATE_TEST_SUITE_P(
    Options, RemoveDeliveredTest,
    ::testing::Values(
        RemoveCase{"NoKey", {}, kMissing, {}},
        RemoveCase{
            "ObjectInsteadOfArray", {{"notifications", JsObject{{"id", "a"}}}}, kMissing, {}},
        RemoveCase{"StringElement", {{"notifications", JsArray{"a"}}}, kMissing, {}},
        RemoveCase{"StringAfterValidObject",
                   {{"notifications", JsArray{JsObject{{"id", "a"}}, "b"}}},
                   kMissing,
                   {}},
        RemoveCase{"NullElement", {{"notifications", JsArray{nullptr}}}, kMissing, {}},
        RemoveCase{"EmptyObjectAfterValidOne",
                   {{"notifications", JsArray{JsObject{{"id", "a"}}, JsObject{}}}},
                   kInvalid,
                   {}},
        RemoveCase{"NumberId", {{"notifications", JsArray{JsObject{{"id", 1}}}}}, kInvalid, {}},
        RemoveCase{"NullId", {{"notifications", JsArray{JsObject{{"id", nullptr}}}}}, kInvalid, {}},
        RemoveCase{"EmptyArray", {{"notifications", JsArray{}}}, std::nullopt, {}},
        RemoveCase{
            "AsListedWithDuplicates",
            {{"notifications",
              JsArray{JsObject{{"id", "b"}, {"title", "T"}, {"data", JsObject{}}},
                      JsObject{{"id", "a"}}, JsObject{{"id", "b"}}, JsObject{{"id", "zzz"}}}}},
            std::nullopt,
            {"b", "a", "b", "zzz"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The extra option is ignored, and every delivered notification is removed.
TEST_F(MethodsTest, RemoveAllDeliveredNotifications) {
  notifications_.setDelivered({notification("a")});
  loaded();
  EXPECT_EQ(call("removeAllDeliveredNotifications", {{"ignored", 1}})->only(), resolved());
  EXPECT_TRUE(notifications_.delivered().empty());
}

struct TopicCase {
  const char* name;
  JsObject options;
  std::optional<std::string> passed;  // none: rejected before the service
};

// Combine runs each topic case under both methods.
class TopicTest : public MessagingPluginTest,
                  public ::testing::WithParamInterface<std::tuple<const char*, TopicCase>> {};

TEST_P(TopicTest, ChecksTheTopicThenPassesItUnchanged) {
  const auto& [method, param] = GetParam();
  // The fake service's call name for the method, used in the check below.
  const std::string op = std::string(method) == "subscribeToTopic" ? "subscribe" : "unsubscribe";
  loaded();
  const auto answer = settle(method, param.options);
  if (param.passed) {
    EXPECT_EQ(answer, resolved());
    EXPECT_EQ(messaging_.calls().back(), op + "(" + *param.passed + ")");
  } else {
    EXPECT_EQ(answer, rejected("topic must be provided."));
    EXPECT_EQ(messaging_.calls(), std::vector<std::string>{"setDelegate"});
  }
}

// Only a missing or non-string topic is rejected. An empty string, or one with spaces and a slash,
// reaches the service unchanged.
INSTANTIATE_TEST_SUITE_P(
    Topics, TopicTest,
    ::testing::Combine(::testing::Values("subscribeToTopic", "unsubscribeFromTopic"),
                       ::testing::Values(TopicCase{"Missing", {}, std::nullopt},
                                         TopicCase{"Number", {{"topic", 5}}, std::nullopt},
                                         TopicCase{"Null", {{"topic", nullptr}}, std::nullopt},
                                         TopicCase{"Empty", {{"topic", ""}}, ""},
                                         TopicCase{"Unchecked", {{"topic", " a/b "}}, " a/b "})),
    [](const auto& info) {
      // Names such as subscribeToTopic_Empty join the method and the case name.
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

TEST_F(MethodsTest, SupportAndChannelsNeedNothing) {
  plugin_ = std::make_unique<MessagingPlugin>(&bridge_);  // not loaded
  // isSupported resolves on an unloaded plugin and ignores its options, and the three channel
  // methods answer unimplemented.
  EXPECT_EQ(call("isSupported", {{"x", 1}})->only(), resolved(JsObject{{"isSupported", true}}));
  for (const char* method : {"createChannel", "deleteChannel", "listChannels"}) {
    EXPECT_EQ(
        call(method, {{"id", "c"}})->only(),
        (CallAnswer{CallAnswer::Kind::kUnimplemented, std::nullopt, "Not implemented on iOS."}))
        << method;
  }
}

// Before load the argument checks still run first, so the missing topic and the object without an
// id are rejected by those checks. The service-backed methods reject as not loaded.
TEST_F(MethodsTest, BeforeLoadEveryCallIsStillAnsweredOnce) {
  notifications_.setDelivered({notification("a")});
  plugin_ = std::make_unique<MessagingPlugin>(&bridge_);
  for (const char* method : {"checkPermissions", "requestPermissions", "getToken", "deleteToken",
                             "getDeliveredNotifications"}) {
    EXPECT_EQ(call(method)->only(), rejected("FirebaseMessaging is not loaded.")) << method;
  }
  EXPECT_EQ(call("subscribeToTopic")->only(), rejected("topic must be provided."));
  EXPECT_EQ(call("unsubscribeFromTopic", {{"topic", "t"}})->only(),
            rejected("FirebaseMessaging is not loaded."));
  EXPECT_EQ(call("removeDeliveredNotifications", {{"notifications", JsArray{JsObject{}}}})->only(),
            rejected("The provided notifications are invalid."));
  EXPECT_EQ(
      call("removeDeliveredNotifications", {{"notifications", JsArray{JsObject{{"id", "a"}}}}})
          ->only(),
      resolved());
  EXPECT_EQ(call("removeAllDeliveredNotifications")->only(), resolved());
  // Although both removal calls resolved, neither reached the notification service, so the
  // delivered notification remains.
  EXPECT_TRUE(notifications_.calls().empty());
  EXPECT_TRUE(messaging_.calls().empty());
  EXPECT_EQ(notifications_.delivered().size(), 1u);
}

}  // namespace
}  // namespace plugins::testing
