/*
 * Tests PushService directly. A fake registration holds token "tok" and topic "news", the deliver
 * callback records deliveries and answers {"shown": true}, and ids run "id1", "id2" and so on. The
 * tests cover addressing by token, topic and condition, validateOnly, HTTP statuses and error
 * codes, planned faults, a failing id generator, topic batches and the message id format.
 */
#include "host/services/messaging/push_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "host/services/common/document.h"

namespace host::services::messaging {
namespace {

using platform::JsObject;
using ::testing::HasSubstr;

class FakeRegistration final : public DeviceRegistration {
 public:
  std::optional<std::string> token() const override { return token_; }
  bool isSubscribed(std::string_view topic) const override {
    return topics_.contains(std::string(topic));
  }
  // Unsubscribing always succeeds. Subscribing to a new topic fails once maxTopics_ topics are
  // held, while subscribing again to a held topic still succeeds.
  bool setSubscribed(const std::string& topic, bool subscribed) override {
    if (!subscribed) {
      topics_.erase(topic);
      return true;
    }
    if (topics_.size() >= maxTopics_ && !topics_.contains(topic)) return false;
    topics_.insert(topic);
    return true;
  }

  std::optional<std::string> token_ = "tok";
  std::set<std::string> topics_ = {"news"};
  std::size_t maxTopics_ = kMaxTopicsPerInstance;
};

// Decodes the JSON text and reads it as a send message; a failure of either step is reported as a
// test failure and yields a default Message.
Message message(std::string_view text) {
  auto value = decodeDocument(text);
  EXPECT_TRUE(value) << value.error().message;
  auto read = readMessage(*value);
  EXPECT_TRUE(read) << read.error().message;
  return read ? *read : Message{};
}

class PushServiceTest : public ::testing::Test {
 protected:
  FakeRegistration device_;
  std::vector<Delivery> delivered_;
  int ids_ = 0;
  PushService service_{device_,
                       [this](const Delivery& delivery) {
                         delivered_.push_back(delivery);
                         return JsObject{{"shown", true}};
                       },
                       [this] { return "id" + std::to_string(++ids_); }};
};

TEST_F(PushServiceTest, DeliversWhatIsAddressedToThisDevice) {
  struct Case {
    std::string message;
    bool validateOnly;
    int status;  // 200: accepted
    bool delivered;
  };
  // Each case gives the message JSON, validateOnly, the expected status (404 for an unknown token,
  // 400 for a body over the size limit) and whether the message reaches the device. Conditions are
  // evaluated against the subscribed set {"news"}. The validateOnly cases show that the token
  // check still applies while nothing is delivered.
  const Case cases[] = {
      {R"({"token": "tok", "notification": {"title": "t"}})", false, 200, true},
      {R"({"token": "other", "notification": {"title": "t"}})", false, 404, false},
      {R"({"topic": "news", "data": {"k": "v"}})", false, 200, true},
      {R"({"topic": "sport", "data": {"k": "v"}})", false, 200, false},
      {R"x({"condition": "'news' in topics && !('sport' in topics)", "data": {"k": "v"}})x", false,
       200, true},
      {R"x({"condition": "'sport' in topics || 'tv' in topics", "data": {"k": "v"}})x", false, 200,
       false},
      {R"({"token": "tok", "notification": {"title": "t"}})", true, 200, false},
      {R"({"token": "other", "notification": {"title": "t"}})", true, 404, false},
      {R"({"token": "tok", "notification": {"body": ")" + std::string(5000, 'b') + R"("}})", false,
       400, false},
  };
  for (const Case& c : cases) {
    delivered_.clear();
    auto sent = service_.send(message(c.message), c.validateOnly);
    // Failed sends are compared by HTTP status; the message text in failure output is cut to 80
    // characters because one case is over 5000 characters long.
    EXPECT_EQ(sent ? 200 : sent.error().httpStatus(), c.status) << c.message.substr(0, 80);
    EXPECT_EQ(delivered_.size(), c.delivered ? 1u : 0u) << c.message.substr(0, 80);
    if (!sent) continue;
    EXPECT_EQ(sent->delivered, c.delivered);
    if (c.delivered) {
      // A delivered message carries the same id in the delivery and in userInfo as
      // "gcm.message_id", and deliver's answer comes back as device.
      EXPECT_EQ(delivered_[0].messageId, sent->messageId);
      EXPECT_EQ(*delivered_[0].userInfo.find("gcm.message_id")->asString(), sent->messageId);
      EXPECT_EQ(sent->device, (JsObject{{"shown", true}}));
    }
  }
}

TEST_F(PushServiceTest, ARefusedOrUnknownTokenNamesItsErrorCode) {
  auto unregistered = service_.send(message(R"({"token": "gone"})"), false);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error().status, Status::kNotFound);
  EXPECT_THAT(wire::encode(unregistered.error().body()),
              HasSubstr(R"("errorCode":"UNREGISTERED")"));

  // Once no token is held, even the former token is refused.
  device_.token_.reset();  // the token was deleted
  EXPECT_FALSE(service_.send(message(R"({"token": "tok"})"), false));
}

TEST_F(PushServiceTest, FailsTheNextSendsAsPlannedInOrder) {
  // UNREGISTERED cannot be planned. The two queued faults fail the first two real sends as 429 and
  // 503, and the third is delivered.
  EXPECT_FALSE(service_.failNext(SendErrorCode::kUnregistered));
  ASSERT_TRUE(service_.failNext(SendErrorCode::kQuotaExceeded));
  ASSERT_TRUE(service_.failNext(SendErrorCode::kUnavailable));
  const Message push = message(R"({"token": "tok", "data": {"k": "v"}})");
  // A send only checked neither fails nor uses up a fault.
  EXPECT_TRUE(service_.send(push, true));
  std::vector<int> statuses;
  for (int i = 0; i < 3; ++i) {
    auto sent = service_.send(push, false);
    statuses.push_back(sent ? 200 : sent.error().httpStatus());
  }
  EXPECT_EQ(statuses, (std::vector<int>{429, 503, 200}));
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST(PushServiceIds, ASendWithoutAMessageIdFailsAsInternalAndDeliversNothing) {
  FakeRegistration device;
  int deliveries = 0;
  PushService service{device,
                      [&deliveries](const Delivery&) {
                        ++deliveries;
                        return JsObject{};
                      },
                      []() -> host::Result<std::string> { return host::fail("no random bytes"); }};
  const Message push = message(R"({"token": "tok", "data": {"k": "v"}})");
  auto sent = service.send(push, false);
  ASSERT_FALSE(sent);
  // A missing id fails as INTERNAL, which maps to 500 and keeps the generator's reason in the
  // message.
  EXPECT_EQ(sent.error().httpStatus(), 500);
  EXPECT_THAT(sent.error().message, HasSubstr("no random bytes"));
  EXPECT_EQ(deliveries, 0);
  // A send only checked needs no id of its own.
  EXPECT_TRUE(service.send(push, true));
}

TEST_F(PushServiceTest, ChangesTopicsForTheTokenThisDeviceHolds) {
  // Results follow the order of the batch: the held token is changed, another token is NOT_FOUND
  // and the empty one is INVALID_ARGUMENT.
  const std::vector<TopicResult> added =
      service_.changeTopic({"sport", {"tok", "other", ""}}, true);
  EXPECT_EQ(added, (std::vector<TopicResult>{TopicResult::kOk, TopicResult::kNotFound,
                                             TopicResult::kInvalidArgument}));
  EXPECT_TRUE(device_.isSubscribed("sport"));
  EXPECT_EQ(service_.changeTopic({"sport", {"tok"}}, false),
            std::vector<TopicResult>{TopicResult::kOk});
  EXPECT_FALSE(device_.isSubscribed("sport"));

  // With a limit of one and "news" already held, subscribing to "tv" is refused as too many
  // topics.
  device_.maxTopics_ = 1;
  EXPECT_EQ(service_.changeTopic({"tv", {"tok"}}, true),
            std::vector<TopicResult>{TopicResult::kTooManyTopics});
}

TEST(MessageIdTest, WritesTheTimeAndTheRandomBytes) {
  const std::uint8_t bytes[8] = {0, 1, 2, 3, 0xfc, 0xfd, 0xfe, 0xff};
  // The milliseconds go before "%", and the eight bytes after it become sixteen lowercase hex
  // digits.
  EXPECT_EQ(messageId(std::chrono::milliseconds(1700000000123), bytes),
            "0:1700000000123%00010203fcfdfeff");
}

}  // namespace
}  // namespace host::services::messaging
