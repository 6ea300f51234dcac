// The main thread's run loop and serial queue. The thread that calls run() is the main thread.
#pragma once

#include <deque>
#include <functional>
#include <string_view>

#include "host/base/thread_annotations.h"
#include "host/base/thread_check.h"
#include "host/base/wake_fd.h"
#include "platform/foundation.h"

namespace host {

class MainRunLoop final : public platform::MainQueue {
 public:
  // `signalFd` (may be -1) is a signalfd whose readiness stops the loop: SIGINT and SIGTERM reach
  // the program through it. Not owned.
  explicit MainRunLoop(int signalFd = -1);
  ~MainRunLoop() override;
  MainRunLoop(const MainRunLoop&) = delete;
  MainRunLoop& operator=(const MainRunLoop&) = delete;

  // Queues `task` for the main thread, after every task queued before it. Safe from any thread.
  // Tasks still queued when the loop stops never run.
  void async(std::function<void()> task) override EXCLUDES(mutex_);

  // Runs queued tasks, in order, on the calling thread until stop() or a signal. Returns at once
  // when stop() came first. A task that throws ends alone (reported on standard error).
  void run() EXCLUDES(mutex_);
  // Makes run() return after the task it is running. Safe from any thread.
  void stop() EXCLUDES(mutex_);
  // After run() returned for stop(), lets it run again: the app was terminated and the phone goes
  // on. False, changing nothing, when a signal stopped it (the program ends). Main thread.
  bool resume() EXCLUDES(mutex_);
  // Runs the tasks queued so far, on the calling thread, without waiting for more. Main thread.
  void runQueued() EXCLUDES(mutex_);
  // Whether run() returned because of a signal, and which (0 when none).
  int stoppedBySignal() const EXCLUDES(mutex_);
  // Debug builds: ends the program unless called on the main thread (the one that made the loop,
  // or the one that runs it once run() has started). `where` names the caller.
  void checkMainThread(std::string_view where) const { mainThread_.check(where); }

 private:
  const int signalFd_;
  ThreadCheck mainThread_;
  // Readable while the loop may sleep with something to do: written when a task comes to an empty
  // queue (the loop only sleeps on an empty one) and by stop().
  WakeFd wake_;
  // A leaf lock: no task runs while it is held.
  mutable Mutex mutex_;
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  int signal_ GUARDED_BY(mutex_) = 0;
};

}  // namespace host
