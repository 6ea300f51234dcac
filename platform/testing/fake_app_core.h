#pragma once

#include <atomic>
#include <functional>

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
    if (onConfigure) onConfigure();
  }

  std::atomic<bool> configured{false};
  std::atomic<int> queries{0};
  std::atomic<int> configureCalls{0};
  // Runs inside configure(); set before the code under test runs.
  std::function<void()> onConfigure;
};

}  // namespace platform::testing
