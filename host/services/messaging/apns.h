// Apple's push payload as this device gets it from a send: the APNs payload built from the
// message (its `apns.payload`, with the notification's title and body merged into the alert, the
// image, the data pairs and "gcm.message_id"), its headers, its size limit, and the alert as the
// phone shows it. A localized alert is shown as a phone without the app's string table shows it:
// the key itself, with "%@" filled from the arguments in order.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/services/common/document.h"
#include "host/services/common/rest_error.h"
#include "host/services/messaging/message.h"
#include "platform/js_value.h"

namespace host::services::messaging {

inline constexpr std::size_t kMaxPayloadBytes = 4'096;
inline constexpr std::size_t kMaxVoipPayloadBytes = 5'120;

// The texts a phone shows for an alert.
struct DisplayedAlert {
  std::string title;
  std::string subtitle;
  std::string body;

  bool empty() const { return title.empty() && subtitle.empty() && body.empty(); }
  friend bool operator==(const DisplayedAlert&, const DisplayedAlert&) = default;
};

// What a send delivers to this device.
struct Delivery {
  std::string messageId;
  // The APNs payload, which is also the notification's user info: "aps", the payload's custom
  // keys, every data pair as a string ("fcm_options" with the image, when there is one), and
  // "gcm.message_id".
  platform::JsObject userInfo;
  std::size_t payloadBytes = 0;  // of its JSON text
  // "apns-push-type" and "apns-priority" (as given, or derived), then the other headers given.
  StringPairs headers;
  DisplayedAlert alert;
  std::optional<long long> badge;
  std::optional<std::string> sound;  // the name; "default" for the default sound
  std::optional<std::string> category;
  std::optional<std::string> threadId;
  std::optional<std::string> image;
  bool contentAvailable = false;  // content-available: 1, the app is woken with the payload
  // Something to show: an alert text, a badge or a sound.
  bool visible() const { return !alert.empty() || badge.has_value() || sound.has_value(); }
};

// Builds what `message` delivers, with the message id `messageId`. Refuses (400 with the send-error
// detail) a payload over its limit (4,096 bytes; 5,120 for "voip") and "apns-priority" 10 for a
// background push, which APNs sends with priority 5.
RestResult<Delivery> buildDelivery(const Message& message, std::string messageId);

// The texts of `alert` (a string: the body; an object: title, subtitle and body, each replaced by
// its localized key when it has one). Anything else shows nothing.
DisplayedAlert displayAlert(const platform::JsValue& alert);

// `format` with each "%@" replaced by the next of `arguments`, "%n$@" by the n-th, and "%%" by
// "%"; a missing argument is empty. Arguments that are not strings count as empty.
std::string fillArguments(std::string_view format, const platform::JsArray& arguments);

// Checks used by readMessage. The headers: an object of strings, with the values APNs takes for
// the headers it knows (names compared without regard to case). The payload: an object whose
// "aps", when present, holds the keys APNs knows with their types; other keys are free.
RestResult<StringPairs> readApnsHeaders(const platform::JsValue& headers, const Place& place);
RestResult<void> checkApnsPayload(const platform::JsValue& payload, const Place& place);

}  // namespace host::services::messaging
