#include "host/program/phone.h"

#include <gtest/gtest.h>

#include <memory>

namespace host {
namespace {

TEST(PhoneTest, APhoneNeedsAMainQueue) {
  Result<std::unique_ptr<Phone>> phone = Phone::build({});
  ASSERT_FALSE(phone);
  EXPECT_EQ(phone.error().message, "a phone needs a main queue");
}

}  // namespace
}  // namespace host
