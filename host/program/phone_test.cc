/*
 * Checks that Phone::build refuses incomplete options with a message, and in which order it checks
 * them: the main queue first, then the clock, then the random source.
 */
#include "host/program/phone.h"

#include <gtest/gtest.h>

#include <memory>

#include "host/testing/manual_clock.h"
#include "platform/testing/fake_foundation.h"

namespace host {
namespace {

TEST(PhoneTest, APhoneNeedsAMainQueue) {
  Result<std::unique_ptr<Phone>> phone = Phone::build({});
  ASSERT_FALSE(phone);
  EXPECT_EQ(phone.error().message, "a phone needs a main queue");
}

TEST(PhoneTest, APhoneNeedsAClockAndARandomSource) {
  platform::testing::FakeMainQueue mainQueue;
  Phone::Options options;
  options.mainQueue = &mainQueue;
  Result<std::unique_ptr<Phone>> phone = Phone::build(options);
  ASSERT_FALSE(phone);
  EXPECT_EQ(phone.error().message, "a phone needs a clock");

  // The clock is set only after the first refusal, so the second build shows that the random
  // source is checked after the clock.
  const testing::ManualClock clock;
  options.clock = &clock;
  phone = Phone::build(options);
  ASSERT_FALSE(phone);
  EXPECT_EQ(phone.error().message, "a phone needs a random source");
}

}  // namespace
}  // namespace host
