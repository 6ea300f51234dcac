// A serial worker thread: runs posted tasks one at a time, in order, on its own thread. The
// emulated services complete their operations on one of these, as the real services complete on
// threads of their own. A task that throws ends alone: what it threw is written to standard error
// and the worker goes on with the next task, so that no exception leaves the thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "host/base/thread_annotations.h"
#include "host/base/thread_check.h"

namespace host {

// Runs `task` on the calling thread. What it throws ends the task alone: it is written to standard
// error as "<owner>: a task failed and was dropped: <what>".
void runReportingFailure(std::string_view owner, const std::function<void()>& task);

class WorkerThread {
 public:
  // Run on the worker around each run of tasks that it takes at once (every task waiting when it
  // looked): before the first and after the last. They must not throw.
  struct BatchHooks {
    std::function<void()> begin;
    std::function<void()> end;
  };

  // `name` begins the worker's lines on standard error ("messaging: a task failed: ...").
  explicit WorkerThread(std::string name = "worker", BatchHooks hooks = {});
  // Runs the tasks already posted, then joins the thread.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Safe from any thread, including the worker itself. Tasks posted during destruction run.
  // Wakes the worker only when it sleeps: a busy worker takes the task with the ones before it.
  void post(std::function<void()> task) EXCLUDES(mutex_);
  // While the calling thread holds the wakes, its posts leave a sleeping worker asleep until it
  // lets go, or calls wakeHeld(): a thread with many tasks at hand (a transport's reader with a
  // run of messages) wakes the worker once for all of them, not once for each, and does not hand
  // its core to the worker at every post. One holder at a time; other threads' posts wake the
  // worker as before. A holder must call wakeHeld() before it waits for the worker's progress.
  void holdWakes() EXCLUDES(mutex_);
  void releaseWakes() EXCLUDES(mutex_);
  void wakeHeld() EXCLUDES(mutex_);
  // Blocks until every task posted before this call has run. Not from the worker itself. Returns
  // how many tasks the worker has run so far: a caller that drains again and gets the same count
  // knows that nothing ran in between.
  std::uint64_t drain() EXCLUDES(mutex_);

  // Debug builds: end the program unless `where` runs on the worker (checkOn), or when it does
  // (checkOff: a function that waits for the worker's tasks).
  void checkOn(std::string_view where) const { onWorker_.check(where); }
  void checkOff(std::string_view where) const { onWorker_.checkOff(where); }

  // The queue's lock, for lock-order annotations alone: a caller that posts while it holds a lock
  // of its own declares that lock ACQUIRED_BEFORE this one.
  Mutex& queueLock() RETURN_CAPABILITY(mutex_) { return mutex_; }

 private:
  void run() EXCLUDES(mutex_);

  const std::string name_;
  const BatchHooks hooks_;
  // A leaf lock: no task runs, and no other lock is taken, while it is held.
  Mutex mutex_;
  CondVar wake_;  // for the worker: a task came, or stopping_
  CondVar idle_;  // for drain(): the worker ran out of tasks
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool busy_ GUARDED_BY(mutex_) = false;       // the worker runs tasks it has taken
  bool sleeping_ GUARDED_BY(mutex_) = false;   // the worker waits for wake_
  std::thread::id holder_ GUARDED_BY(mutex_);  // the thread that holds the wakes, if any
  int draining_ GUARDED_BY(mutex_) = 0;        // threads in drain()
  std::uint64_t ran_ GUARDED_BY(mutex_) = 0;   // tasks run so far
  ThreadCheck onWorker_;                       // bound to thread_ once it runs
  std::thread thread_;                         // last: starts after the members above exist
};

}  // namespace host
