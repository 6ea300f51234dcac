/*
 * Implements PushService. send checks a message, builds its delivery, enforces the device's token,
 * applies planned faults and hands deliveries that address this device to the phone callback.
 * failNext queues faults that real sends use up one per send, changeTopic applies topic batches
 * through DeviceRegistration, and messageId formats ids.
 */
#include "host/services/messaging/push_service.h"

#include <utility>

#include "platform/crypto.h"

namespace host::services::messaging {

// What a send that is only checked answers: the service's own documentation writes such a fake.
constexpr std::string_view kValidatedMessageId = "fake_message_id";

PushService::PushService(DeviceRegistration& device, Deliver deliver, MessageIds ids)
    : device_(device), deliver_(std::move(deliver)), ids_(std::move(ids)) {}

RestResult<SendOutcome> PushService::send(const Message& message, bool validateOnly) {
  mainThread_.check("PushService::send");
  // A checked-only send uses this fixed id and never calls ids_, so it succeeds even when no id
  // can be made.
  std::string id(kValidatedMessageId);
  if (!validateOnly) {
    host::Result<std::string> made = ids_();
    if (!made) return sendFailure(SendErrorCode::kInternal, made.error().message);
    id = std::move(*made);
  }
  // The delivery is built and the payload checked before the token check, so a malformed message
  // gets a 400 even when addressed to an unknown token.
  RestResult<Delivery> delivery = buildDelivery(message, id);
  if (!delivery) return delivery.error();
  const std::optional<std::string> token = device_.token();
  // This applies to validateOnly as well. When the device holds no token, every token send is
  // UNREGISTERED, because an empty optional never equals a text.
  if (message.target.kind == Target::Kind::kToken && message.target.text != token) {
    return sendFailure(SendErrorCode::kUnregistered,
                       "Requested entity was not found: the registration token is not one this "
                       "device holds");
  }
  // Returning before the fault queue keeps checked sends from using up a planned fault.
  if (validateOnly) return SendOutcome{id, false, {}};
  if (!faults_.empty()) {
    const SendErrorCode fault = faults_.front();
    faults_.pop_front();
    return sendFailure(fault,
                       "the send failed as planned: " + std::string(sendErrorCodeName(fault)));
  }
  // A topic or condition target that does not address the device is still accepted; delivered
  // stays false and deliver_ is not called.
  SendOutcome outcome{id, false, {}};
  outcome.delivered = addresses(message.target, token, [this](std::string_view topic) {
    return device_.isSubscribed(topic);
  });
  if (outcome.delivered) outcome.device = deliver_(*delivery);
  return outcome;
}

RestResult<void> PushService::failNext(SendErrorCode code) {
  mainThread_.check("PushService::failNext");
  switch (code) {
    case SendErrorCode::kQuotaExceeded:
    case SendErrorCode::kUnavailable:
    case SendErrorCode::kInternal:
    case SendErrorCode::kThirdPartyAuthError:
      faults_.push_back(code);
      return {};
    // Codes a send meets by itself are refused as an invalid "code" field, and nothing is queued.
    default:
      return RestError::invalidField(
          "code", "must be QUOTA_EXCEEDED, UNAVAILABLE, INTERNAL or THIRD_PARTY_AUTH_ERROR");
  }
}

std::vector<TopicResult> PushService::changeTopic(const TopicBatch& batch, bool subscribe) {
  mainThread_.check("PushService::changeTopic");
  const std::optional<std::string> token = device_.token();
  std::vector<TopicResult> results;
  results.reserve(batch.tokens.size());
  for (const std::string& given : batch.tokens) {
    // Per token: an empty one is INVALID_ARGUMENT, and any other than the device's is NOT_FOUND,
    // including every token when the device holds none. A false from setSubscribed means the topic
    // limit.
    if (given.empty()) {
      results.push_back(TopicResult::kInvalidArgument);
    } else if (given != token) {
      results.push_back(TopicResult::kNotFound);
    } else {
      results.push_back(device_.setSubscribed(batch.topic, subscribe)
                            ? TopicResult::kOk
                            : TopicResult::kTooManyTopics);
    }
  }
  return results;
}

std::string messageId(std::chrono::milliseconds sinceEpoch,
                      std::span<const std::uint8_t, 8> random) {
  // For example, 42 ms and eight bytes of 0x0a give "0:42%0a0a0a0a0a0a0a0a".
  return "0:" + std::to_string(sinceEpoch.count()) + "%" + platform::lowerHex(random);
}

}  // namespace host::services::messaging
