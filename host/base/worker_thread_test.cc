#include "host/base/worker_thread.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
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

}  // namespace
}  // namespace host
