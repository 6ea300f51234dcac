// The user-notification centre's value types and the handler of the bridge's notification router.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/js_value.h"

namespace platform {

// A payload dictionary as the platform delivers it (a remote notification's user info).
using UserInfo = JsObject;

struct NotificationContent {
  std::string title;     // empty when the notification has none
  std::string subtitle;  // empty when none
  std::string body;      // empty when none
  UserInfo userInfo;
  std::string categoryIdentifier;
};

struct NotificationRequest {
  std::string identifier;
  NotificationContent content;
};

struct Notification {
  NotificationRequest request;
};

// The action identifiers of a response to a notification.
inline constexpr std::string_view kDefaultActionIdentifier =
    "UNNotificationDefaultActionIdentifier";
inline constexpr std::string_view kDismissActionIdentifier =
    "UNNotificationDismissActionIdentifier";

struct NotificationResponse {
  Notification notification;
  std::string actionIdentifier;
  // Present only for a text-input response: the text the user entered (possibly empty).
  std::optional<std::string> userText;
};

// How a notification is presented in the foreground; raw values combine by bitwise or.
enum PresentationOption : std::uint32_t {
  kPresentationBadge = 1,
  kPresentationSound = 2,
  kPresentationAlert = 4,
};
using PresentationOptions = std::uint32_t;

// The handler that the bridge's notification router forwards the user-notification centre's
// delegate callbacks to. Called on the thread the router delivers on; must not block.
class NotificationHandler {
 public:
  NotificationHandler() = default;
  virtual ~NotificationHandler() = default;
  NotificationHandler(const NotificationHandler&) = delete;
  NotificationHandler& operator=(const NotificationHandler&) = delete;
  // A notification is about to be presented in the foreground; returns how to present it.
  virtual PresentationOptions willPresent(const Notification& notification) = 0;
  // The user responded to a notification.
  virtual void didReceiveResponse(const NotificationResponse& response) = 0;
};

}  // namespace platform
