// A transport for tests: records what the bridge sends and lets the test play the web layer by
// calling the handlers itself.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/transport/transport.h"

namespace host::testing {

class RecordingTransport final : public Transport {
 public:
  void start(Handlers handlers) override { handlers_ = std::move(handlers); }
  void send(ConnectionId connection, std::string message) override {
    std::lock_guard lock(mutex_);
    sent_[connection].push_back(std::move(message));
  }
  void stop() override { stopped_ = true; }

  // Messages sent to `connection` since the last take, in order.
  std::vector<std::string> take(ConnectionId connection = 1) {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_[connection], {});
  }
  const Handlers& handlers() const { return handlers_; }
  bool stopped() const { return stopped_; }

 private:
  Handlers handlers_;
  std::mutex mutex_;
  std::map<ConnectionId, std::vector<std::string>> sent_;
  bool stopped_ = false;
};

}  // namespace host::testing
