#include "host/services/remote_config/device_facts.h"

#include <gtest/gtest.h>

namespace host::services::remote_config {
namespace {

using platform::JsObject;
using platform::JsValue;

TEST(DeviceFactsTest, ChangesOnlyTheFieldsGivenAndReadsBackItsOwnForm) {
  DeviceFacts facts;
  facts.userProperties = {{"tier", "gold"}, {"age", "21"}};
  const JsValue changes = JsObject{
      {"country", "DE"},
      {"language", "de-DE"},
      {"installation_id", "fid-1"},
      {"firstOpenTime", "2026-01-31T14:37:47-08:00"},
      {"userProperties", JsObject{{"tier", nullptr}, {"team", "red"}}},
      {"customSignals", JsObject{{"level", 7}, {"ratio", 0.5}}},
  };
  auto changed = applyFacts(facts, changes);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(changed->platform, "ios");
  EXPECT_EQ(changed->country, "DE");
  EXPECT_EQ(changed->language, "de-DE");
  EXPECT_EQ(changed->installationId, "fid-1");
  EXPECT_EQ(changed->firstOpen, parseRfc3339("2026-01-31T22:37:47Z"));
  EXPECT_EQ(changed->userProperties,
            (std::map<std::string, std::string, std::less<>>{{"age", "21"}, {"team", "red"}}));
  EXPECT_EQ(changed->customSignals,
            (std::map<std::string, std::string, std::less<>>{{"level", "7"}, {"ratio", "0.5"}}));

  auto again = applyFacts(DeviceFacts{}, factsToJs(*changed));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *changed);
  EXPECT_EQ(*factsToJs(DeviceFacts{}).find("installationId"), JsValue());
}

TEST(DeviceFactsTest, RefusesAFaultyFieldAndNamesIt) {
  const std::pair<JsValue, std::string> cases[] = {
      {JsValue(1), "facts: must be an object"},
      {JsObject{{"country", 1}}, "facts.country: must be a string"},
      {JsObject{{"platform", "windows"}}, R"(facts.platform: must be "ios", "android" or "web")"},
      {JsObject{{"installationId", ""}},
       "facts.installationId: must be a non-empty string or null"},
      {JsObject{{"firstOpenTime", "yesterday"}},
       R"(facts.firstOpenTime: must be an RFC 3339 time ("2026-01-31T14:37:47Z") or null)"},
      {JsObject{{"userProperties", JsObject{{"a", true}}}},
       R"(facts.userProperties["a"]: must be a string, a number or null)"},
      {JsObject{{"model", "iPad"}}, "facts.model: unknown field"},
  };
  for (const auto& [changes, message] : cases) {
    auto changed = applyFacts(DeviceFacts{}, changes);
    ASSERT_FALSE(changed) << message;
    EXPECT_EQ(changed.error().message, message);
  }
}

}  // namespace
}  // namespace host::services::remote_config
