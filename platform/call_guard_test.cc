/*
 * Tests CallGuard: calls run only before close(), close() blocks while another thread is inside a
 * Scope, and a call may close its own guard.
 */
#include "platform/call_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace platform {
namespace {

using namespace std::chrono_literals;

TEST(CallGuard, ACallStartsOnlyUntilTheGuardIsClosed) {
  CallGuard guard;
  int calls = 0;
  if (CallGuard::Scope scope(guard); scope) ++calls;
  guard.close();
  if (CallGuard::Scope scope(guard); scope) ++calls;
  EXPECT_EQ(calls, 1);
}

// Two promises order the threads: the caller enters its Scope before close() starts, and stays
// inside until released.
TEST(CallGuard, CloseWaitsForACallRunningOnAnotherThread) {
  CallGuard guard;
  std::promise<void> entered, release;
  std::atomic<bool> finished = false;
  std::thread caller([&] {
    CallGuard::Scope scope(guard);
    ASSERT_TRUE(scope);
    entered.set_value();
    release.get_future().wait();
    finished = true;
  });
  entered.get_future().wait();
  std::future<void> closing = std::async(std::launch::async, [&] { guard.close(); });
  // After 50 ms close() must still be waiting, because the call on the other thread has not left.
  EXPECT_EQ(closing.wait_for(50ms), std::future_status::timeout) << "the call still runs";
  release.set_value();
  closing.get();
  // The call sets finished before its Scope ends, so close() can only have returned after the
  // call.
  EXPECT_TRUE(finished) << "close() returned before the call ended";
  caller.join();
}

TEST(CallGuard, ACallMayCloseItsOwnGuard) {
  CallGuard guard;
  bool closedInside = false;
  if (CallGuard::Scope scope(guard); scope) {
    guard.close();  // would wait forever for this very call if it waited on its own thread
    closedInside = true;
  }
  EXPECT_TRUE(closedInside);
  // A Scope made after close() converts to false.
  EXPECT_FALSE(CallGuard::Scope(guard));
}

}  // namespace
}  // namespace platform
