#pragma once

#include <atomic>

#include "platform/app_core.h"

namespace platform::testing {

// Counts queries and configurations; configure makes the default app exist.
class FakeAppCore final : public AppCoreService {
 public:
  bool hasDefaultApp() override {
    ++queries;
    return configured.load();
  }
  void configure() override {
    ++configureCalls;
    configured = true;
  }

  std::atomic<bool> configured{false};
  std::atomic<int> queries{0};
  std::atomic<int> configureCalls{0};
};

}  // namespace platform::testing
