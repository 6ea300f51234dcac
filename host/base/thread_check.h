// A debug check that a function meant for one thread (the main thread, say) runs on it: a call from
// another thread ends the program with a line that names the function, so that a stray call shows
// at once in a test run instead of as a rare race. Compiled out in release builds (NDEBUG).
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace host {

class ThreadCheck {
 public:
  // Bound to the calling thread.
  ThreadCheck() : owner_(std::this_thread::get_id()) {}
  ThreadCheck(const ThreadCheck&) = delete;
  ThreadCheck& operator=(const ThreadCheck&) = delete;

  // Binds the check to the calling thread from now on (the thread that starts a run loop).
  void bind() { owner_ = std::this_thread::get_id(); }

  // `where` names the function, for the line on standard error.
  void check([[maybe_unused]] std::string_view where) const {
#ifndef NDEBUG
    if (std::this_thread::get_id() != owner_.load()) {
      std::fprintf(stderr, "%.*s must run on the main thread\n", static_cast<int>(where.size()),
                   where.data());
      std::abort();
    }
#endif
  }

 private:
  std::atomic<std::thread::id> owner_;
};

}  // namespace host
