#include "host/base/worker_thread.h"

#include <cstdio>
#include <exception>

namespace host {

void runReportingFailure(std::string_view owner, const std::function<void()>& task) {
  std::string failure;
  try {
    task();
    return;
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "an exception that is not a std::exception";
  }
  const std::string line =
      std::string(owner) + ": a task failed and was dropped: " + failure + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

WorkerThread::WorkerThread(std::string name, BatchHooks hooks)
    : name_(std::move(name)),
      hooks_(std::move(hooks)),
      onWorker_("the worker \"" + name_ + "\""),
      thread_([this] { run(); }) {
  // Before any task is posted: the tasks' checks see the worker bound.
  onWorker_.bind(thread_.get_id());
}

WorkerThread::~WorkerThread() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  wake_.notifyOne();
  thread_.join();
}

void WorkerThread::post(std::function<void()> task) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    tasks_.push_back(std::move(task));
    wake = sleeping_ && holder_ != std::this_thread::get_id();
  }
  if (wake) wake_.notifyOne();
}

void WorkerThread::holdWakes() {
  MutexLock lock(mutex_);
  holder_ = std::this_thread::get_id();
}

void WorkerThread::releaseWakes() {
  {
    MutexLock lock(mutex_);
    holder_ = {};
  }
  wakeHeld();
}

void WorkerThread::wakeHeld() {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    wake = sleeping_ && !tasks_.empty();
  }
  if (wake) wake_.notifyOne();
}

std::uint64_t WorkerThread::drain() {
  checkOff("WorkerThread::drain");
  MutexLock lock(mutex_);
  // Tasks whose wake is held would never run while the worker sleeps.
  if (sleeping_ && !tasks_.empty()) wake_.notifyOne();
  ++draining_;
  while (!tasks_.empty() || busy_) idle_.wait(lock);
  --draining_;
  return ran_;
}

void WorkerThread::run() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && tasks_.empty()) {
      sleeping_ = true;
      wake_.wait(lock);
      sleeping_ = false;
    }
    if (tasks_.empty()) return;  // stopping, and nothing left to run
    // Every task waiting is taken at once: one lock for the lot, not one per task.
    std::deque<std::function<void()>> batch;
    batch.swap(tasks_);
    const std::size_t count = batch.size();
    busy_ = true;
    lock.unlock();
    if (hooks_.begin) hooks_.begin();
    for (auto& task : batch) {
      runReportingFailure(name_, task);
      task = nullptr;  // what the task holds (a call, say) goes before the worker counts as idle
    }
    batch.clear();
    if (hooks_.end) hooks_.end();
    lock.lock();
    ran_ += count;
    busy_ = false;
    if (tasks_.empty() && draining_ > 0) idle_.notifyAll();
  }
}

}  // namespace host
