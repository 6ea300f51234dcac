/*
 * Tests reading send requests and messages, the error bodies that faults produce, and how a
 * message is matched to this device. Each test builds JSON bodies with json() or JsObject, passes
 * them to readSendRequest or readMessage, and checks either the parsed Message or the RestError.
 * For errors it checks the message text, the 400 status, the send-error detail that comes first,
 * and the one field violation. Later tests compare addresses() against a fixed token and
 * subscription set. The last test checks each SendErrorCode's statuses, the QuotaFailure detail
 * and the sendAnswer name.
 */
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

// Mixes both spellings in one body: snake_case validate_only, apns fcm_options and analytics_label
// next to camelCase fcmOptions and analyticsLabel. The message-level label and the apns-level
// label are read into separate fields.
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
      "android": {"priority": "HIGH", "ttl": "60s"},
      "webpush": {"headers": {"TTL": "60"}},
      "fcmOptions": {"analyticsLabel": "all%20users"}
    }})"));
  // The streamed error message shows which rule refused the body if parsing fails.
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_TRUE(request->validateOnly);
  const Message& message = request->message;
  EXPECT_EQ(message.target.kind, Target::Kind::kTopic);
  // The "/topics/" prefix is stripped, so "/topics/news" is stored as "news".
  EXPECT_EQ(message.target.text, "news");
  EXPECT_EQ(message.data,
            (std::vector<std::pair<std::string, std::string>>{{"story", "42"}, {"empty", ""}}));
  ASSERT_TRUE(message.notification);
  EXPECT_EQ(message.notification->image, "https://example.com/i.png");
  // Both headers are kept, including the non-apns X-Custom one.
  EXPECT_EQ(message.apns.headers.size(), 2u);
  EXPECT_EQ(message.apns.analyticsLabel, "spring_2026");
  EXPECT_EQ(message.apns.image, "https://example.com/a.png");
  EXPECT_EQ(message.analyticsLabel, "all%20users");
  // With no validateOnly field the request is a real send.
  EXPECT_FALSE(readSendRequest(JsObject{{"message", JsObject{{"token", "t"}}}})->validateOnly);
}

// A field's fault: 400, the send-error detail first, then the field violation.
TEST(SendRequestTest, AnsweresAFaultWithTheServicesErrorBody) {
  // "from" is reserved, so this token message fails on its only data key.
  auto request = readSendRequest(json(R"({"message": {"token": "t", "data": {"from": "x"}}})"));
  ASSERT_FALSE(request);
  // The whole body is compared. The top-level message is the field path, ": ", then the
  // description. The FcmError detail comes before the BadRequest detail, and the violation repeats
  // the field and description separately.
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
  // The shared description tail, appended to each reserved-key case after its field path.
  const std::string reserved =
      ": a reserved key: \"from\", \"message_type\", \"notification\", \"aps\" and keys "
      "starting with \"google\" or \"gcm\" are the service's";
  // Each pair is a body and the exact error message it must produce, covering the top level, the
  // target, data, notification, apns, fcm_options and android.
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
  // Whatever rule fails, the fault is a 400 and its first detail is the FcmError with
  // INVALID_ARGUMENT.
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

// Each rule of the android, webpush and apns.headers blocks: a block that keeps it (no field) and
// one that breaks it (the field named).
TEST(SendRequestTest, ChecksThePlatformBlocksAsTheServiceDoes) {
  // An empty field means the block must be accepted. Otherwise it must fail with a single
  // violation naming exactly that field path.
  const std::pair<std::string, std::string> cases[] = {
      {R"("android": {"priority": "HIGH"})", ""},
      {R"("android": {"priority": "NORMAL"})", ""},
      {R"("android": {"priority": "high"})", "message.android.priority"},
      {R"("android": {"ttl": "3.5s"})", ""},
      {R"("android": {"ttl": "0s"})", ""},
      {R"("android": {"ttl": "2419200s"})", ""},
      {R"("android": {"ttl": "2419200.000000000s"})", ""},
      {R"("android": {"ttl": "0.123456789s"})", ""},
      {R"("android": {"ttl": "2419200.5s"})", "message.android.ttl"},
      {R"("android": {"ttl": "2419201s"})", "message.android.ttl"},
      {R"("android": {"ttl": "99999999999999999999s"})", "message.android.ttl"},
      {R"("android": {"ttl": "0.1234567891s"})", "message.android.ttl"},
      {R"("android": {"ttl": "-1s"})", "message.android.ttl"},
      {R"("android": {"ttl": "60"})", "message.android.ttl"},
      {R"("android": {"ttl": "1.s"})", "message.android.ttl"},
      {R"("android": {"ttl": 60})", "message.android.ttl"},
      {R"("android": {"collapse_key": "k", "restricted_package_name": "com.example"})", ""},
      {R"("android": {"collapse_key": 1})", "message.android.collapse_key"},
      {R"("android": {"data": {"k": "v"}})", ""},
      {R"("android": {"data": {"k": 1}})", R"(message.android.data["k"])"},
      {R"("android": {"data": {"gcm.x": "v"}})", R"(message.android.data["gcm.x"])"},
      {R"("android": {"direct_boot_ok": true})", ""},
      {R"("android": {"direct_boot_ok": "true"})", "message.android.direct_boot_ok"},
      {R"("android": {"notification": {"color": "#a0B1c2"}})", ""},
      {R"("android": {"notification": {"color": "#abc"}})", "message.android.notification.color"},
      {R"("android": {"notification": {"color": "red"}})", "message.android.notification.color"},
      {R"("android": {"notification": {"color": "#gg0000"}})",
       "message.android.notification.color"},
      {R"("android": {"notification": {"title": "T", "channel_id": "c", "sticky": true,
                                       "body_loc_args": ["a"], "notification_count": 0}})",
       ""},
      {R"("android": {"notification": {"title": 1}})", "message.android.notification.title"},
      {R"("android": {"notification": {"sticky": "yes"}})", "message.android.notification.sticky"},
      {R"("android": {"notification": {"body_loc_args": "a"}})",
       "message.android.notification.body_loc_args"},
      {R"("android": {"notification": {"notification_count": -1}})",
       "message.android.notification.notification_count"},
      {R"("android": {"notification": {"notification_count": 1.5}})",
       "message.android.notification.notification_count"},
      {R"("android": {"notification": {"colour": "#000000"}})",
       "message.android.notification.colour"},
      {R"("android": {"fcm_options": {"analytics_label": "a"}})", ""},
      {R"("android": {"fcm_options": {"analytics_label": "a b"}})",
       "message.android.fcm_options.analytics_label"},
      {R"("android": {"urgency": "high"})", "message.android.urgency"},
      {R"("webpush": {"headers": {"TTL": "60"}, "data": {"from": "x"}})", ""},
      {R"("webpush": {"headers": {"TTL": 60}})", R"(message.webpush.headers["TTL"])"},
      {R"("webpush": {"data": {"k": true}})", R"(message.webpush.data["k"])"},
      {R"("webpush": {"notification": {"title": "T", "actions": [{"action": "a"}]}})", ""},
      {R"("webpush": {"notification": "T"})", "message.webpush.notification"},
      {R"("webpush": {"fcm_options": {"link": "https://example.com/a?b#c"}})", ""},
      {R"("webpush": {"fcm_options": {"link": "HTTPS://example.com"}})", ""},
      {R"("webpush": {"fcm_options": {"link": "http://example.com"}})",
       "message.webpush.fcm_options.link"},
      {R"("webpush": {"fcm_options": {"link": "https://"}})", "message.webpush.fcm_options.link"},
      {R"("webpush": {"fcm_options": {"link": "https:///path"}})",
       "message.webpush.fcm_options.link"},
      {R"("webpush": {"fcm_options": {"link": "https://a b"}})",
       "message.webpush.fcm_options.link"},
      {R"("webpush": {"fcm_options": {"analytics_label": "l"}})", ""},
      {R"("webpush": {"fcm_options": {"analytics_label": ""}})",
       "message.webpush.fcm_options.analytics_label"},
      {R"("webpush": {"fcmOptions": {"image": "x"}})", "message.webpush.fcmOptions.image"},
      {R"("apns": {"headers": {"apns-priority": "10"}})", ""},
      {R"("apns": {"headers": {"apns-priority": "1"}})",
       R"(message.apns.headers["apns-priority"])"},
      {R"("apns": {"headers": {"apns-expiration": "0"}})", ""},
      {R"("apns": {"headers": {"apns-expiration": "-1"}})",
       R"(message.apns.headers["apns-expiration"])"},
      {R"("apns": {"headers": {"apns-push-type": "background"}})", ""},
      {R"("apns": {"headers": {"apns-push-type": "silent"}})",
       R"(message.apns.headers["apns-push-type"])"},
      {R"("apns": {"headers": {"apns-collapse-id": ")" + std::string(64, 'c') + R"("}})", ""},
      {R"("apns": {"headers": {"apns-collapse-id": ")" + std::string(65, 'c') + R"("}})",
       R"(message.apns.headers["apns-collapse-id"])"},
  };
  for (const auto& [block, field] : cases) {
    // Each block is placed next to a token target so that the block is the only possible fault.
    const std::string text = R"({"message": {"token": "t", )" + block + "}}";
    auto request = readSendRequest(json(text));
    if (field.empty()) {
      EXPECT_TRUE(request) << block << "\n" << request.error().message;
      continue;
    }
    ASSERT_FALSE(request) << block;
    EXPECT_EQ(request.error().httpStatus(), 400) << block;
    // Exactly one violation: the block fails on the named field alone.
    ASSERT_EQ(request.error().fieldViolations.size(), 1u) << block;
    EXPECT_EQ(request.error().fieldViolations[0].field, field) << block;
  }
}

// The data payload, every key and value counted in bytes: 4,096 for a token, 2,048 for a topic
// or a condition, which reach many devices.
TEST(SendRequestTest, BoundsTheDataPayloadByWhereItGoes) {
  // A data object of `bytes` bytes: "k" and a value of `bytes - 1` bytes.
  const auto data = [](std::size_t bytes) {
    // The key "k" is one byte and the value bytes - 1, so the data totals exactly `bytes`. For
    // example, data(4096) is a one-byte key plus a 4,095-byte value.
    return R"("data": {"k": ")" + std::string(bytes - 1, 'v') + R"("})";
  };
  // Each target is tried at its limit, which must pass, and one byte over, which must fail.
  const std::tuple<std::string, std::size_t, bool> cases[] = {
      {R"("token": "t")", 4096, true},
      {R"("token": "t")", 4097, false},
      {R"("topic": "news")", 2048, true},
      {R"("topic": "news")", 2049, false},
      {R"("condition": "'a' in topics")", 2048, true},
      {R"("condition": "'a' in topics")", 2049, false},
  };
  for (const auto& [target, bytes, accepted] : cases) {
    auto request = readSendRequest(json(R"({"message": {)" + target + ", " + data(bytes) + "}}"));
    EXPECT_EQ(request.has_value(), accepted) << target << " " << bytes;
    if (request) continue;
    EXPECT_EQ(request.error().httpStatus(), 400);
    ASSERT_EQ(request.error().fieldViolations.size(), 1u);
    // An oversized payload is blamed on message.data as a whole, not on any single key.
    EXPECT_EQ(request.error().fieldViolations[0].field, "message.data");
    EXPECT_THAT(request.error().message, ::testing::HasSubstr("is " + grouped(bytes) + " bytes"));
  }
  // Multi-byte characters count as their bytes.
  std::string wide;
  // Each pass adds a two-byte sequence, giving 2,048 bytes. With the one-byte key that is 2,049,
  // one over the topic limit, though only 1,024 characters.
  for (int i = 0; i < 1024; ++i) wide += "\xc3\xa9";
  EXPECT_FALSE(
      readSendRequest(json(R"({"message": {"topic": "news", "data": {"k": ")" + wide + R"("}}})")));
}

// readMessage takes the message object itself, without the "message" wrapper, yet its fault paths
// still begin with "message.".
TEST(MessageTest, TheDeviceActionTakesTheMessageAlone) {
  auto message = readMessage(JsObject{{"token", "t"}, {"data", JsObject{{"k", "v"}}}});
  ASSERT_TRUE(message) << message.error().message;
  EXPECT_EQ(message->target.text, "t");
  auto refused = readMessage(JsObject{{"token", "t"}, {"data", JsObject{{"k", 1}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, R"(message.data["k"]: must be a string)");
}

TEST(MessageTest, AddressesThisDeviceByTokenTopicOrCondition) {
  // std::less<> makes the set's lookup transparent, so contains accepts the string_view the lambda
  // receives.
  const std::set<std::string, std::less<>> topics = {"news"};
  const auto subscribed = [&](std::string_view topic) { return topics.contains(topic); };
  const std::optional<std::string> token = "mine";
  // The device holds token "mine" and the topic "news". A topic target given as "/topics/news"
  // still matches, because reading strips the prefix.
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
  // When the device holds no token, a token target never addresses it, even one equal to a
  // previous token.
  EXPECT_FALSE(
      addresses(readMessage(JsObject{{"token", "mine"}})->target, std::nullopt, subscribed))
      << "a device that holds no token";
}

TEST(SendErrorTest, EachCodeHasItsStatuses) {
  // Each tuple gives a code, the errorCode name, the HTTP status and the canonical status name.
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
    // sendFailure adds exactly one detail, the FcmError naming the code.
    EXPECT_EQ(error.details,
              (JsArray{JsObject{{"@type", "type.googleapis.com/google.firebase.fcm.v1.FcmError"},
                                {"errorCode", name}}}));
  }
  // The QuotaFailure detail follows the FcmError. Its subject is "projects/" plus the project, and
  // its description is the error's message.
  const RestError quota =
      withQuotaFailure(sendFailure(SendErrorCode::kQuotaExceeded, "too many"), "demo");
  EXPECT_EQ(quota.details,
            (JsArray{JsObject{{"@type", "type.googleapis.com/google.firebase.fcm.v1.FcmError"},
                              {"errorCode", "QUOTA_EXCEEDED"}},
                     JsObject{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
                              {"violations", JsArray{JsObject{{"subject", "projects/demo"},
                                                              {"description", "too many"}}}}}}));
  const RestError unavailable = sendFailure(SendErrorCode::kUnavailable, "m");
  // withQuotaFailure leaves a non-quota error's details unchanged.
  EXPECT_EQ(withQuotaFailure(unavailable, "demo").details, unavailable.details);
  // The message id is put into the name verbatim: ":" and "%" are not escaped.
  EXPECT_EQ(JsValue(sendAnswer("demo", "0:1%2")),
            JsValue(JsObject{{"name", "projects/demo/messages/0:1%2"}}));
}

}  // namespace
}  // namespace host::services::messaging
