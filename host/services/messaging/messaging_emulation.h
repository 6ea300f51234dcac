// The messaging side of the emulated phone as the composition root installs it: the messaging
// service, the user-notification centre and the push composer, with their device actions.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/services/messaging/emulated_messaging.h"
#include "host/services/messaging/emulated_notification_center.h"
#include "host/services/messaging/push_composer.h"
#include "platform/foundation.h"

namespace host {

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

struct MessagingEmulation {
  // `appNotifications` receives "didReceiveRemoteNotification" postings of the push composer.
  MessagingEmulation(Journal& journal, platform::NotificationCenter& appNotifications)
      : messaging(journal),
        notifications(journal),
        composer(messaging, notifications, appNotifications, foregroundFromJournal(journal),
                 newMessageId) {}

  // A message id from the clock and the system's random generator; throws std::runtime_error
  // when the generator gives no bytes (the send then fails).
  static std::string newMessageId() {
    std::array<std::uint8_t, 8> random{};
    if (!EmulatedMessagingService::systemRandom(random)) {
      throw std::runtime_error("no random bytes for a message id");
    }
    return services::messaging::messageId(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              std::chrono::system_clock::now().time_since_epoch()),
                                          random);
  }

  void registerActions(DeviceActions& actions) {
    messaging.registerActions(actions);
    notifications.registerActions(actions);
    composer.registerActions(actions);
  }

  EmulatedMessagingService messaging;
  EmulatedNotificationCenter notifications;
  PushComposer composer;  // last: uses the two above
};

}  // namespace host
