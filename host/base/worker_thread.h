// A serial worker thread: runs posted tasks one at a time, in order, on its own thread. The
// emulated services complete their operations on one of these, as the real services complete on
// threads of their own. A task that throws ends alone: what it threw is written to standard error
// and the worker goes on with the next task, so that no exception leaves the thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace host {

// Runs `task` on the calling thread. What it throws ends the task alone: it is written to standard
// error as "<owner>: a task failed and was dropped: <what>".
void runReportingFailure(std::string_view owner, const std::function<void()>& task);

class WorkerThread {
 public:
  // `name` begins the worker's lines on standard error ("messaging: a task failed: ...").
  explicit WorkerThread(std::string name = "worker");
  // Runs the tasks already posted, then joins the thread.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Safe from any thread, including the worker itself. Tasks posted during destruction run.
  void post(std::function<void()> task);
  // Blocks until every task posted before this call has run. Not from the worker itself.
  void drain();

 private:
  void run();

  const std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  bool busy_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

}  // namespace host
