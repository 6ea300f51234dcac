/*
 * Tracks running calls by thread id under one mutex: enter records the caller unless the guard is
 * closed, leave removes one record and wakes waiters, and close marks the guard closed and waits
 * until only the closing thread's own calls remain.
 */
#include "host/base/call_guard.h"

#include <algorithm>

namespace host {

bool CallGuard::enter() {
  MutexLock lock(mutex_);
  if (closed_) return false;
  running_.push_back(std::this_thread::get_id());
  return true;
}

void CallGuard::leave() {
  {
    MutexLock lock(mutex_);
    // Removes one entry for this thread; a thread running nested calls holds one entry per call.
    running_.erase(std::find(running_.begin(), running_.end(), std::this_thread::get_id()));
  }
  left_.notifyAll();
}

void CallGuard::close() {
  MutexLock lock(mutex_);
  closed_ = true;
  const std::thread::id self = std::this_thread::get_id();
  while (std::any_of(running_.begin(), running_.end(),
                     [self](std::thread::id thread) { return thread != self; })) {
    left_.wait(lock);
  }
}

bool CallGuard::closed() const {
  MutexLock lock(mutex_);
  return closed_;
}

}  // namespace host
