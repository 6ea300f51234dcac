/*
 * Passes ThreadCheck calls made on the right thread, which hold in every build, then in debug
 * builds expects each wrong-thread call to end a death-test child with a line naming the function
 * and the thread.
 */
#include "host/base/thread_check.h"

#include <gtest/gtest.h>

#include <thread>

namespace host {
namespace {

TEST(ThreadCheckDeathTest, ACallFromTheWrongThreadEndsTheProgramInDebugBuilds) {
  // The threadsafe style re-runs the binary for each death test rather than forking a process that
  // already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadCheck check;
  check.check("Probe::onItsThread");  // the thread that made it: fine
  ThreadCheck writer("the store's writer");
  std::thread([&writer] { writer.checkOff("Probe::waitsForTheWriter"); }).join();  // fine
  // Made here, bound where it is first used.
  ThreadCheck loop("the main loop", ThreadCheck::BindAtFirstCheck{});
  std::thread([&loop] {
    loop.check("Probe::first");
    loop.check("Probe::again");
  }).join();
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  EXPECT_DEATH(std::thread([&check] { check.check("Probe::elsewhere"); }).join(),
               "Probe::elsewhere must run on the main thread");
  // Rebinding moves the check to a thread that has since ended, so the thread that made it fails
  // from here on.
  std::thread([&check] { check.bind(); }).join();
  EXPECT_DEATH(check.check("Probe::afterBind"), "Probe::afterBind must run on the main thread");
  EXPECT_DEATH(writer.checkOff("Probe::waitsOnTheWriter"),
               "Probe::waitsOnTheWriter must not run on the store's writer");
  EXPECT_DEATH(loop.check("Probe::notWhereFirstUsed"),
               "Probe::notWhereFirstUsed must run on the main loop");
#endif
}

}  // namespace
}  // namespace host
