#include "host/base/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace host {
namespace {

TEST(WorkerThread, ATaskThatThrowsEndsAloneAndIsReported) {
  std::vector<std::string> ran;
  auto held = std::make_shared<int>(0);
  ::testing::internal::CaptureStderr();
  {
    WorkerThread worker("probe");
    worker.post([&ran] { ran.push_back("before"); });
    worker.post([held] { throw std::runtime_error("broken task"); });
    worker.post([] { throw 42; });
    worker.post([&ran] { ran.push_back("after"); });
    worker.drain();
    // What the failed task held has been let go of by the time the worker is idle.
    EXPECT_EQ(held.use_count(), 1);
  }
  const std::string errors = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "after"}));
  EXPECT_NE(errors.find("probe: a task failed and was dropped: broken task"), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("probe: a task failed and was dropped: an exception that is not"),
            std::string::npos)
      << errors;
}

TEST(WorkerThread, RunsTasksInOrderOnItsOwnThreadIncludingOnesPostedByATask) {
  std::vector<int> ran;
  std::vector<std::thread::id> threads;
  std::promise<void> posted;
  WorkerThread worker;
  // Held until all are posted, so that the task posted by the first comes after the other 99.
  worker.post([gate = posted.get_future().share()] { gate.wait(); });
  for (int i = 0; i < 100; ++i) {
    worker.post([&, i] {
      ran.push_back(i);
      threads.push_back(std::this_thread::get_id());
      if (i == 0) worker.post([&] { ran.push_back(100); });  // after the 99 posted before it
    });
  }
  posted.set_value();
  worker.drain();
  worker.drain();  // the one the first task posted, in case it came after the first drain began
  ASSERT_EQ(ran.size(), 101u);
  for (int i = 0; i <= 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
  for (const auto& thread : threads) EXPECT_NE(thread, std::this_thread::get_id());
}

TEST(WorkerThread, DrainWaitsForATaskThatIsRunningAndCountsWhatRan) {
  std::promise<void> started;
  std::promise<void> gate;
  std::atomic<bool> finished{false};
  WorkerThread worker;
  EXPECT_EQ(worker.drain(), 0u);
  worker.post([&] {
    started.set_value();
    gate.get_future().wait();
    finished = true;
  });
  started.get_future().wait();
  auto drained = std::async(std::launch::async, [&] { return worker.drain(); });
  EXPECT_EQ(drained.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.set_value();
  EXPECT_EQ(drained.get(), 1u);
  EXPECT_TRUE(finished);
  EXPECT_EQ(worker.drain(), 1u);  // nothing ran since
}

TEST(WorkerThread, DestructionRunsWhatWasPostedEvenDuringIt) {
  std::vector<std::string> ran;
  {
    WorkerThread worker;
    worker.post([&] {
      ran.push_back("first");
      // Posted while the destructor may already wait: it still runs.
      worker.post([&] { ran.push_back("second"); });
    });
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
}

TEST(WorkerThread, BatchHooksSurroundEveryRunOfTasksOnTheWorker) {
  std::vector<std::string> events;
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  {
    WorkerThread worker("hooked",
                        {[&] { events.push_back("begin"); }, [&] { events.push_back("end"); }});
    worker.post([&] {
      opened.wait();
      events.push_back("a");
    });
    worker.post([&] { events.push_back("b"); });
    gate.set_value();
    worker.drain();
  }
  // Each task is inside a begin/end pair, and every begin has its end.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front(), "begin");
  EXPECT_EQ(events.back(), "end");
  int open = 0;
  for (const std::string& event : events) {
    if (event == "begin") {
      EXPECT_EQ(open++, 0);
    } else if (event == "end") {
      EXPECT_EQ(open--, 1);
    } else {
      EXPECT_EQ(open, 1) << event;
    }
  }
}

// A held wake only waits for the holder: every way out of it (letting go, waking, draining) runs
// the held task, and another thread's post wakes the worker at once. A fault shows as a task that
// never runs.
TEST(WorkerThread, HeldWakesRunOnceLetGoOfWokenOrDrainedAndOtherThreadsStillWake) {
  constexpr auto kNever = std::chrono::seconds(30);
  WorkerThread worker;
  auto postHeld = [&worker] {
    auto ran = std::make_shared<std::promise<void>>();
    worker.post([ran] { ran->set_value(); });
    return ran->get_future();
  };

  worker.holdWakes();
  std::future<void> released = postHeld();
  worker.releaseWakes();
  EXPECT_EQ(released.wait_for(kNever), std::future_status::ready);

  worker.holdWakes();
  std::future<void> woken = postHeld();
  worker.wakeHeld();
  EXPECT_EQ(woken.wait_for(kNever), std::future_status::ready);

  std::future<void> drained = postHeld();
  worker.drain();
  EXPECT_EQ(drained.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  std::future<void> fromAnother = std::async(std::launch::async, postHeld).get();
  EXPECT_EQ(fromAnother.wait_for(kNever), std::future_status::ready);
  worker.releaseWakes();
}

}  // namespace
}  // namespace host
