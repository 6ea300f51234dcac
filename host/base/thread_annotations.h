// Clang's thread-safety analysis (-Wthread-safety), and a mutex and lock that it understands:
// libstdc++'s std::mutex carries no annotations. Other compilers see plain code.
//
// A member that a mutex guards is declared `GUARDED_BY(mutex_)`; a function that must be called
// with it held is `REQUIRES(mutex_)`, one that takes it itself `EXCLUDES(mutex_)`. Every mutex is a
// leaf (no other lock is taken while it is held: its declaration says so) or names the locks that
// may be taken while it is held (`ACQUIRED_BEFORE`), which the thread-safety build checks
// (-Wthread-safety-beta). A lock of another class is named through its accessor
// (`RETURN_CAPABILITY`), as WorkerThread::queueLock() gives its queue's.
#pragma once

#include <pthread.h>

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
#define RETURN_CAPABILITY(x) HOST_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS HOST_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace host {

// A mutex that the analysis knows as a capability. Over glibc's adaptive mutex: a thread that
// finds it held spins a little before it sleeps, as the holders here let go within microseconds;
// without that, two threads that take turns with it (the transport's and the bridge's, once per
// call) put each other to sleep and wake each other up through the kernel.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~Mutex() { pthread_mutex_destroy(&mutex_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { pthread_mutex_lock(&mutex_); }
  void unlock() RELEASE() { pthread_mutex_unlock(&mutex_); }

 private:
  friend class CondVar;
  pthread_mutex_t mutex_;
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

// Lets go of a held Mutex for its scope and takes it again at the end: a call made in the middle
// of a locked section runs outside the lock.
class SCOPED_CAPABILITY MutexUnlock {
 public:
  explicit MutexUnlock(Mutex& mutex) RELEASE(mutex) : mutex_(mutex) { mutex_.unlock(); }
  ~MutexUnlock() RELEASE() { mutex_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  Mutex& mutex_;
};

// A condition variable over a Mutex. Callers wait in a loop that tests their guarded condition,
// so that the analysis sees the test under the lock:
//   while (!ready_) changed_.wait(lock);
class CondVar {
 public:
  CondVar() { pthread_cond_init(&condition_, nullptr); }
  ~CondVar() { pthread_cond_destroy(&condition_); }
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Releases the lock while it waits and holds it again when it returns (perhaps spuriously).
  void wait(MutexLock& lock) { pthread_cond_wait(&condition_, &lock.mutex_.mutex_); }
  void notifyOne() { pthread_cond_signal(&condition_); }
  void notifyAll() { pthread_cond_broadcast(&condition_); }

 private:
  pthread_cond_t condition_;
};

}  // namespace host
