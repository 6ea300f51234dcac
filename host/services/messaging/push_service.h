// The messaging service's server side for this device: a send checked with every rule of the
// HTTP v1 API and, when it reaches this device, built into what APNs delivers and handed to the
// phone; injected faults; topic management for the device's token. The REST API and the device
// action "messaging.send" both send through here, so that they accept and refuse the same
// messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/base/thread_check.h"
#include "host/services/common/rest_error.h"
#include "host/services/messaging/apns.h"
#include "host/services/messaging/message.h"
#include "host/services/messaging/topics.h"
#include "platform/js_value.h"

namespace host::services::messaging {

// What the push service needs of the device's messaging client. Any thread.
class DeviceRegistration {
 public:
  DeviceRegistration() = default;
  virtual ~DeviceRegistration() = default;
  DeviceRegistration(const DeviceRegistration&) = delete;
  DeviceRegistration& operator=(const DeviceRegistration&) = delete;

  // The registration token the device holds, if any.
  virtual std::optional<std::string> token() const = 0;
  virtual bool isSubscribed(std::string_view topic) const = 0;
  // Subscribes (or unsubscribes) the device on the server's side; false when a subscription
  // would go over kMaxTopicsPerInstance.
  virtual bool setSubscribed(const std::string& topic, bool subscribed) = 0;
};

// The outcome of a send that was accepted.
struct SendOutcome {
  std::string messageId;
  bool delivered = false;  // it reached this device
  // What the phone did with it (as the device that received it reports), when delivered.
  platform::JsObject device;
};

class PushService {
 public:
  // Hands a delivery to the phone and says what became of it. Main thread.
  using Deliver = std::function<platform::JsObject(const Delivery& delivery)>;
  // A fresh message id, or why none could be made (the send then fails as INTERNAL). Any thread.
  using MessageIds = std::function<host::Result<std::string>()>;

  PushService(DeviceRegistration& device, Deliver deliver, MessageIds ids);

  // Sends `message`: refused (a 400 naming the field, with the send-error detail) when its APNs
  // payload breaks a rule; UNREGISTERED for a token this device does not hold; the next
  // injected fault, if one is planned (a message only checked is not affected). With
  // `validateOnly` only checks, and delivers nothing. Main thread.
  RestResult<SendOutcome> send(const Message& message, bool validateOnly);

  // The next send fails with `code` (one per call, in order). Any code but kInvalidArgument,
  // kUnregistered and kSenderIdMismatch, which a send meets by itself. Main thread.
  RestResult<void> failNext(SendErrorCode code);

  // Subscribes (or unsubscribes) the tokens of `batch` to its topic: each token this device
  // holds is changed, any other is NOT_FOUND. Results in the order of the tokens. Main thread.
  std::vector<TopicResult> changeTopic(const TopicBatch& batch, bool subscribe);

 private:
  DeviceRegistration& device_;
  Deliver deliver_;
  MessageIds ids_;
  std::deque<SendErrorCode> faults_;
  // The main thread: the first that sends or steers.
  ThreadCheck mainThread_{"the main thread", ThreadCheck::BindAtFirstCheck{}};
};

// A message id as the service writes them: "0:<milliseconds since the epoch>%<16 hex digits of
// `random`>".
std::string messageId(std::chrono::milliseconds sinceEpoch,
                      std::span<const std::uint8_t, 8> random);

}  // namespace host::services::messaging
