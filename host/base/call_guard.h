// Lets a callback run outside any lock while the one who removes it can still wait for it: once
// close() returns, the callback runs on no other thread, and never again. A callback may close its
// own guard (close() does not wait for a call on its own thread).
//
//   if (CallGuard::Scope scope(guard); scope) callback();   // a caller
//   guard.close();                                          // the remover
#pragma once

#include <thread>
#include <vector>

#include "host/base/thread_annotations.h"

namespace host {

class CallGuard {
 public:
  CallGuard() = default;
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

  // One call: true (the call may run) until the guard is closed.
  class Scope {
   public:
    explicit Scope(CallGuard& guard) : guard_(guard), entered_(guard.enter()) {}
    ~Scope() {
      if (entered_) guard_.leave();
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    explicit operator bool() const { return entered_; }

   private:
    CallGuard& guard_;
    const bool entered_;
  };

  // Ends the calls: none starts any more, and it returns once none runs on another thread.
  void close() EXCLUDES(mutex_);
  bool closed() const EXCLUDES(mutex_);

 private:
  bool enter() EXCLUDES(mutex_);
  void leave() EXCLUDES(mutex_);

  // A leaf lock: the callback runs after it is let go.
  mutable Mutex mutex_;
  CondVar left_;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread::id> running_ GUARDED_BY(mutex_);  // one entry per call running
};

}  // namespace host
