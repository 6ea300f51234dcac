/*
 * Implements CallGuard: enter records the calling thread under the lock, leave removes that
 * record, and close refuses new entries and then waits until only calls on its own thread remain.
 */
#include "platform/call_guard.h"

#include <algorithm>

namespace platform {

bool CallGuard::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // One entry per entered call, so nested calls on one thread leave one entry each.
  running_.push_back(std::this_thread::get_id());
  return true;
}

void CallGuard::leave() {
  {
    std::lock_guard lock(mutex_);
    // Scope calls leave only after a successful enter on this thread, so a matching entry is
    // present. Removing a single entry keeps the others of nested calls.
    running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
  }
  // Notifying after the lock is released lets a woken close() take the mutex at once.
  left_.notify_all();
}

void CallGuard::close() {
  std::unique_lock lock(mutex_);
  // closed_ is set before the wait, so no call can enter while close() waits for the running ones.
  closed_ = true;
  const std::thread::id self = std::this_thread::get_id();
  left_.wait(lock, [&] {
    return std::none_of(running_.begin(), running_.end(),
                        [self](std::thread::id thread) { return thread != self; });
  });
}

}  // namespace platform
