/*
 * Exercises MessagingService through its own calls and through the device channel's "messaging.*"
 * actions, using a fixture that records delegate reports and can make random bytes fail on demand.
 * Each helper posts one operation, drains the worker and returns what the completion saw, so
 * assertions made right after a helper see a finished result. Tests that keep state open a store,
 * call keepIn before using the service, and then check what a second service or the store itself
 * reads back. The fixture declares the service last, so it is built after the journal and random
 * source it refers to and destroyed before them.
 */
#include "host/services/messaging/messaging_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/services/messaging/topics.h"
#include "host/testing/function_random.h"
#include "host/testing/held_writer.h"
#include "host/testing/manual_clock.h"
#include "host/testing/scratch_folder.h"

namespace host::services::messaging {
namespace {

using platform::JsObject;
using platform::JsValue;
using platform::ServiceError;

// Reports arrive on the worker while the test thread reads them, so both sides take this lock.
class RecordingDelegate final : public platform::MessagingDelegate {
 public:
  void didReceiveRegistrationToken(const std::optional<std::string>& token) override {
    std::lock_guard lock(mutex_);
    tokens_.push_back(token);
  }
  // Returns a copy so the caller can compare it without holding the lock.
  std::vector<std::optional<std::string>> tokens() const {
    std::lock_guard lock(mutex_);
    return tokens_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::optional<std::string>> tokens_;
};

// The thread id lets a test check that the completion did not run on the calling thread.
struct TokenAnswer {
  std::optional<std::string> token;
  std::optional<ServiceError> error;
  std::thread::id thread;
};

class MessagingServiceTest : public ::testing::Test {
 protected:
  // Wired before any test body runs, so every report and every "messaging.*" action in a test
  // reaches this fixture.
  MessagingServiceTest() {
    service_.setDelegate(delegate_);
    service_.registerActions(actions_);
  }

  // The completion writes into a local captured by reference, and drain() blocks until it has run,
  // so returning the answer afterwards is race-free; if it never runs, the answer holds neither
  // token nor error.
  TokenAnswer requestToken() {
    TokenAnswer answer;
    service_.token([&answer](std::optional<std::string> token, std::optional<ServiceError> error) {
      answer = {std::move(token), std::move(error), std::this_thread::get_id()};
    });
    service_.drain();
    return answer;
  }

  // Takes subscribe or unsubscribe as a member pointer because both share one signature; the
  // result stays nullopt both on success and if the completion never ran.
  std::optional<ServiceError> run(
      void (MessagingService::*op)(std::string, platform::MessagingService::ErrorCompletion),
      std::string topic) {
    std::optional<ServiceError> result;
    (service_.*op)(std::move(topic),
                   [&result](std::optional<ServiceError> error) { result = std::move(error); });
    service_.drain();
    return result;
  }

  std::optional<ServiceError> deleteToken() {
    // Seeded with a "not run" error so a completion that never ran is not read as success, unlike
    // run().
    std::optional<ServiceError> result{ServiceError{"not run", ""}};
    service_.deleteToken([&result](std::optional<ServiceError> error) { result = error; });
    service_.drain();
    return result;
  }

  testing::ManualClock clock_;
  Journal journal_{clock_};
  DeviceActions actions_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  // Atomic because the random source is called on the worker while the test thread flips it.
  std::atomic<bool> randomFails_ = false;
  OpenSslRandom real_;
  // Passes through to OpenSSL unless randomFails_ is set, so one test can switch token making off
  // and on again.
  testing::FunctionRandom random_{[this](std::span<std::uint8_t> bytes) -> Result<> {
    if (randomFails_) return fail("no entropy");
    return real_.fill(bytes);
  }};
  MessagingService service_{journal_, random_};
};

TEST_F(MessagingServiceTest, TokenIsOpaqueStableAndCompletesOnTheWorker) {
  const TokenAnswer first = requestToken();
  ASSERT_TRUE(first.token);
  EXPECT_FALSE(first.error);
  EXPECT_NE(first.thread, std::this_thread::get_id());
  // Checks only the shape of the token, its size and where the colon falls, not its content.
  EXPECT_EQ(first.token->size(), 163u);
  EXPECT_EQ(first.token->find(':'), 22u);
  EXPECT_EQ(requestToken().token, first.token);
  EXPECT_EQ(service_.currentToken(), first.token);
  // No report is made for a first token, nor for the new one requested after deleteToken.
  EXPECT_TRUE(delegate_->tokens().empty()) << "a first token replaces nothing";

  EXPECT_FALSE(deleteToken());
  EXPECT_EQ(service_.currentToken(), std::nullopt);
  const TokenAnswer second = requestToken();
  ASSERT_TRUE(second.token);
  EXPECT_NE(second.token, first.token);
  EXPECT_TRUE(delegate_->tokens().empty());
}

TEST_F(MessagingServiceTest, NoRandomBytesFailsTheRequestsThatNeedANewToken) {
  randomFails_ = true;
  const TokenAnswer failed = requestToken();
  EXPECT_FALSE(failed.token);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->localizedDescription, MessagingService::kNoRandomBytes);
  EXPECT_NE(failed.error->description.find("MessagingErrorDomain"), std::string::npos);
  // The subscription fails with the very error of the token request, since subscribing needs a
  // token and none can be made.
  EXPECT_EQ(run(&MessagingService::subscribe, "news"), failed.error) << "subscribing needs a token";
  EXPECT_FALSE(service_.isSubscribed("news"));
  EXPECT_EQ(service_.currentToken(), std::nullopt);

  // A token that is already held, or chosen by the device channel, needs no random bytes.
  ASSERT_TRUE(actions_.run("messaging.refreshToken", {{"token", "held"}}).has_value());
  // A token installed by refreshToken needs no random bytes, so requests and subscriptions succeed
  // while randomFails_ is still true.
  EXPECT_EQ(requestToken().token, "held");
  EXPECT_EQ(run(&MessagingService::subscribe, "news"), std::nullopt);

  randomFails_ = false;
  // Once the held token is deleted, the next request must make a new one, which works again now
  // that random bytes are back.
  EXPECT_FALSE(deleteToken());
  EXPECT_TRUE(requestToken().token);
}

TEST_F(MessagingServiceTest, NextTokenOverridesAndReportsAReplacement) {
  const auto original = requestToken().token;
  ASSERT_TRUE(actions_.run("messaging.setNextToken", {{"token", "chosen"}}).has_value());
  EXPECT_EQ(requestToken().token, "chosen");
  EXPECT_EQ(requestToken().token, "chosen");
  // Two requests yield the chosen token, but the delegate hears of it only once, when it replaced
  // the original.
  EXPECT_EQ(delegate_->tokens(), std::vector<std::optional<std::string>>{"chosen"})
      << "reported once, when it replaced " << *original;

  // A null token makes later requests complete with neither token nor error.
  ASSERT_TRUE(actions_.run("messaging.setNextToken", {{"token", nullptr}}).has_value());
  const TokenAnswer none = requestToken();
  EXPECT_FALSE(none.token);
  EXPECT_FALSE(none.error);
}

TEST_F(MessagingServiceTest, RefreshReportsToTheDelegateAndBecomesTheToken) {
  ASSERT_TRUE(actions_.run("messaging.refreshToken", {{"token", "fresh"}}).has_value());
  ASSERT_TRUE(actions_.run("messaging.refreshToken", {{"token", nullptr}}).has_value());
  // Reports are posted to the worker, so draining is needed before reading them.
  service_.drain();
  EXPECT_EQ(delegate_->tokens(), (std::vector<std::optional<std::string>>{"fresh", std::nullopt}));
  // The null refresh was reported but did not clear the held token: requests still yield "fresh".
  EXPECT_EQ(requestToken().token, "fresh");
}

TEST_F(MessagingServiceTest, FailNextFailsOnlyTheNextOperationOfThatKind) {
  // Each kind is armed in turn; its first attempt must fail and its second succeed, showing the
  // injected failure is taken once.
  for (const char* op : {"token", "deleteToken", "subscribe", "unsubscribe"}) {
    SCOPED_TRACE(op);
    ASSERT_TRUE(
        actions_.run("messaging.failNext", {{"op", op}, {"description", "Boom"}}).has_value());
    // A std::string copy so the lambda compares names by value rather than by pointer.
    const std::string name = op;
    auto attempt = [&]() -> std::optional<ServiceError> {
      if (name == "token") return requestToken().error;
      if (name == "deleteToken") return deleteToken();
      return run(
          name == "subscribe" ? &MessagingService::subscribe : &MessagingService::unsubscribe,
          "news");
    };
    const auto error = attempt();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->localizedDescription, "Boom");
    // The injected description appears quoted inside the full error description as well as being
    // the localized one.
    EXPECT_NE(error->description.find("\"Boom\""), std::string::npos) << error->description;
    EXPECT_FALSE(attempt());
  }
}

TEST_F(MessagingServiceTest, TopicsFollowTheNamingRule) {
  // 900 characters are accepted and one more is rejected, so the cases bound the longest name the
  // rule allows.
  const std::string longest(900, 'a');
  for (const std::string& topic : {std::string("news"), std::string("A-z_0.9~%"), longest}) {
    EXPECT_FALSE(run(&MessagingService::subscribe, topic)) << topic;
    EXPECT_TRUE(service_.isSubscribed(topic)) << topic;
  }
  for (const std::string& topic :
       {std::string(""), longest + "a", std::string("a/b"), std::string("sp ace"),
        std::string("caf\xc3\xa9"), std::string("/topics/news")}) {
    const auto error = run(&MessagingService::subscribe, topic);
    ASSERT_TRUE(error) << topic;
    EXPECT_EQ(error->localizedDescription, "Invalid topic name");
    EXPECT_FALSE(service_.isSubscribed(topic));
  }
}

// Unsubscribing one topic leaves the others, and deleting the token drops every subscription.
TEST_F(MessagingServiceTest, SubscriptionsLastUntilUnsubscribedOrTheTokenIsDeleted) {
  EXPECT_FALSE(run(&MessagingService::subscribe, "news"));
  EXPECT_FALSE(run(&MessagingService::subscribe, "sport"));
  EXPECT_TRUE(service_.currentToken()) << "subscribing registers the app";
  EXPECT_FALSE(run(&MessagingService::unsubscribe, "news"));
  EXPECT_FALSE(service_.isSubscribed("news"));
  EXPECT_TRUE(service_.isSubscribed("sport"));
  EXPECT_FALSE(deleteToken());
  EXPECT_FALSE(service_.isSubscribed("sport"));
}

// What the topic management API changes is kept by the server as the app's own subscribe is: a
// service that takes up the store finds it.
TEST_F(MessagingServiceTest, TheServersTopicChangesAreKeptWithTheAppsOwn) {
  // An in-memory store, given to the service before it is used, as keepIn requires.
  auto store = Store::open({std::string(Store::kInMemory)});
  ASSERT_TRUE(store);
  service_.keepIn(**store);
  EXPECT_FALSE(run(&MessagingService::subscribe, "news"));
  EXPECT_TRUE(service_.setSubscribedByServer("sport", true));
  EXPECT_TRUE(service_.setSubscribedByServer("news", false));

  // A second service taking up the same store sees the token and the server's changes: "sport"
  // added, "news" removed.
  MessagingService again(journal_, random_);
  again.keepIn(**store);
  EXPECT_EQ(again.currentToken(), service_.currentToken());
  EXPECT_TRUE(again.isSubscribed("sport"));
  EXPECT_FALSE(again.isSubscribed("news"));
}

TEST_F(MessagingServiceTest, JournalsEveryOperationWithItsArguments) {
  // Cleared first so only the four operations below appear, in the order they were made.
  ASSERT_TRUE(journal_.clear());
  service_.setAutoInitEnabled(true);
  service_.subscribe("news", [](auto) {});
  // The device token bytes are journaled as lowercase hex, "0aff00", the same form
  // "messaging.state" reports.
  service_.setApnsToken({0x0a, 0xff, 0x00});
  service_.appDidReceiveMessage({{"k", "v"}});
  service_.drain();
  std::vector<JsObject> entries;
  for (const auto& entry : journal_.read("messaging")) {
    entries.push_back({{"component", entry.component}, {"op", entry.op}, {"args", entry.args}});
  }
  EXPECT_EQ(
      entries,
      (std::vector<JsObject>{
          {{"component", "messaging"},
           {"op", "setAutoInitEnabled"},
           {"args", JsObject{{"enabled", true}}}},
          {{"component", "messaging"}, {"op", "subscribe"}, {"args", JsObject{{"topic", "news"}}}},
          {{"component", "messaging"},
           {"op", "setApnsToken"},
           {"args", JsObject{{"token", "0aff00"}}}},
          {{"component", "messaging"},
           {"op", "messageReceived"},
           {"args", JsObject{{"userInfo", JsObject{{"k", "v"}}}}}}}));
  const auto state = actions_.run("messaging.state", {});
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(*state.value()->find("apnsToken"), JsValue("0aff00"));
  EXPECT_EQ(*state.value()->find("topics"), JsValue(platform::JsArray{"news"}));
}

TEST_F(MessagingServiceTest, DeviceActionsRejectArgsOfTheWrongShape) {
  const std::string badOp = R"(op must be "token", "deleteToken", "subscribe" or "unsubscribe")";
  // Each malformed argument set is rejected with its own message; a missing op gets the same
  // message as an unknown one.
  const std::vector<std::tuple<std::string, JsObject, std::string>> cases = {
      {"messaging.refreshToken", {}, "token must be a string or null"},
      {"messaging.refreshToken", {{"token", 1}}, "token must be a string or null"},
      {"messaging.setNextToken", {{"token", true}}, "token must be a string or null"},
      {"messaging.failNext", {{"op", "token"}}, "description must be a string"},
      {"messaging.failNext", {{"op", "getToken"}, {"description", "x"}}, badOp},
      {"messaging.failNext", {{"description", "x"}}, badOp},
  };
  for (const auto& [action, args, message] : cases) {
    const auto result = actions_.run(action, args);
    ASSERT_FALSE(result.has_value()) << action;
    EXPECT_EQ(result.error().message, message) << action;
  }
  // Since every call was rejected, no failure or null next token was armed, and a request still
  // yields a token.
  EXPECT_TRUE(requestToken().token) << "nothing was changed";
}

// A subscription completes, on the worker, once its topics are committed at the server, and the
// worker waits for that without the service's lock: while the store's writer is held, the
// completion has not run and the service already answers that the app is subscribed.
TEST_F(MessagingServiceTest, CompletesOnceTheChangeIsCommittedWithoutHoldingItsLock) {
  // A file-backed store, so the subscription's commit goes through the store's writer.
  testing::ScratchFolder folder;
  auto store = Store::open({folder.file("state.db")});
  ASSERT_TRUE(store) << store.error().message;
  service_.keepIn(**store);
  const std::optional<std::string> token = requestToken().token;
  ASSERT_TRUE(token);

  // Holding the writer keeps the subscription's commit from finishing until held is reset.
  std::optional<testing::HeldWriter> held(std::in_place, **store);
  std::atomic<bool> completed = false;
  std::optional<std::string> keptWhenCompleted;
  service_.subscribe("news", [&](std::optional<ServiceError>) {
    completed = true;
    auto kept = (*store)->read(Keeper::server, "messaging.topics", *token);
    if (kept && *kept) keptWhenCompleted = **kept;
  });
  while (!service_.isSubscribed("news")) std::this_thread::yield();
  EXPECT_FALSE(completed) << "completed before its change was committed";
  // Releasing the writer lets the commit finish; after drain the completion has read the topics
  // kept for this token.
  held.reset();
  service_.drain();
  EXPECT_EQ(keptWhenCompleted, R"(["news"])");
}

}  // namespace
}  // namespace host::services::messaging
