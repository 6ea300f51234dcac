// The messaging service's HTTP v1 send request, read with every rule of the service, and its
// errors: the error body with the send-error detail (and, for a field, a BadRequest violation).
//
//   {"message": {token | topic | condition, "data"?, "notification"?, "apns"?, "android"?,
//                "webpush"?, "fcm_options"?}, "validateOnly"?: bool}
//
// What the device then gets is built by buildDelivery (apns.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/services/common/rest_error.h"
#include "host/services/messaging/topics.h"
#include "platform/js_value.h"

namespace host::services::messaging {

// The data payload (every key and value of `data`, in bytes): at most this much in a message to a
// token, and kMaxFanOutDataBytes in one to a topic or a condition.
inline constexpr std::size_t kMaxDataBytes = 4'096;
inline constexpr std::size_t kMaxFanOutDataBytes = 2'048;
// The longest android.ttl: four weeks.
inline constexpr long long kMaxAndroidTtlSeconds = 2'419'200;

// The error codes of the send-error detail; each comes with its HTTP and canonical status.
enum class SendErrorCode {
  kInvalidArgument,      // 400 INVALID_ARGUMENT: a field is invalid; the message names it
  kUnregistered,         // 404 NOT_FOUND: a token this device does not hold
  kSenderIdMismatch,     // 403 PERMISSION_DENIED: another project
  kQuotaExceeded,        // 429 RESOURCE_EXHAUSTED
  kUnavailable,          // 503 UNAVAILABLE
  kInternal,             // 500 INTERNAL
  kThirdPartyAuthError,  // 401 UNAUTHENTICATED
};

// "INVALID_ARGUMENT", "UNREGISTERED", ...
std::string_view sendErrorCodeName(SendErrorCode code);
// An error of `code` with `message`, its statuses and the send-error detail.
RestError sendFailure(SendErrorCode code, std::string message);
// `error` (a field's 400) with the send-error detail INVALID_ARGUMENT before its other details.
RestError withSendErrorDetail(RestError error);
// `error` as the send API of `project` answers it: a QUOTA_EXCEEDED error also carries a
// QuotaFailure detail with one violation, of the subject "projects/<project>" and the error's
// message as its description. Other errors are left as they are.
RestError withQuotaFailure(RestError error, std::string_view project);

// Names and texts in the order given: data pairs, headers.
using StringPairs = std::vector<std::pair<std::string, std::string>>;

struct Target {
  enum class Kind { kToken, kTopic, kCondition };
  Kind kind = Kind::kToken;
  std::string text;          // the token, the topic (without "/topics/") or the condition
  TopicCondition condition;  // kCondition
};

struct Notification {
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<std::string> image;
};

struct ApnsConfig {
  StringPairs headers;                        // as given, in order
  std::optional<platform::JsObject> payload;  // checked: see buildDelivery
  std::optional<std::string> analyticsLabel;
  std::optional<std::string> image;
};

struct Message {
  Target target;
  StringPairs data;  // in order
  std::optional<Notification> notification;
  ApnsConfig apns;
  std::optional<std::string> analyticsLabel;  // fcm_options
  // "android" and "webpush" are checked as the service checks them, and not used on this
  // platform.
};

struct SendRequest {
  Message message;
  bool validateOnly = false;  // check, deliver nothing
};

// Reads a send request body. A fault is a 400 with the send-error detail whose message names the
// field ("message.data[\"from\"]: a reserved key").
RestResult<SendRequest> readSendRequest(const platform::JsValue& body);
// Reads a message alone: what the device action "messaging.send" takes. Faults as above.
RestResult<Message> readMessage(const platform::JsValue& message);

// Whether the message is addressed to this device: to `token` (the one it holds, if any), to a
// topic it is subscribed to, or by a condition that holds for its subscriptions.
bool addresses(const Target& target, const std::optional<std::string>& token,
               const std::function<bool(std::string_view topic)>& subscribed);

// The answer to a send: {"name": "projects/<project>/messages/<id>"}.
platform::JsObject sendAnswer(std::string_view project, std::string_view messageId);

}  // namespace host::services::messaging
