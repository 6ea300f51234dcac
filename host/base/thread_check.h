// A debug check that a function meant for one thread (the main thread, a worker, the store's
// writer, a transport's I/O thread) runs on it, or that a function that waits for that thread's
// work does not: a call from the wrong thread ends the program with a line that names the function
// and the thread, so that a stray call shows at once in a test run instead of as a rare race or a
// hang. Active in debug and sanitizer builds; compiled out of release builds (NDEBUG), where it
// holds nothing and checks nothing.
#pragma once

#include <string>
#include <string_view>
#include <thread>

#ifndef NDEBUG
#include <atomic>
#include <cstdio>
#include <cstdlib>
#endif

namespace host {

class ThreadCheck {
 public:
  // Bound to the calling thread. `thread` names the thread for the line on standard error.
  explicit ThreadCheck([[maybe_unused]] std::string_view thread = "the main thread")
#ifndef NDEBUG
      : thread_(thread),
        owner_(std::this_thread::get_id())
#endif
  {
  }
  // Bound to the first thread that checks it: for an object made on one thread and used on
  // another (a service that the main loop uses, made before the loop runs, or made by a test that
  // plays the main thread on a thread of its own). Every later check must be on that thread.
  struct BindAtFirstCheck {};
  ThreadCheck([[maybe_unused]] std::string_view thread, BindAtFirstCheck)
#ifndef NDEBUG
      : thread_(thread)
#endif
  {
  }
  ThreadCheck(const ThreadCheck&) = delete;
  ThreadCheck& operator=(const ThreadCheck&) = delete;

  // Binds the check to the calling thread from now on (the thread that starts a run loop, or a
  // worker's first task).
  void bind() { bind(std::this_thread::get_id()); }
  // Binds the check to `thread` (one just started, before it is given work).
  void bind([[maybe_unused]] std::thread::id thread) {
#ifndef NDEBUG
    owner_.store(thread);
#endif
  }

  // Ends the program unless called on the bound thread. `where` names the function.
  void check([[maybe_unused]] std::string_view where) const {
#ifndef NDEBUG
    const std::thread::id self = std::this_thread::get_id();
    std::thread::id owner = owner_.load();
    if (owner == std::thread::id() && owner_.compare_exchange_strong(owner, self)) return;
    if (self != owner) fault(where, "must run on");
#endif
  }
  // Ends the program when called on the bound thread: for a function that waits for work that
  // thread does, which would wait for ever.
  void checkOff([[maybe_unused]] std::string_view where) const {
#ifndef NDEBUG
    if (std::this_thread::get_id() == owner_.load()) fault(where, "must not run on");
#endif
  }

 private:
#ifndef NDEBUG
  [[noreturn]] void fault(std::string_view where, const char* rule) const {
    std::fprintf(stderr, "%.*s %s %s\n", static_cast<int>(where.size()), where.data(), rule,
                 thread_.c_str());
    std::abort();
  }

  const std::string thread_;
  // No thread (the default id) until the first check binds it.
  mutable std::atomic<std::thread::id> owner_;
#endif
};

}  // namespace host
