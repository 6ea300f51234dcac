#include "host/base/thread_check.h"

#include <gtest/gtest.h>

#include <thread>

namespace host {
namespace {

TEST(ThreadCheckDeathTest, ACallFromAnotherThreadEndsTheProgramInDebugBuilds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadCheck check;
  check.check("Probe::onItsThread");  // the thread that made it: fine
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  EXPECT_DEATH(std::thread([&check] { check.check("Probe::elsewhere"); }).join(),
               "Probe::elsewhere must run on the main thread");
  std::thread([&check] { check.bind(); }).join();
  EXPECT_DEATH(check.check("Probe::afterBind"), "Probe::afterBind must run on the main thread");
#endif
}

}  // namespace
}  // namespace host
