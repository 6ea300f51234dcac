/*
 * Tests buildDelivery, fillArguments and the APNs checks inside readMessage by feeding them whole
 * messages written as JSON and comparing what comes out: the user info, the shown alert, the
 * headers, the payload size and the error texts. Each message goes through readMessage and then
 * buildDelivery, the same path the deliver helper takes, so a case can be refused at either step
 * and still reach the test as one RestResult error. The table-driven tests wrap each case in
 * SCOPED_TRACE so that a failure names its case.
 */
#include "host/services/messaging/apns.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/testing/documents.h"
#include "host/wire/wire.h"

namespace host::services::messaging {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using ::testing::HasSubstr;

using testing::json;

// The delivery of a message given as JSON, with the id "m1".
RestResult<Delivery> deliver(std::string_view message) {
  // Reading comes first. A message that readMessage refuses never reaches buildDelivery, and its
  // error is returned unchanged, so the header and payload checks can also be tested through
  // deliver.
  auto read = readMessage(json(message));
  if (!read) return read.error();
  return buildDelivery(*read, "m1");
}

// One row of the delivery table: a name for tracing, the message as sent, the expected user info
// as JSON, the texts the phone shows, and the expected headers. The headers are a vector, so their
// order is part of what is compared.
struct DeliveryCase {
  std::string_view name;
  std::string_view message;
  std::string_view userInfo;
  DisplayedAlert alert;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The cases cover both sides of the merge. An alert object's own texts win over the
// notification's, and the notification only fills what is missing. A string alert takes no
// notification text. A localized key is shown instead of its plain text. An image adds
// "mutable-content": 1 and "fcm_options". A data pair overwrites a payload key of the same name,
// and the real id replaces a forged "gcm.message_id". A header given as "APNS-PRIORITY" comes out
// as "apns-priority" in second place, ahead of the other headers given.
TEST(DeliveryTest, BuildsTheUserInfoTheAlertAndTheHeaders) {
  const DeliveryCase cases[] = {
      {"the notification becomes the alert; data pairs stand beside aps",
       R"({"token": "t", "notification": {"title": "Hello", "body": "World"},
           "data": {"story": "42"}})",
       R"({"aps": {"alert": {"title": "Hello", "body": "World"}}, "story": "42",
           "gcm.message_id": "m1"})",
       {"Hello", "", "World"},
       {{"apns-push-type", "alert"}, {"apns-priority", "10"}}},
      {"an alert object keeps its own texts and is completed by the notification",
       R"({"token": "t", "notification": {"title": "Hello", "body": "World"},
           "apns": {"payload": {"aps": {"alert": {"subtitle": "News", "title": "Hi"}, "badge": 1},
                                "campaign": "spring"}}})",
       R"({"aps": {"alert": {"subtitle": "News", "title": "Hi", "body": "World"}, "badge": 1},
           "campaign": "spring", "gcm.message_id": "m1"})",
       {"Hi", "News", "World"},
       {{"apns-push-type", "alert"}, {"apns-priority", "10"}}},
      {"a string alert is the whole alert: the notification's title is not shown",
       R"({"token": "t", "notification": {"title": "Hello", "body": "World"},
           "apns": {"payload": {"aps": {"alert": "Only this"}}}})",
       R"({"aps": {"alert": "Only this"}, "gcm.message_id": "m1"})",
       {"", "", "Only this"},
       {{"apns-push-type", "alert"}, {"apns-priority", "10"}}},
      {"a localized alert shows its keys with the arguments filled in",
       R"({"token": "t", "apns": {"payload": {"aps": {"alert": {
           "title-loc-key": "GAME_TITLE", "loc-key": "%@ invited you to %@",
           "loc-args": ["Jenna", "chess"], "title": "not shown"}}}}})",
       R"({"aps": {"alert": {"title-loc-key": "GAME_TITLE", "loc-key": "%@ invited you to %@",
           "loc-args": ["Jenna", "chess"], "title": "not shown"}}, "gcm.message_id": "m1"})",
       {"GAME_TITLE", "", "Jenna invited you to chess"},
       {{"apns-push-type", "alert"}, {"apns-priority", "10"}}},
      {"data only: a background push of priority 5",
       R"({"token": "t", "data": {"k": "v"}, "apns": {"payload": {"aps": {"content-available": 1}}}})",
       R"({"aps": {"content-available": 1}, "k": "v", "gcm.message_id": "m1"})",
       {},
       {{"apns-push-type", "background"}, {"apns-priority", "5"}}},
      {"the APNs image overrides the notification's; headers given are kept",
       R"({"token": "t", "notification": {"body": "B", "image": "https://a.example/n.png"},
           "apns": {"fcm_options": {"image": "https://a.example/apns.png"},
                    "headers": {"apns-collapse-id": "c1", "APNS-PRIORITY": "5"}}})",
       R"({"aps": {"alert": {"body": "B"}, "mutable-content": 1},
           "fcm_options": {"image": "https://a.example/apns.png"}, "gcm.message_id": "m1"})",
       {"", "", "B"},
       {{"apns-push-type", "alert"}, {"apns-priority", "5"}, {"apns-collapse-id", "c1"}}},
      {"a data pair replaces a custom key of its name; a forged message id is replaced",
       R"({"token": "t", "data": {"campaign": "from data"},
           "apns": {"payload": {"campaign": "from payload", "gcm.message_id": "forged"}}})",
       R"({"aps": {}, "campaign": "from data", "gcm.message_id": "m1"})",
       {},
       {{"apns-push-type", "background"}, {"apns-priority", "5"}}},
  };
  // ASSERT_TRUE inside the loop returns from the whole test. A refused case therefore stops every
  // case after it, and its error message is printed with the trace.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto delivery = deliver(c.message);
    ASSERT_TRUE(delivery) << delivery.error().message;
    EXPECT_EQ(JsValue(delivery->userInfo), json(c.userInfo));
    EXPECT_EQ(delivery->alert, c.alert);
    EXPECT_EQ(delivery->headers, c.headers);
    // payloadBytes must equal the length of the user info's encoded JSON. This holds for every
    // case, not only near the limit, so the counted size and the sent text cannot drift apart.
    EXPECT_EQ(delivery->payloadBytes, wire::encode(delivery->userInfo).size());
  }
}

// A payload with no alert text still counts as visible here. visible() tests badge.has_value(), so
// a badge of 0 is something to show. A sound given as an object is reported by its "name" field
// alone.
TEST(DeliveryTest, TellsWhatTheDeviceShows) {
  auto delivery = deliver(R"({"token": "t", "apns": {"payload": {"aps": {
      "badge": 0, "sound": {"critical": 1, "name": "alarm.caf", "volume": 0.5},
      "category": "INVITE", "thread-id": "chat-1"}}}})");
  ASSERT_TRUE(delivery) << delivery.error().message;
  EXPECT_TRUE(delivery->visible()) << "a badge or a sound is something to show";
  EXPECT_EQ(delivery->badge, 0);
  EXPECT_EQ(delivery->sound, "alarm.caf");
  EXPECT_EQ(delivery->category, "INVITE");
  EXPECT_EQ(delivery->threadId, "chat-1");
  // Only "content-available" sets contentAvailable. Badge, sound, category and thread id leave it
  // false.
  EXPECT_FALSE(delivery->contentAvailable);
}

TEST(DeliveryTest, ThePayloadMayHoldExactly4096Bytes) {
  // {"aps":{},"k":"...","gcm.message_id":"m1"} is 39 bytes and the value.
  const std::string fits(4096 - 39, 'v');
  // Worked number: 39 bytes of fixed text plus 4,096 − 39 = 4,057 'v's give exactly 4,096 bytes,
  // which is accepted.
  auto delivery = deliver(R"({"token": "t", "data": {"k": ")" + fits + R"("}})");
  ASSERT_TRUE(delivery) << delivery.error().message;
  EXPECT_EQ(delivery->payloadBytes, 4096u);

  // One more 'v' makes 4,097 bytes, the smallest size refused. The message spells both numbers
  // with thousands separators.
  auto over = deliver(R"({"token": "t", "data": {"k": ")" + fits + R"(v"}})");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message,
            "message: the APNs payload would be 4,097 bytes; at most 4,096 bytes are delivered");
  // The first detail carries the send-error type and INVALID_ARGUMENT, as the header promises for
  // a refused payload.
  EXPECT_EQ(over.error().details.front(),
            JsValue(JsObject{{"@type", "type.googleapis.com/google.firebase.fcm.v1.FcmError"},
                             {"errorCode", "INVALID_ARGUMENT"}}));

  // A 5,000-character body is refused too; a VoIP push may hold 5,120 bytes.
  EXPECT_FALSE(
      deliver(R"({"token": "t", "notification": {"body": ")" + std::string(5000, 'b') + R"("}})"));
  // The VoIP case holds the same 5,000 bytes plus a few dozen bytes of keys. That stays under
  // 5,120, while a 5,000-byte body on a normal push is over 4,096 on its own.
  EXPECT_TRUE(deliver(R"({"token": "t", "apns": {"headers": {"apns-push-type": "voip"},
                                                 "payload": {"k": ")" +
                      std::string(5000, 'v') + R"("}}})"));
}

// Priority 10 is refused when the push is a background one, meaning content-available with nothing
// to show. Adding a notification body makes the same message an alert push, and then "10" is
// accepted.
TEST(DeliveryTest, RefusesPriority10ForABackgroundPush) {
  auto refused = deliver(R"({"token": "t", "apns": {"headers": {"apns-priority": "10"},
                                                    "payload": {"aps": {"content-available": 1}}}})");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message,
              HasSubstr("message.apns.headers[\"apns-priority\"]: a background push"));
  EXPECT_TRUE(deliver(R"({"token": "t", "notification": {"body": "b"},
                          "apns": {"headers": {"apns-priority": "10"},
                                   "payload": {"aps": {"content-available": 1}}}})"));
}

// Beyond plain order and position: "%0$@" and "%9$@" name no argument and become empty. A "%" that
// is not followed by "@", "%" or "n$@" stays as written, including at the end of the text. A
// number argument fills in as empty. With no arguments the format comes back unchanged.
TEST(LocalizedTextTest, FillsArgumentsInOrderOrByPosition) {
  const JsArray args{"A", "B"};
  const std::tuple<std::string_view, JsArray, std::string_view> cases[] = {
      {"%@ and %@", args, "A and B"},
      {"%2$@ before %1$@", args, "B before A"},
      {"%@, %@, %@", args, "A, B, "},  // a missing argument is empty
      {"100%% %@", args, "100% A"},
      {"50% off", args, "50% off"},
      {"ends with %", args, "ends with %"},
      {"%0$@|%9$@", args, "|"},
      {"%@", JsArray{7}, ""},
      {"NO_ARGS", {}, "NO_ARGS"},
  };
  for (const auto& [format, arguments, expected] : cases) {
    EXPECT_EQ(fillArguments(format, arguments), expected) << format;
  }
}

// Each case's apns object is placed into a message that has only a token. The error is therefore
// the one readMessage reports for that key, named by its path from "message". The duplicate-header
// case shows that names are compared without regard to case, and that the error names the later
// spelling.
TEST(ApnsChecksTest, RefusesWhatApnsRefusesAndNamesIt) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"headers": {"apns-push-type": "silent"}})",
       R"(message.apns.headers["apns-push-type"]: must be alert, background, location, voip, complication, fileprovider, mdm, liveactivity or pushtotalk)"},
      {R"({"headers": {"apns-priority": "7"}})",
       R"(message.apns.headers["apns-priority"]: must be "10" or "5")"},
      {R"({"headers": {"apns-priority": "1"}})",
       R"(message.apns.headers["apns-priority"]: must be "10" or "5")"},
      {R"({"headers": {"apns-expiration": "soon"}})",
       R"(message.apns.headers["apns-expiration"]: must be a UNIX time in seconds (0: deliver once))"},
      {R"({"headers": {"apns-collapse-id": "0123456789012345678901234567890123456789012345678901234567890123x"}})",
       R"(message.apns.headers["apns-collapse-id"]: has at most 64 bytes)"},
      {R"({"headers": {"apns-id": "123E4567-E89B-12D3-A456-426614174000"}})",
       R"(message.apns.headers["apns-id"]: must be a lower-case UUID)"},
      {R"({"headers": {"apns-priority": "5", "Apns-Priority": "10"}})",
       R"(message.apns.headers["Apns-Priority"]: names a header given before)"},
      {R"({"payload": {"aps": []}})", R"(message.apns.payload["aps"]: must be an object)"},
      {R"({"payload": {"aps": {"alert": 1}}})",
       R"(message.apns.payload["aps"]["alert"]: must be a string or an object)"},
      {R"({"payload": {"aps": {"alert": {"loc-key": 1}}}})",
       R"(message.apns.payload["aps"]["alert"]["loc-key"]: must be a string)"},
      {R"({"payload": {"aps": {"alert": {"loc-args": ["a", 1]}}}})",
       R"(message.apns.payload["aps"]["alert"]["loc-args"]: must be an array of strings)"},
      {R"({"payload": {"aps": {"alert": {"title-loc-args": "a"}}}})",
       R"(message.apns.payload["aps"]["alert"]["title-loc-args"]: must be an array of strings)"},
      {R"({"payload": {"aps": {"alert": {"subtitle-loc-args": [null]}}}})",
       R"(message.apns.payload["aps"]["alert"]["subtitle-loc-args"]: must be an array of strings)"},
      {R"({"payload": {"aps": {"alert": {"title": ["a"]}}}})",
       R"(message.apns.payload["aps"]["alert"]["title"]: must be a string)"},
      {R"({"payload": {"aps": {"alert": {"subtitle-loc-key": {}}}}})",
       R"(message.apns.payload["aps"]["alert"]["subtitle-loc-key"]: must be a string)"},
      {R"({"payload": {"aps": {"badge": 1.5}}})",
       R"(message.apns.payload["aps"]["badge"]: must be a whole number, 0 or more)"},
      {R"({"payload": {"aps": {"sound": {"volume": 2}}}})",
       R"(message.apns.payload["aps"]["sound"]["volume"]: must be a number from 0 to 1)"},
      {R"({"payload": {"aps": {"sound": {"critical": 2}}}})",
       R"(message.apns.payload["aps"]["sound"]["critical"]: must be 0 or 1)"},
      {R"({"payload": {"aps": {"content-available": 2}}})",
       R"(message.apns.payload["aps"]["content-available"]: must be 1 (or 0))"},
      {R"({"payload": {"aps": {"interruption-level": "urgent"}}})",
       R"(message.apns.payload["aps"]["interruption-level"]: must be passive, active, time-sensitive or critical)"},
      {R"({"payload": {"aps": {"relevance-score": 1.5}}})",
       R"(message.apns.payload["aps"]["relevance-score"]: must be a number from 0 to 1)"},
      {R"({"payload": {"aps": {"thread-id": 5}}})",
       R"(message.apns.payload["aps"]["thread-id"]: must be a string)"},
      {R"({"payload": {"aps": {"stale-date": -1}}})",
       R"(message.apns.payload["aps"]["stale-date"]: must be a UNIX time in seconds)"},
      {R"({"payload": {"aps": {"content-state": "x"}}})",
       R"(message.apns.payload["aps"]["content-state"]: must be an object)"},
  };
  for (const auto& [apns, message] : cases) {
    // The apns text is spliced into the message unparsed. A case that is not valid JSON would fail
    // inside json rather than in readMessage.
    auto read = readMessage(json(R"({"token": "t", "apns": )" + std::string(apns) + "}"));
    ASSERT_FALSE(read) << apns;
    EXPECT_EQ(read.error().message, message);
  }
  // Keys APNs does not know are ignored, in "aps" and in the alert.
  EXPECT_TRUE(readMessage(json(R"({"token": "t", "apns": {"payload": {"aps": {"future-key": [1],
      "alert": {"action-loc-key": 3}}}}})")));
}

}  // namespace
}  // namespace host::services::messaging
