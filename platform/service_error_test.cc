/*
 * Checks that a service error is logged with its full textual form, both as the four items passed
 * to the bridge and as the one joined line.
 */
#include "platform/service_error.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_bridge.h"

namespace platform {
namespace {

TEST(LogServiceErrorTest, WritesTheFourItemsJoinedByOneBlankAndEndedByALineFeed) {
  testing::FakeBridge bridge;
  logServiceError(&bridge, "FirebaseMessaging", {"short text", "Error Domain=X Code=3 \"long\""});
  using LogCall = testing::FakeBridge::LogCall;
  EXPECT_EQ(bridge.logCalls(),
            (std::vector<LogCall>{
                {{"[", "FirebaseMessaging", "] ", "Error Domain=X Code=3 \"long\""}, " ", "\n"}}));
  // The joined line has two blanks before the form, because the item "] " already ends in one.
  EXPECT_EQ(bridge.logLines(),
            std::vector<std::string>{"[ FirebaseMessaging ]  Error Domain=X Code=3 \"long\"\n"});
}

}  // namespace
}  // namespace platform
