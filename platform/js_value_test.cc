/*
 * Tests JsObject ordering, in-place replacement, erase and order-blind equality, then JsValue type
 * distinctness and the boundaries of exactInteger.
 */
#include "platform/js_value.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JsObjectTest, KeepsInsertionOrderAndReplacesInPlace) {
  JsObject object{{"b", 1}, {"a", 2}};
  object.set("c", 3);
  // Replacing "b" leaves it first in the key order even though it was set last.
  object.set("b", "replaced");
  std::vector<std::string> keys;
  for (const auto& [key, value] : object) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(*object.find("b"), JsValue("replaced"));
  EXPECT_TRUE(object.erase("a"));
  // The key is already gone, so the second erase reports false and leaves the size at 2.
  EXPECT_FALSE(object.erase("a"));
  EXPECT_EQ(object.size(), 2u);
}

TEST(JsObjectTest, EqualityIgnoresOrderButNotValues) {
  EXPECT_EQ((JsObject{{"a", 1}, {"b", true}}), (JsObject{{"b", true}, {"a", 1}}));
  EXPECT_NE((JsObject{{"a", 1}}), (JsObject{{"a", 2}}));
  EXPECT_NE((JsObject{{"a", 1}}), (JsObject{{"a", 1}, {"b", nullptr}}));
}

TEST(JsValueTest, TypesAreDistinct) {
  // Variant equality compares the held alternative first, so a bool never equals the double 1.0
  // and null never equals false.
  EXPECT_NE(JsValue(true), JsValue(1));
  EXPECT_NE(JsValue(nullptr), JsValue(false));
  EXPECT_NE(JsValue("1"), JsValue(1));
  EXPECT_EQ(JsValue(JsArray{1, "x"}), JsValue(JsArray{1, "x"}));
  EXPECT_TRUE(JsValue().isNull());
}

TEST(ExactIntegerTest, AcceptsOnlyWholeNumbersThatFit) {
  struct Case {
    double input;
    std::optional<long long> expected;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Covers signed zero, fractions, precision loss above 2^53, both sides of the 64-bit range and
  // the non-finite values.
  const Case cases[] = {
      {0.0, 0},
      {-0.0, 0},
      {42.0, 42},
      {-1800.0, -1800},
      {1.5, std::nullopt},
      {-0.25, std::nullopt},
      {9007199254740993.0, 9007199254740992LL},  // the double nearest to 2^53 + 1
      {9223372036854775807.0, std::nullopt},     // rounds to 2^63, which does not fit
      {-9223372036854775808.0, std::numeric_limits<long long>::min()},
      {1e300, std::nullopt},
      {inf, std::nullopt},
      {-inf, std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const auto& c : cases) {
    // Streams the input so that a failing case names its value.
    EXPECT_EQ(exactInteger(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace platform
