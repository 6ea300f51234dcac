// A messaging service for plugin tests: records every operation in order, answers from what the
// test set, and holds completions until the test runs them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/messaging_service.h"
#include "platform/testing/completion_queue.h"

namespace platform::testing {

class FakeMessagingService final : public MessagingService {
 public:
  void setAutoInitEnabled(bool enabled) override;
  void token(TokenCompletion completion) override;
  void deleteToken(ErrorCompletion completion) override;
  void subscribe(std::string topic, ErrorCompletion completion) override;
  void unsubscribe(std::string topic, ErrorCompletion completion) override;
  void setDelegate(std::weak_ptr<MessagingDelegate> delegate) override;
  void setApnsToken(Bytes deviceToken) override;
  void appDidReceiveMessage(const UserInfo& userInfo) override;

  // Answers to the next operations (they stay until changed).
  void answerToken(std::optional<std::string> token, std::optional<ServiceError> error);
  // The error of "deleteToken", "subscribe" or "unsubscribe" (none: success).
  void answerWithError(const std::string& op, std::optional<ServiceError> error);

  // Runs the held completions; returns how many ran.
  int complete() { return completions_.runAll(); }
  std::size_t pendingCompletions() const { return completions_.size(); }

  // Operations in order, e.g. "setAutoInitEnabled(true)", "token", "subscribe(news)",
  // "setDelegate", "setApnsToken(0a0b)", "appDidReceiveMessage".
  std::vector<std::string> calls() const;
  bool autoInitEnabled() const;
  std::vector<Bytes> apnsTokens() const;
  std::vector<UserInfo> receivedMessages() const;
  std::shared_ptr<MessagingDelegate> delegate() const;

 private:
  void record(std::string call);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  bool autoInit_ = false;
  std::vector<Bytes> apnsTokens_;
  std::vector<UserInfo> messages_;
  std::weak_ptr<MessagingDelegate> delegate_;
  std::optional<std::string> token_ = "fake-token";
  std::optional<ServiceError> tokenError_;
  std::optional<ServiceError> deleteError_;
  std::optional<ServiceError> subscribeError_;
  std::optional<ServiceError> unsubscribeError_;
  CompletionQueue completions_;
};

}  // namespace platform::testing
