/*
 * A single-threaded loop that runs tasks in the order they are posted. When idle, it sleeps in
 * poll on an eventfd that async and stop write to, and on an optional signalfd. A signal read from
 * the signalfd is recorded and stops the loop. Stopping is checked before every task, so tasks
 * still queued when it stops never run.
 */
#include "host/main_run_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace host {

namespace {

int makeEventFd() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  return fd;
}

}  // namespace

MainRunLoop::MainRunLoop(int signalFd) : signalFd_(signalFd), wakeFd_(makeEventFd()) {}

MainRunLoop::~MainRunLoop() { ::close(wakeFd_); }

void MainRunLoop::async(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  wake();
}

void MainRunLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake();
}

int MainRunLoop::stoppedBySignal() const {
  std::lock_guard lock(mutex_);
  return signal_;
}

void MainRunLoop::wake() {
  const std::uint64_t one = 1;
  // A full counter still wakes the loop, so a failed write loses nothing.
  [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void MainRunLoop::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      if (!tasks_.empty()) {
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
    }
    if (task) {
      task();
      continue;
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {signalFd_, POLLIN, 0}};
    // A negative signalFd_ means no signal source, so only the wake fd is polled.
    const int ready = ::poll(fds, signalFd_ >= 0 ? 2 : 1, -1);
    if (ready < 0) continue;  // EINTR
    if (fds[0].revents & POLLIN) {
      std::uint64_t count;
      // Reading resets the eventfd's counter, so many wakes collapse into one pass over the queue.
      [[maybe_unused]] auto drained = ::read(wakeFd_, &count, sizeof count);
    }
    if (signalFd_ >= 0 && (fds[1].revents & POLLIN)) {
      signalfd_siginfo info{};
      // Only a complete siginfo record counts. Its signal number is kept for stoppedBySignal, and
      // the loop ends on its next check.
      if (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        std::lock_guard lock(mutex_);
        signal_ = static_cast<int>(info.ssi_signo);
        stopping_ = true;
      }
    }
  }
}

}  // namespace host
