// The messaging services of the emulated phone, as a program installs them together: the
// messaging service (messaging_service.h), the user-notification centre and the push composer
// that delivers to both, with their device actions.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/base/clock.h"
#include "host/base/random_source.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/services/messaging/messaging_service.h"
#include "host/services/messaging/push_composer.h"
#include "host/services/messaging/user_notification_center.h"
#include "platform/foundation.h"

namespace host::services::messaging {

// Whether the application is in the foreground, as the UIKit callbacks journaled from now on tell
// ("didEnterBackground", "willEnterForeground"); true until the first of them. Any thread.
inline std::function<bool()> foregroundFromJournal(Journal& journal) {
  auto foreground = std::make_shared<std::atomic<bool>>(true);
  journal.watch([foreground](const JournalEntry& entry, const std::string&) {
    if (entry.component != "uikit" || entry.op != "applicationCallback") return;
    const platform::JsValue* name = entry.args.find("name");
    if (name == nullptr || name->asString() == nullptr) return;
    if (*name->asString() == "didEnterBackground") *foreground = false;
    if (*name->asString() == "willEnterForeground") *foreground = true;
  });
  return [foreground] { return foreground->load(); };
}

struct MessagingServices {
  // `appNotifications` receives "didReceiveRemoteNotification" postings of the push composer.
  // `clock` and `random` must outlive the services.
  MessagingServices(Journal& journal, platform::NotificationCenter& appNotifications,
                    const Clock& clock, RandomSource& random)
      : messaging(journal, random),
        notifications(journal),
        composer(messaging, notifications, appNotifications, foregroundFromJournal(journal),
                 messageIds(clock, random)) {}

  // A message id from `clock` and `random`; an error when it gives no bytes (the send then
  // fails).
  static PushService::MessageIds messageIds(const Clock& clock, RandomSource& random) {
    return [&clock, &random]() -> Result<std::string> {
      std::array<std::uint8_t, 8> bytes{};
      if (Result<> filled = random.fill(bytes); !filled) {
        return fail("no message id could be made: " + filled.error().message);
      }
      return messageId(clock.now().time_since_epoch(), bytes);
    };
  }

  void registerActions(DeviceActions& actions) {
    messaging.registerActions(actions);
    notifications.registerActions(actions);
    composer.registerActions(actions);
  }

  MessagingService messaging;
  UserNotificationCenter notifications;
  PushComposer composer;  // last: uses the two above
};

}  // namespace host::services::messaging
