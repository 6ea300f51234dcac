// For tests: holds a store's writer, as a slow disk would. Once made, the writer is busy with the
// holder's own work, and everything queued after it waits, uncommitted, until release() (or the end
// of the holder's scope).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include "host/store/store.h"

namespace host::testing {

class HeldWriter {
 public:
  // Returns once the writer is held.
  explicit HeldWriter(Store& store) {
    store.writer().post([state = state_](sql::Connection&) -> Result<> {
      std::unique_lock lock(state->mutex);
      state->held = true;
      state->changed.notify_all();
      state->changed.wait(lock, [&state] { return state->released; });
      return {};
    });
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->held; });
  }
  ~HeldWriter() { release(); }
  HeldWriter(const HeldWriter&) = delete;
  HeldWriter& operator=(const HeldWriter&) = delete;

  void release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

 private:
  // Shared with the writer's work, which may still be letting go of it when the holder goes.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
  };
  const std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace host::testing
