/*
 * Tests the remote-config value helpers: how defaults are read, when a text counts as true, how a
 * text becomes a number, and which keys count as changed between two configurations.
 */
#include "host/services/remote_config/remote_config_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wire/wire.h"

namespace host::services::remote_config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Decodes a literal for the tests. A decode failure is recorded as a test failure and gives an
// empty JsValue.
platform::JsValue json(std::string_view text) {
  auto decoded = wire::decode(text);
  EXPECT_TRUE(decoded) << decoded.error().message;
  return decoded ? *decoded : platform::JsValue();
}

TEST(RemoteConfigTemplateTest, DefaultsAreAnObjectOfStrings) {
  auto defaults = parseRemoteConfigDefaults(json(R"({"a": "1", "b": ""})"));
  ASSERT_TRUE(defaults) << defaults.error().message;
  EXPECT_EQ(*defaults, (RemoteConfigValues{{"a", "1"}, {"b", ""}}));

  defaults = parseRemoteConfigDefaults(json(R"({"a": "1", "b": true})"));
  ASSERT_FALSE(defaults);
  EXPECT_EQ(defaults.error().message, R"(the default of "b" must be a string)");
  defaults = parseRemoteConfigDefaults(json(R"(["a"])"));
  ASSERT_FALSE(defaults);
  EXPECT_EQ(defaults.error().message, "defaults must be an object of strings");
}

TEST(RemoteConfigTemplateTest, BooleanFormIsTrueOnlyForTheTrueWordsInAnyCase) {
  for (const char* text : {"1", "true", "TRUE", "True", "t", "T", "yes", "YeS", "y", "on", "ON"}) {
    EXPECT_TRUE(remoteConfigBoolean(text)) << text;
  }
  // No trimming is done for the boolean form, so " true" and "true " are false, and so are
  // prefixes and extensions of a true word.
  for (const char* text : {"", "0", "false", "no", "off", "2", " true", "true ", "yess", "tr"}) {
    EXPECT_FALSE(remoteConfigBoolean(text)) << text;
  }
}

TEST(RemoteConfigTemplateTest, NumberFormReadsTheWholeTextOrGivesZero) {
  // Each text is paired with its expected number. "1e999" overflows and "inf" and "nan" are not
  // finite, so all give 0. In "0x10" and "1,5" parsing stops before the end, and a plus sign
  // followed by a minus is refused.
  const std::vector<std::pair<std::string, double>> cases = {
      {"42", 42},  {"-3.5", -3.5}, {"+7", 7},    {" 12 ", 12}, {"1e3", 1000},
      {".5", 0.5}, {"", 0},        {"abc", 0},   {"12abc", 0}, {"1,5", 0},
      {"inf", 0},  {"nan", 0},     {"1e999", 0}, {"+-1", 0},   {"0x10", 0},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(remoteConfigNumber(text), expected) << '"' << text << '"';
  }
}

TEST(RemoteConfigTemplateTest, ChangedKeysAreTheAddedRemovedAndChangedOnes) {
  const RemoteConfigValues before = {{"same", "1"}, {"changed", "a"}, {"removed", "x"}};
  const RemoteConfigValues after = {{"same", "1"}, {"changed", "b"}, {"added", ""}};
  // Added, changed and removed keys come out in sorted order; "same" is left out because its text
  // is equal on both sides.
  EXPECT_THAT(changedRemoteConfigKeys(before, after), ElementsAre("added", "changed", "removed"));
  // Comparing a configuration with itself gives no keys.
  EXPECT_THAT(changedRemoteConfigKeys(after, after), IsEmpty());
}

}  // namespace
}  // namespace host::services::remote_config
