// The push composer: takes a whole push message in the service's HTTP v1 message format and
// delivers it to this device as the push network would (device action "messaging.send").
//
// The message: {"token" or "topic": string, "notification"?: {"title"?, "body"?: string},
// "data"?: {key: string}, "apns"?: {"headers"?: {...}, "payload"?: {"aps"?: {"alert"?: string or
// {"title"?, "subtitle"?, "body"?: string}, "badge"?: integer, "sound"?: string or object,
// "category"?: string, "content-available"?: integer, ...}, custom keys...}}}. Other fields are
// ignored. The notification's user info is the APNs payload: "aps" (with the notification's title
// and body merged into its alert where the alert does not set them), the payload's custom keys,
// then the data entries beside "aps" (a data entry replaces a custom key of the same name).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "host/adapters/openssl_random.h"
#include "host/base/result.h"
#include "host/device/device_actions.h"
#include "host/services/messaging/emulated_messaging.h"
#include "host/services/messaging/emulated_notification_center.h"
#include "platform/foundation.h"

namespace host {

// A push message read and checked, ready to be delivered.
struct ComposedPush {
  std::optional<std::string> token;  // exactly one of token and topic
  std::optional<std::string> topic;
  platform::Notification notification;
  // Something to show: a title, subtitle or body, a badge or a sound.
  bool visible = false;
  // "content-available" is 1: the app is woken with the payload.
  bool contentAvailable = false;
};

// Reads the message under "message" of the action's `args`; a fault names the field
// ("message.data.k must be a string"). `identifier` becomes the notification's request
// identifier.
Result<ComposedPush> composePush(const platform::JsObject& args, std::string identifier);

class PushComposer {
 public:
  // `inForeground` tells whether the application is in the foreground (main thread); `random`
  // makes the notifications' request identifiers.
  PushComposer(EmulatedMessagingService& messaging, EmulatedNotificationCenter& notifications,
               platform::NotificationCenter& appNotifications, std::function<bool()> inForeground,
               RandomSource random = randomBytes);

  // Delivers a message that reaches this device: one addressed to the token the service holds or
  // to a topic it is subscribed to. In the foreground a visible message is presented through the
  // router (and listed when the flags show it); in the background it is listed. With
  // "content-available" the payload is also posted as "didReceiveRemoteNotification". Data:
  // {"id", "delivered", "flags" (when presented), "listed", "posted"}. Fails, delivering nothing,
  // for a message of the wrong shape or when no random bytes can be had for its identifier. Main
  // thread.
  DeviceResult send(const platform::JsObject& args);

  // Registers "messaging.send".
  void registerActions(DeviceActions& actions);

 private:
  EmulatedMessagingService& messaging_;
  EmulatedNotificationCenter& notifications_;
  platform::NotificationCenter& appNotifications_;
  std::function<bool()> inForeground_;
  const RandomSource random_;
};

}  // namespace host
