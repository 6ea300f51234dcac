/*
 * Checks applyFacts and factsToJs without a keeper. A change touches only the fields it names, the
 * output of factsToJs reads back to equal facts, custom signals keep the service's limits, and
 * each faulty field is refused with a message that names it.
 */
#include "host/services/remote_config/device_facts.h"

#include <gtest/gtest.h>

#include <tuple>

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
      {"audiences", platform::JsArray{"buyers", "beta", "buyers"}},
  };
  auto changed = applyFacts(facts, changes);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(changed->platform, "ios");
  EXPECT_EQ(changed->country, "DE");
  EXPECT_EQ(changed->language, "de-DE");
  EXPECT_EQ(changed->installationId, "fid-1");
  // The -08:00 offset is folded into UTC: 14:37:47 at that offset is 22:37:47 UTC.
  EXPECT_EQ(changed->firstOpen, parseRfc3339("2026-01-31T22:37:47Z"));
  // User properties merge: "tier": null removes tier, "team" is added, and "age", which the change
  // does not name, stays.
  EXPECT_EQ(changed->userProperties,
            (std::map<std::string, std::string, std::less<>>{{"age", "21"}, {"team", "red"}}));
  // Numbers are kept as text: 7 as "7" and 0.5 as "0.5".
  EXPECT_EQ(changed->customSignals,
            (std::map<std::string, std::string, std::less<>>{{"level", "7"}, {"ratio", "0.5"}}));
  // The array replaces the audiences, and its duplicate "buyers" is kept once in the set.
  EXPECT_EQ(changed->audiences, (std::set<std::string, std::less<>>{"beta", "buyers"}));

  // Reading the output of factsToJs into default facts gives back the same facts, so factsToJs
  // writes every field, with absent ones as null or an empty array.
  auto again = applyFacts(DeviceFacts{}, factsToJs(*changed));
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *changed);
  EXPECT_EQ(*factsToJs(DeviceFacts{}).find("installationId"), JsValue());
  EXPECT_EQ(*factsToJs(DeviceFacts{}).find("audiences"), JsValue(platform::JsArray{}));

  // An empty array removes every audience, unlike a field left out, which keeps them.
  auto none = applyFacts(*changed, JsObject{{"audiences", platform::JsArray{}}});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->audiences.empty());
}

// The custom signals a device keeps: at most 100, each key of at most 250 characters and value of
// at most 500. Removals count before additions.
TEST(DeviceFactsTest, KeepsTheServicesLimitsOfCustomSignals) {
  DeviceFacts full;
  for (int i = 0; i < 100; ++i) full.customSignals["s" + std::to_string(i)] = "v";
  const std::string key250(250, 'k');
  const std::string value500(500, 'v');
  // Exactly 250 and 500 characters pass, and one more fails. With 100 kept, replacing s0 passes
  // and adding s100 fails. {"new", "s0": null} passes although "new" comes first. Removing s0 and
  // then adding a and b gives 99 + 1 = 100 at a and 101 at b, so b is named.
  const std::tuple<DeviceFacts, JsObject, std::string> cases[] = {
      {DeviceFacts{}, {{key250, value500}}, ""},
      {DeviceFacts{},
       {{key250 + "k", "v"}},
       R"(facts.customSignals[")" + key250 +
           R"(k"]: a custom signal's key has at most 250 characters)"},
      {DeviceFacts{},
       {{"k", value500 + "v"}},
       R"(facts.customSignals["k"]: a custom signal's value has at most 500 characters)"},
      {full, {{"s0", "changed"}}, ""},
      {full,
       {{"s100", "v"}},
       R"(facts.customSignals["s100"]: a device keeps at most 100 custom signals)"},
      {full, {{"new", "v"}, {"s0", nullptr}}, ""},
      {full,
       {{"s0", nullptr}, {"a", "v"}, {"b", "v"}},
       R"(facts.customSignals["b"]: a device keeps at most 100 custom signals)"},
  };
  for (const auto& [facts, signals, message] : cases) {
    auto changed = applyFacts(facts, JsObject{{"customSignals", signals}});
    // An empty message means that the change must be accepted and leave at most 100 signals.
    if (message.empty()) {
      ASSERT_TRUE(changed) << changed.error().message;
      EXPECT_LE(changed->customSignals.size(), 100u);
      continue;
    }
    ASSERT_FALSE(changed) << message;
    EXPECT_EQ(changed.error().message, message);
  }
}

TEST(DeviceFactsTest, RefusesAFaultyFieldAndNamesIt) {
  // Each case has one faulty field. The message is "facts." followed by the path to the field,
  // with array indexes counted from 0, as in audiences[1] for the empty second name.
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
      {JsObject{{"audiences", "buyers"}}, "facts.audiences: must be an array of audience names"},
      {JsObject{{"audiences", platform::JsArray{"a", ""}}},
       "facts.audiences[1]: must be a non-empty string"},
  };
  for (const auto& [changes, message] : cases) {
    auto changed = applyFacts(DeviceFacts{}, changes);
    ASSERT_FALSE(changed) << message;
    EXPECT_EQ(changed.error().message, message);
  }
}

}  // namespace
}  // namespace host::services::remote_config
