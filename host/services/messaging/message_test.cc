#include "host/services/messaging/message.h"
#include "host/testing/documents.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace host::services::messaging {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

using testing::json;

TEST(SendRequestTest, ReadsEveryPartInEitherSpelling) {
  auto request = readSendRequest(json(R"({
    "validate_only": true,
    "message": {
      "topic": "/topics/news",
      "data": {"story": "42", "empty": ""},
      "notification": {"title": "T", "body": "B", "image": "https://example.com/i.png"},
      "apns": {"headers": {"apns-priority": "5", "X-Custom": "kept"},
               "payload": {"aps": {"badge": 3}, "campaign": {"id": 7}},
               "fcm_options": {"analytics_label": "spring_2026", "image": "https://example.com/a.png"}},
      "android": {"priority": "high"},
      "webpush": {"headers": {"TTL": "60"}},
      "fcmOptions": {"analyticsLabel": "all%20users"}
    }})"));
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_TRUE(request->validateOnly);
  const Message& message = request->message;
  EXPECT_EQ(message.target.kind, Target::Kind::kTopic);
  EXPECT_EQ(message.target.text, "news");
  EXPECT_EQ(message.data,
            (std::vector<std::pair<std::string, std::string>>{{"story", "42"}, {"empty", ""}}));
  ASSERT_TRUE(message.notification);
  EXPECT_EQ(message.notification->image, "https://example.com/i.png");
  EXPECT_EQ(message.apns.headers.size(), 2u);
  EXPECT_EQ(message.apns.analyticsLabel, "spring_2026");
  EXPECT_EQ(message.apns.image, "https://example.com/a.png");
  EXPECT_EQ(message.analyticsLabel, "all%20users");
  EXPECT_FALSE(readSendRequest(JsObject{{"message", JsObject{{"token", "t"}}}})->validateOnly);
}

// A field's fault: 400, the send-error detail first, then the field violation.
TEST(SendRequestTest, AnsweresAFaultWithTheServicesErrorBody) {
  auto request = readSendRequest(json(R"({"message": {"token": "t", "data": {"from": "x"}}})"));
  ASSERT_FALSE(request);
  EXPECT_EQ(JsValue(request.error().body()), json(R"({"error": {
    "code": 400,
    "message": "message.data[\"from\"]: a reserved key: \"from\", \"message_type\", \"notification\", \"aps\" and keys starting with \"google\" or \"gcm\" are the service's",
    "status": "INVALID_ARGUMENT",
    "details": [
      {"@type": "type.googleapis.com/google.firebase.fcm.v1.FcmError", "errorCode": "INVALID_ARGUMENT"},
      {"@type": "type.googleapis.com/google.rpc.BadRequest", "fieldViolations": [
        {"field": "message.data[\"from\"]", "description": "a reserved key: \"from\", \"message_type\", \"notification\", \"aps\" and keys starting with \"google\" or \"gcm\" are the service's"}]}
    ]}})"));
}

TEST(SendRequestTest, RefusesEveryBrokenRuleAndNamesTheField) {
  const std::string reserved =
      ": a reserved key: \"from\", \"message_type\", \"notification\", \"aps\" and keys "
      "starting with \"google\" or \"gcm\" are the service's";
  const std::pair<std::string, std::string> cases[] = {
      {R"([])", "body: must be an object"},
      {R"({})", "message: is missing"},
      {R"({"message": {"token": "t"}, "validateOnly": "yes"})", "validateOnly: must be a boolean"},
      {R"({"message": {"token": "t"}, "dry_run": true})", "dry_run: unknown field"},
      {R"({"message": {}})", "message: has exactly one of token, topic and condition"},
      {R"({"message": {"token": "t", "topic": "news"}})",
       "message: has exactly one of token, topic and condition"},
      {R"({"message": {"token": ""}})", "message.token: must not be empty"},
      {R"({"message": {"token": 7}})", "message.token: must be a string"},
      {R"({"message": {"topic": "news!"}})",
       R"(message.topic: a topic name is 1 to 900 of letters, digits and "-_.~%")"},
      {R"({"message": {"condition": "'a' in topics || !"}})",
       R"(message.condition: expected a topic ('name' in topics), "!" or "(" at character 19, found the end)"},
      {R"({"message": {"token": "t", "data": {"n": 1}}})",
       R"(message.data["n"]: must be a string)"},
      {R"({"message": {"token": "t", "data": []}})", "message.data: must be an object of strings"},
      {R"({"message": {"token": "t", "data": {"from": "x"}}})",
       R"(message.data["from"])" + reserved},
      {R"({"message": {"token": "t", "data": {"message_type": "x"}}})",
       R"(message.data["message_type"])" + reserved},
      {R"({"message": {"token": "t", "data": {"notification": "x"}}})",
       R"(message.data["notification"])" + reserved},
      {R"({"message": {"token": "t", "data": {"gcm.message_id": "fake"}}})",
       R"(message.data["gcm.message_id"])" + reserved},
      {R"({"message": {"token": "t", "data": {"google.c.a.e": "1"}}})",
       R"(message.data["google.c.a.e"])" + reserved},
      {R"({"message": {"token": "t", "data": {"aps": "x"}}})", R"(message.data["aps"])" + reserved},
      {R"({"message": {"token": "t", "notification": {"title": 1}}})",
       "message.notification.title: must be a string"},
      {R"({"message": {"token": "t", "notification": {"subtitle": "s"}}})",
       "message.notification.subtitle: unknown field"},
      {R"({"message": {"token": "t", "apns": {"headers": {"apns-priority": 10}}}})",
       R"(message.apns.headers["apns-priority"]: must be a string)"},
      {R"({"message": {"token": "t", "apns": {"payload": []}}})",
       "message.apns.payload: must be an object"},
      {R"({"message": {"token": "t", "apns": {"payload": {"aps": {"badge": -1}}}}})",
       R"(message.apns.payload["aps"]["badge"]: must be a whole number, 0 or more)"},
      {R"({"message": {"token": "t", "fcm_options": {"analytics_label": ""}}})",
       R"(message.fcm_options.analytics_label: an analytics label is 1 to 50 of letters, digits and "-_.~%")"},
      {R"({"message": {"token": "t", "fcm_options": {"analytics_label": ")" + std::string(51, 'a') +
           R"("}}})",
       R"(message.fcm_options.analytics_label: an analytics label is 1 to 50 of letters, digits and "-_.~%")"},
      {R"({"message": {"token": "t", "apns": {"fcm_options": {"analytics_label": "a b"}}}})",
       R"(message.apns.fcm_options.analytics_label: an analytics label is 1 to 50 of letters, digits and "-_.~%")"},
      {R"({"message": {"token": "t", "fcm_options": {"image": "x"}}})",
       "message.fcm_options.image: unknown field"},
      {R"({"message": {"token": "t", "android": "high"}})", "message.android: must be an object"},
  };
  for (const auto& [text, message] : cases) {
    auto request = readSendRequest(json(text));
    ASSERT_FALSE(request) << text;
    EXPECT_EQ(request.error().message, message);
    EXPECT_EQ(request.error().httpStatus(), 400);
    ASSERT_FALSE(request.error().details.empty());
    EXPECT_EQ(request.error().details.front(),
              JsValue(JsObject{{"@type", "type.googleapis.com/google.firebase.fcm.v1.FcmError"},
                               {"errorCode", "INVALID_ARGUMENT"}}));
  }
}

TEST(MessageTest, TheDeviceActionTakesTheMessageAlone) {
  auto message = readMessage(JsObject{{"token", "t"}, {"data", JsObject{{"k", "v"}}}});
  ASSERT_TRUE(message) << message.error().message;
  EXPECT_EQ(message->target.text, "t");
  auto refused = readMessage(JsObject{{"token", "t"}, {"data", JsObject{{"k", 1}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"(message.data["k"]: must be a string)");
}

TEST(MessageTest, AddressesThisDeviceByTokenTopicOrCondition) {
  const std::set<std::string, std::less<>> topics = {"news"};
  const auto subscribed = [&](std::string_view topic) { return topics.contains(topic); };
  const std::optional<std::string> token = "mine";
  const std::pair<JsObject, bool> cases[] = {
      {{{"token", "mine"}}, true},
      {{{"token", "other"}}, false},
      {{{"topic", "news"}}, true},
      {{{"topic", "/topics/news"}}, true},
      {{{"topic", "sport"}}, false},
      {{{"condition", "'news' in topics && !('sport' in topics)"}}, true},
      {{{"condition", "'sport' in topics || 'tv' in topics"}}, false},
  };
  for (const auto& [fields, expected] : cases) {
    auto message = readMessage(fields);
    ASSERT_TRUE(message) << message.error().message;
    EXPECT_EQ(addresses(message->target, token, subscribed), expected) << message->target.text;
  }
  EXPECT_FALSE(
      addresses(readMessage(JsObject{{"token", "mine"}})->target, std::nullopt, subscribed))
      << "a device that holds no token";
}

TEST(SendErrorTest, EachCodeHasItsStatuses) {
  const std::tuple<SendErrorCode, std::string_view, int, std::string_view> cases[] = {
      {SendErrorCode::kInvalidArgument, "INVALID_ARGUMENT", 400, "INVALID_ARGUMENT"},
      {SendErrorCode::kUnregistered, "UNREGISTERED", 404, "NOT_FOUND"},
      {SendErrorCode::kSenderIdMismatch, "SENDER_ID_MISMATCH", 403, "PERMISSION_DENIED"},
      {SendErrorCode::kQuotaExceeded, "QUOTA_EXCEEDED", 429, "RESOURCE_EXHAUSTED"},
      {SendErrorCode::kUnavailable, "UNAVAILABLE", 503, "UNAVAILABLE"},
      {SendErrorCode::kInternal, "INTERNAL", 500, "INTERNAL"},
      {SendErrorCode::kThirdPartyAuthError, "THIRD_PARTY_AUTH_ERROR", 401, "UNAUTHENTICATED"},
  };
  for (const auto& [code, name, http, status] : cases) {
    const RestError error = sendFailure(code, "m");
    EXPECT_EQ(error.httpStatus(), http) << name;
    EXPECT_EQ(statusName(error.status), status) << name;
    EXPECT_EQ(error.details,
              (JsArray{JsObject{{"@type", "type.googleapis.com/google.firebase.fcm.v1.FcmError"},
                                {"errorCode", name}}}));
  }
  EXPECT_EQ(JsValue(sendAnswer("demo", "0:1%2")),
            JsValue(JsObject{{"name", "projects/demo/messages/0:1%2"}}));
}

}  // namespace
}  // namespace host::services::messaging
