/*
 * Implements the test messaging service: every operation appends a text entry to one ordered call
 * list, and the asynchronous ones queue a completion that runs only when the test calls
 * complete(). Answers come from fields the test sets with answerToken and answerWithError, and
 * they are read when the operation is made rather than when its completion runs. One mutex guards
 * all recorded state; the completion queue has its own.
 */
#include "platform/testing/fake_messaging_service.h"

#include <cstdio>
#include <cstdlib>

#include "platform/crypto.h"

namespace platform::testing {

void FakeMessagingService::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

void FakeMessagingService::setAutoInitEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  autoInit_ = enabled;
  calls_.push_back(enabled ? "setAutoInitEnabled(true)" : "setAutoInitEnabled(false)");
}

void FakeMessagingService::token(TokenCompletion completion) {
  // Recorded before taking the lock, because record locks the same mutex.
  record("token");
  std::lock_guard lock(mutex_);
  // Captures the current token and error by value, by default "fake-token" and no error, so a
  // later answerToken does not change an answer already queued.
  completions_.push([completion = std::move(completion), token = token_, error = tokenError_] {
    completion(token, error);
  });
}

void FakeMessagingService::deleteToken(ErrorCompletion completion) {
  record("deleteToken");
  std::lock_guard lock(mutex_);
  completions_.push(
      [completion = std::move(completion), error = deleteError_] { completion(error); });
}

void FakeMessagingService::subscribe(std::string topic, ErrorCompletion completion) {
  record("subscribe(" + topic + ")");
  std::lock_guard lock(mutex_);
  completions_.push(
      [completion = std::move(completion), error = subscribeError_] { completion(error); });
}

void FakeMessagingService::unsubscribe(std::string topic, ErrorCompletion completion) {
  record("unsubscribe(" + topic + ")");
  std::lock_guard lock(mutex_);
  completions_.push(
      [completion = std::move(completion), error = unsubscribeError_] { completion(error); });
}

void FakeMessagingService::setDelegate(std::weak_ptr<MessagingDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
  calls_.push_back("setDelegate");
}

void FakeMessagingService::setApnsToken(Bytes deviceToken) {
  // The hex text is built before locking, and the raw bytes are kept as well for apnsTokens().
  std::string hex = lowerHex(deviceToken);
  std::lock_guard lock(mutex_);
  apnsTokens_.push_back(std::move(deviceToken));
  calls_.push_back("setApnsToken(" + hex + ")");
}

void FakeMessagingService::appDidReceiveMessage(const UserInfo& userInfo) {
  std::lock_guard lock(mutex_);
  messages_.push_back(userInfo);
  calls_.push_back("appDidReceiveMessage");
}

void FakeMessagingService::answerToken(std::optional<std::string> token,
                                       std::optional<ServiceError> error) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
  tokenError_ = std::move(error);
}

void FakeMessagingService::answerWithError(const std::string& op,
                                           std::optional<ServiceError> error) {
  std::lock_guard lock(mutex_);
  if (op == "deleteToken") {
    deleteError_ = std::move(error);
  } else if (op == "subscribe") {
    subscribeError_ = std::move(error);
  } else if (op == "unsubscribe") {
    unsubscribeError_ = std::move(error);
  } else {
    // An unknown op name ends the test process at once instead of being ignored, so a misspelt op
    // cannot pass silently.
    std::fprintf(stderr, "FakeMessagingService: no operation \"%s\"\n", op.c_str());
    std::abort();
  }
}

std::vector<std::string> FakeMessagingService::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeMessagingService::autoInitEnabled() const {
  std::lock_guard lock(mutex_);
  return autoInit_;
}

std::vector<Bytes> FakeMessagingService::apnsTokens() const {
  std::lock_guard lock(mutex_);
  return apnsTokens_;
}

std::vector<UserInfo> FakeMessagingService::receivedMessages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::shared_ptr<MessagingDelegate> FakeMessagingService::delegate() const {
  std::lock_guard lock(mutex_);
  // Null once the delegate the plugin set has been destroyed.
  return delegate_.lock();
}

}  // namespace platform::testing
