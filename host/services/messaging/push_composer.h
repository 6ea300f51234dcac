// The push composer: plays the push network towards this device. It owns the messaging server's
// push service and hands what a send delivers to the phone: presented in the foreground, listed
// in the background, posted to the application with "content-available". The device action
// "messaging.send" takes a message in the service's HTTP v1 format (the `message` of a send
// request) and goes through the same push service as the REST API's send, so that both accept
// and refuse the same messages; "messaging.failNextSend" plans a fault of the send API.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/base/thread_check.h"
#include "host/device/device_actions.h"
#include "host/services/messaging/messaging_service.h"
#include "host/services/messaging/push_service.h"
#include "host/services/messaging/user_notification_center.h"
#include "platform/foundation.h"

namespace host::services::messaging {

class PushComposer {
 public:
  // `inForeground` tells whether the application is in the foreground (main thread).
  // `messageIds` makes the id of each message sent.
  PushComposer(MessagingService& messaging, UserNotificationCenter& notifications,
               platform::NotificationCenter& appNotifications, std::function<bool()> inForeground,
               PushService::MessageIds messageIds);

  // What the REST API's send and the device action send through. Main thread.
  PushService& push() { return push_; }

  // Hands a delivery to the phone. In the foreground a visible message is presented through the
  // router (and listed when the flags show it); in the background it is listed. With
  // "content-available" the payload is also posted as "didReceiveRemoteNotification". Returns
  // {"delivered": true, "flags" (when presented), "listed", "posted"}. Main thread.
  platform::JsObject deliver(const Delivery& delivery);

  // "messaging.send" {"message", "validateOnly"?}: {"id", "delivered", ...deliver's}; refused as
  // the send API refuses, with the message naming the field. Main thread.
  DeviceResult send(const platform::JsObject& args);

  // Registers "messaging.send" and "messaging.failNextSend".
  void registerActions(DeviceActions& actions);

 private:
  // The device's registration as the push service sees it.
  class Registration final : public DeviceRegistration {
   public:
    explicit Registration(MessagingService& messaging) : messaging_(messaging) {}
    std::optional<std::string> token() const override { return messaging_.currentToken(); }
    bool isSubscribed(std::string_view topic) const override {
      return messaging_.isSubscribed(std::string(topic));
    }
    bool setSubscribed(const std::string& topic, bool subscribed) override {
      return messaging_.setSubscribedByServer(topic, subscribed);
    }

   private:
    MessagingService& messaging_;
  };

  UserNotificationCenter& notifications_;
  platform::NotificationCenter& appNotifications_;
  std::function<bool()> inForeground_;
  Registration registration_;
  PushService push_;
  // The main thread: the first that delivers.
  ThreadCheck mainThread_{"the main thread", ThreadCheck::BindAtFirstCheck{}};
};

}  // namespace host::services::messaging
