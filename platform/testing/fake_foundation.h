// Fakes of Foundation's shared instances: a main queue that runs when the test says, a working
// notification centre and a standard output that keeps its lines.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation.h"
#include "platform/testing/completion_queue.h"

namespace platform::testing {

// Tasks wait until the test calls runAll() (on the test's thread, which plays the main thread).
class FakeMainQueue final : public MainQueue {
 public:
  void async(std::function<void()> task) override { tasks_.push(std::move(task)); }
  // Runs queued tasks in order, including those they submit; returns how many ran.
  int runAll() { return tasks_.runAll(); }
  std::size_t pending() const { return tasks_.size(); }

 private:
  CompletionQueue tasks_;
};

class FakeNotificationCenter final : public NotificationCenter {
 public:
  void addObserver(const void* observer, std::string name, Handler handler) override;
  void removeObserver(const void* observer) override;
  void post(const AppNotification& notification) override;
  // How many registrations `observer` has.
  std::size_t observerCount(const void* observer) const;
  std::vector<std::string> observedNames() const;

 private:
  struct Registration {
    const void* observer;
    std::string name;
    Handler handler;
  };
  mutable std::mutex mutex_;
  std::vector<Registration> registrations_;
};

class FakeStandardOutput final : public StandardOutput {
 public:
  void writeLine(std::string_view line) override;
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace platform::testing
