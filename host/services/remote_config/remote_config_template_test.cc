#include "host/services/remote_config/remote_config_template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wire/wire.h"

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

platform::JsValue json(std::string_view text) {
  auto decoded = wire::decode(text);
  EXPECT_TRUE(decoded) << decoded.error().message;
  return decoded ? *decoded : platform::JsValue();
}

// A template as the service exports it: conditions, conditional values, descriptions, value types
// and the version come along and are ignored.
constexpr char kExported[] = R"({
  "conditions": [{"name": "ios", "expression": "device.os == 'ios'", "tagColor": "BLUE"}],
  "parameters": {
    "welcome": {"defaultValue": {"value": "Hello"},
                "conditionalValues": {"ios": {"value": "Hi"}},
                "description": "greeting", "valueType": "STRING"},
    "from_app": {"defaultValue": {"useInAppDefault": true}},
    "only_conditional": {"conditionalValues": {"ios": {"value": "x"}}},
    "empty": {"defaultValue": {"value": ""}}
  },
  "parameterGroups": {
    "checkout": {"description": "d", "parameters": {
      "limit": {"defaultValue": {"value": "5"}, "valueType": "NUMBER"}}},
    "no_parameters": {}
  },
  "version": {"versionNumber": "7", "updateTime": "2024-01-01T00:00:00Z", "updateOrigin": "CONSOLE"}
})";

TEST(RemoteConfigTemplateTest, ServesEveryDefaultValueOfAnExportedTemplate) {
  auto served = parseRemoteConfigTemplate(json(kExported));
  ASSERT_TRUE(served) << served.error().message;
  EXPECT_EQ(*served, (RemoteConfigValues{{"welcome", "Hello"}, {"empty", ""}, {"limit", "5"}}));
}

TEST(RemoteConfigTemplateTest, AnEmptyTemplateServesNothing) {
  for (const char* text : {"{}", R"({"version": {"versionNumber": "1"}})"}) {
    auto served = parseRemoteConfigTemplate(json(text));
    ASSERT_TRUE(served) << text;
    EXPECT_THAT(*served, IsEmpty());
  }
}

TEST(RemoteConfigTemplateTest, NamesWhatIsWrongWithATemplateOutOfFormat) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"([])", "template must be an object"},
      {R"({"parameters": []})", "template: parameters must be an object"},
      {R"({"parameters": {"a": "x"}})", R"(parameters["a"] must be an object)"},
      {R"({"parameters": {"a": {"defaultValue": "x"}}})",
       R"(parameters["a"].defaultValue must be an object)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": 5}}}})",
       R"(parameters["a"].defaultValue.value must be a string)"},
      {R"({"parameters": {"a": {"defaultValue": {"useInAppDefault": "yes"}}}})",
       R"(parameters["a"].defaultValue.useInAppDefault must be a boolean)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "x", "useInAppDefault": true}}}})",
       R"(parameters["a"].defaultValue has both)"},
      {R"({"parameters": {"a": {"defaultValue": {}}}})",
       R"(parameters["a"].defaultValue needs "value")"},
      {R"({"parameters": {"a": {"defaultValue": {"useInAppDefault": false}}}})",
       R"(parameters["a"].defaultValue needs "value")"},
      {R"({"parameterGroups": []})", "template: parameterGroups must be an object"},
      {R"({"parameterGroups": {"g": 1}})", R"(parameterGroups["g"] must be an object)"},
      {R"({"parameterGroups": {"g": {"parameters": {"a": {"defaultValue": {"value": 1}}}}}})",
       R"(parameterGroups["g"].parameters["a"].defaultValue.value must be a string)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "1"}}},
           "parameterGroups": {"g": {"parameters": {"a": {"defaultValue": {"value": "2"}}}}}})",
       R"(the parameter "a" is defined more than once)"},
  };
  for (const auto& [text, expected] : cases) {
    auto served = parseRemoteConfigTemplate(json(text));
    ASSERT_FALSE(served) << text;
    EXPECT_THAT(served.error().message, HasSubstr(expected)) << text;
  }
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
  for (const char* text : {"", "0", "false", "no", "off", "2", " true", "true ", "yess", "tr"}) {
    EXPECT_FALSE(remoteConfigBoolean(text)) << text;
  }
}

TEST(RemoteConfigTemplateTest, NumberFormReadsTheWholeTextOrGivesZero) {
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
  EXPECT_THAT(changedRemoteConfigKeys(before, after), ElementsAre("added", "changed", "removed"));
  EXPECT_THAT(changedRemoteConfigKeys(after, after), IsEmpty());
}

}  // namespace
}  // namespace host
