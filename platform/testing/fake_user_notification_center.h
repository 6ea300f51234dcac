// A user-notification centre for plugin tests: keeps an authorization status, an answer to
// authorization requests and a delivered list; records what it was asked; holds completions
// until the test runs them.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/completion_queue.h"
#include "platform/user_notification_center.h"

namespace platform::testing {

class FakeUserNotificationCenter final : public UserNotificationCenter {
 public:
  void getNotificationSettings(SettingsCompletion completion) override;
  void requestAuthorization(AuthorizationOptions options,
                            AuthorizationCompletion completion) override;
  void getDeliveredNotifications(DeliveredCompletion completion) override;
  // Records the identifiers and removes the matching delivered notifications.
  void removeDeliveredNotifications(std::vector<std::string> identifiers) override;
  void removeAllDeliveredNotifications() override;

  void setAuthorizationStatus(AuthorizationStatus status);
  // How authorization requests are answered from now on.
  void answerAuthorization(bool granted, std::optional<ServiceError> error = std::nullopt);
  void setDelivered(std::vector<Notification> notifications);

  int complete() { return completions_.runAll(); }
  std::size_t pendingCompletions() const { return completions_.size(); }

  // Operations in order: "getNotificationSettings", "requestAuthorization",
  // "getDeliveredNotifications", "removeDeliveredNotifications", "removeAllDeliveredNotifications".
  std::vector<std::string> calls() const;
  std::vector<AuthorizationOptions> requestedOptions() const;
  std::vector<std::vector<std::string>> removedIdentifiers() const;
  std::vector<Notification> delivered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  AuthorizationStatus status_ = kAuthorizationNotDetermined;
  bool granted_ = true;
  std::optional<ServiceError> authorizationError_;
  std::vector<Notification> delivered_;
  std::vector<AuthorizationOptions> requested_;
  std::vector<std::vector<std::string>> removed_;
  CompletionQueue completions_;
};

}  // namespace platform::testing
