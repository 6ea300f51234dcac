// The user-notification centre: notification permission, the delivered notifications and their
// removal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/service_error.h"
#include "platform/user_notifications.h"

namespace platform {

// The centre's authorization status, a raw value: the centre may report values beyond those
// named here.
using AuthorizationStatus = std::int64_t;
inline constexpr AuthorizationStatus kAuthorizationNotDetermined = 0;
inline constexpr AuthorizationStatus kAuthorizationDenied = 1;
inline constexpr AuthorizationStatus kAuthorizationAuthorized = 2;
inline constexpr AuthorizationStatus kAuthorizationProvisional = 3;
inline constexpr AuthorizationStatus kAuthorizationEphemeral = 4;

// What an authorization request asks for; raw values combine by bitwise or.
enum AuthorizationOption : std::uint32_t {
  kAuthorizationBadge = 1,
  kAuthorizationSound = 2,
  kAuthorizationAlert = 4,
  kAuthorizationCarPlay = 8,
  kAuthorizationCriticalAlert = 16,
  kAuthorizationProvidesAppSettings = 32,
  kAuthorizationProvisionalOption = 64,
};
using AuthorizationOptions = std::uint32_t;

struct NotificationSettings {
  AuthorizationStatus authorizationStatus = kAuthorizationNotDetermined;
};

class UserNotificationCenter {
 public:
  using SettingsCompletion = std::function<void(NotificationSettings settings)>;
  using AuthorizationCompletion =
      std::function<void(bool granted, std::optional<ServiceError> error)>;
  using DeliveredCompletion = std::function<void(std::vector<Notification> notifications)>;

  UserNotificationCenter() = default;
  virtual ~UserNotificationCenter() = default;
  UserNotificationCenter(const UserNotificationCenter&) = delete;
  UserNotificationCenter& operator=(const UserNotificationCenter&) = delete;

  // Reads the current settings. `completion` runs exactly once, later, on the centre's thread.
  virtual void getNotificationSettings(SettingsCompletion completion) = 0;
  // Asks the user for `options`. `completion` runs exactly once, later, on the centre's thread,
  // with whether they were granted and an error or none.
  virtual void requestAuthorization(AuthorizationOptions options,
                                    AuthorizationCompletion completion) = 0;
  // The notifications shown in the notification list, oldest first. `completion` runs exactly
  // once, later, on the centre's thread.
  virtual void getDeliveredNotifications(DeliveredCompletion completion) = 0;
  // Removes the delivered notifications whose request identifiers are in `identifiers`; an
  // identifier that matches nothing is no error. Any thread; may finish after it returns.
  virtual void removeDeliveredNotifications(std::vector<std::string> identifiers) = 0;
  // Removes every delivered notification. Any thread; may finish after it returns.
  virtual void removeAllDeliveredNotifications() = 0;
};

}  // namespace platform
