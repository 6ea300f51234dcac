// The app-core service on Linux: journals its operations; configure makes the default app exist.
#pragma once

#include <atomic>

#include "host/device/journal.h"
#include "platform/app_core.h"

namespace host {

class HostAppCore final : public platform::AppCoreService {
 public:
  explicit HostAppCore(Journal& journal) : journal_(journal) {}
  bool hasDefaultApp() override {
    journal_.append("appCore", "defaultApp");
    return configured_.load();
  }
  void configure() override {
    journal_.append("appCore", "configure");
    configured_ = true;
  }

 private:
  Journal& journal_;
  std::atomic<bool> configured_{false};
};

}  // namespace host
