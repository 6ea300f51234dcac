// Plugin calls for tests: each answer is recorded so that a test can look at how a call ended.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/plugin_call.h"

namespace platform::testing {

// Records the answers given to one call, including those dropped as second answers.
class CallRecord {
 public:
  std::vector<CallAnswer> answers() const;
  std::vector<CallAnswer> dropped() const;
  // The one answer of a promise call; fails the test's expectations through nullopt when there
  // is not exactly one.
  std::optional<CallAnswer> only() const;

  void addAnswer(CallAnswer answer);
  void addDropped(CallAnswer answer);

 private:
  mutable std::mutex mutex_;
  std::vector<CallAnswer> answers_;
  std::vector<CallAnswer> dropped_;
};

struct RecordedCall {
  PluginCallPtr call;
  std::shared_ptr<CallRecord> record;
};

// A call of `method` with `options` and `callbackId` whose answers land in the returned record.
RecordedCall makeCall(std::string method, JsObject options = {},
                      std::optional<std::string> callbackId = std::nullopt);

}  // namespace platform::testing
