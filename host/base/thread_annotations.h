// Clang's thread-safety analysis (-Wthread-safety), and a mutex and lock that it understands:
// libstdc++'s std::mutex carries no annotations. Other compilers see plain code.
//
// A member that a mutex guards is declared `GUARDED_BY(mutex_)`; a function that must be called
// with it held is `REQUIRES(mutex_)`, one that takes it itself `EXCLUDES(mutex_)`. Where two locks
// can be held at once, the order is written where they are declared (`ACQUIRED_BEFORE`).
#pragma once

#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define HOST_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define HOST_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) HOST_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY HOST_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) HOST_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) HOST_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) HOST_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) HOST_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) HOST_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) HOST_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) HOST_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define EXCLUDES(...) HOST_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS HOST_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace host {

// A std::mutex that the analysis knows as a capability.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex for its scope; unlock() and lock() let a scope step out of it and back (to make a
// call outside the lock, say).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    mutex_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mutex_.lock();
    held_ = true;
  }

 private:
  friend class CondVar;
  Mutex& mutex_;
  bool held_ = true;
};

// A condition variable over a Mutex. Callers wait in a loop that tests their guarded condition,
// so that the analysis sees the test under the lock:
//   while (!ready_) changed_.wait(lock);
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases the lock while it waits and holds it again when it returns (perhaps spuriously).
  void wait(MutexLock& lock) {
    std::unique_lock native(lock.mutex_.mutex_, std::adopt_lock);
    condition_.wait(native);
    native.release();  // the lock stays with `lock`
  }
  template <class Clock, class Duration>
  std::cv_status waitUntil(MutexLock& lock, const std::chrono::time_point<Clock, Duration>& until) {
    std::unique_lock native(lock.mutex_.mutex_, std::adopt_lock);
    const std::cv_status status = condition_.wait_until(native, until);
    native.release();
    return status;
  }
  void notifyOne() { condition_.notify_one(); }
  void notifyAll() { condition_.notify_all(); }

 private:
  std::condition_variable condition_;
};

}  // namespace host
