/*
 * Implements recording for test plugin calls. makeCall gives the call a sink whose first callback
 * appends to answers and whose second appends to dropped, each under the record's mutex. Both
 * callbacks share ownership of the record, so it lives as long as the call or the test holds it.
 */
#include "platform/testing/recording_call.h"

namespace platform::testing {

std::vector<CallAnswer> CallRecord::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

std::vector<CallAnswer> CallRecord::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

std::optional<CallAnswer> CallRecord::only() const {
  std::lock_guard lock(mutex_);
  // Zero answers and several answers both yield nullopt; answers() tells them apart.
  if (answers_.size() != 1) return std::nullopt;
  return answers_.front();
}

void CallRecord::addAnswer(CallAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void CallRecord::addDropped(CallAnswer answer) {
  std::lock_guard lock(mutex_);
  dropped_.push_back(std::move(answer));
}

RecordedCall makeCall(std::string method, JsObject options, std::optional<std::string> callbackId) {
  auto record = std::make_shared<CallRecord>();
  PluginCall::Sink sink{
      [record](const PluginCall&, CallAnswer answer) { record->addAnswer(std::move(answer)); },
      [record](const PluginCall&, const CallAnswer& answer) { record->addDropped(answer); }};
  auto call = std::make_shared<PluginCall>(std::move(method), std::move(options),
                                           std::move(callbackId), std::move(sink));
  return {std::move(call), std::move(record)};
}

}  // namespace platform::testing
