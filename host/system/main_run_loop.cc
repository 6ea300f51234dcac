/*
 * A single-threaded run loop: async appends to a locked deque, and run takes one task at a time,
 * sleeping in poll on a wake descriptor and an optional signalfd only when the queue is empty.
 * stop, or a signal read from the signalfd, sets stopping_, which run checks before each task, so
 * tasks left queued then do not run.
 */
#include "host/system/main_run_loop.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "host/base/worker_thread.h"

namespace host {

MainRunLoop::MainRunLoop(int signalFd) : signalFd_(signalFd) {}

MainRunLoop::~MainRunLoop() = default;

void MainRunLoop::async(std::function<void()> task) {
  bool wasEmpty = false;
  {
    MutexLock lock(mutex_);
    wasEmpty = tasks_.empty();
    tasks_.push_back(std::move(task));
  }
  // Only a push onto an empty queue wakes the loop: it sleeps only after finding the queue empty,
  // and otherwise takes the next task without polling.
  if (wasEmpty) wake_.wake();
}

void MainRunLoop::stop() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.wake();
}

bool MainRunLoop::resume() {
  checkMainThread("MainRunLoop::resume");
  MutexLock lock(mutex_);
  // A stop by a signal is final: stopping_ stays set and run would return at once.
  if (signal_ != 0) return false;
  stopping_ = false;
  return true;
}

void MainRunLoop::runQueued() {
  checkMainThread("MainRunLoop::runQueued");
  std::deque<std::function<void()>> queued;
  {
    MutexLock lock(mutex_);
    queued.swap(tasks_);
  }
  for (auto& task : queued) runReportingFailure("main queue", task);
}

int MainRunLoop::stoppedBySignal() const {
  MutexLock lock(mutex_);
  return signal_;
}

void MainRunLoop::run() {
  mainThread_.bind();
  for (;;) {
    std::function<void()> task;
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) {
      runReportingFailure("main queue", task);
      continue;
    }
    pollfd fds[2] = {{wake_.fd(), POLLIN, 0}, {signalFd_, POLLIN, 0}};
    const int ready = ::poll(fds, signalFd_ >= 0 ? 2 : 1, -1);
    // An interrupted poll is retried after stopping_ and the queue are checked again.
    if (ready < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) wake_.drain();
    if (signalFd_ >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        MutexLock lock(mutex_);
        signal_ = static_cast<int>(info.ssi_signo);
        stopping_ = true;
      }
    }
  }
}

}  // namespace host
