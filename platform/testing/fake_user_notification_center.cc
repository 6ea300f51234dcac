/*
 * Implements the notification-centre fake. Each interface call records its name, and the three
 * getters and authorization push a completion into the queue instead of calling it, so nothing
 * reaches the caller until the test calls complete(). Each queued completion captures the status,
 * grant answer, error or delivered list as they were at call time, so later setters leave pending
 * answers unchanged. The removal calls change the delivered list at once and queue nothing.
 */
#include "platform/testing/fake_user_notification_center.h"

#include <algorithm>

namespace platform::testing {

void FakeUserNotificationCenter::getNotificationSettings(SettingsCompletion completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back("getNotificationSettings");
  completions_.push([completion = std::move(completion), status = status_] {
    completion(NotificationSettings{status});
  });
}

void FakeUserNotificationCenter::requestAuthorization(AuthorizationOptions options,
                                                      AuthorizationCompletion completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back("requestAuthorization");
  requested_.push_back(options);
  // Example: requestAuthorization, then answerAuthorization(false, error), then complete() still
  // calls this completion with granted true and no error, the defaults at call time.
  completions_.push([completion = std::move(completion), granted = granted_,
                     error = authorizationError_] { completion(granted, error); });
}

void FakeUserNotificationCenter::getDeliveredNotifications(DeliveredCompletion completion) {
  std::lock_guard lock(mutex_);
  calls_.push_back("getDeliveredNotifications");
  // The list is copied, so a removal made before complete() still leaves the old list in this
  // answer.
  completions_.push(
      [completion = std::move(completion), delivered = delivered_] { completion(delivered); });
}

void FakeUserNotificationCenter::removeDeliveredNotifications(
    std::vector<std::string> identifiers) {
  std::lock_guard lock(mutex_);
  calls_.push_back("removeDeliveredNotifications");
  // Matches on the request identifier; an identifier that matches nothing removes nothing, and a
  // repeated identifier removes nothing more.
  std::erase_if(delivered_, [&](const Notification& n) {
    return std::find(identifiers.begin(), identifiers.end(), n.request.identifier) !=
           identifiers.end();
  });
  // Moved only after the erase, because the predicate still searches the identifiers; moving them
  // earlier would leave it searching a moved-from vector.
  removed_.push_back(std::move(identifiers));
}

void FakeUserNotificationCenter::removeAllDeliveredNotifications() {
  std::lock_guard lock(mutex_);
  calls_.push_back("removeAllDeliveredNotifications");
  // Records nothing in removed_, so removedIdentifiers() shows only removals by identifier.
  delivered_.clear();
}

void FakeUserNotificationCenter::setAuthorizationStatus(AuthorizationStatus status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

void FakeUserNotificationCenter::answerAuthorization(bool granted,
                                                     std::optional<ServiceError> error) {
  std::lock_guard lock(mutex_);
  granted_ = granted;
  // Omitting the error resets it to none, clearing any earlier error.
  authorizationError_ = std::move(error);
}

void FakeUserNotificationCenter::setDelivered(std::vector<Notification> notifications) {
  std::lock_guard lock(mutex_);
  delivered_ = std::move(notifications);
}

std::vector<std::string> FakeUserNotificationCenter::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<AuthorizationOptions> FakeUserNotificationCenter::requestedOptions() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

std::vector<std::vector<std::string>> FakeUserNotificationCenter::removedIdentifiers() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

std::vector<Notification> FakeUserNotificationCenter::delivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

}  // namespace platform::testing
