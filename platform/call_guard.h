// Lets a callback run outside any lock while the one who removes it can still wait for it: once
// close() returns, the callback runs on no other thread, and never again. A callback may close its
// own guard (close() does not wait for a call on its own thread). Not a thread of its own: the
// calls run on their callers' threads.
//
//   if (CallGuard::Scope scope(guard); scope) callback();   // a caller
//   guard.close();                                          // the remover
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Thread-safe.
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
  void close();

 private:
  bool enter();
  void leave();

  // A leaf lock: the callback runs after it is let go.
  mutable std::mutex mutex_;
  std::condition_variable left_;
  bool closed_ = false;                   // under mutex_
  std::vector<std::thread::id> running_;  // under mutex_: one entry per call running
};

}  // namespace platform
