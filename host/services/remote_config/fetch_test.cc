/*
 * Resolves one template of four conditions and seven parameters, one of them in a group, for
 * variants of a US iPhone with installation "fid-1" and the user property tier "gold". The tests
 * check the journal form, the values served and the warning for a user property too long to read.
 * Evaluation uses Instant{} as the time, the OpenSSL SHA-256 for rollout percentiles, and fixed
 * time zones for reading the template.
 */
#include "host/services/remote_config/fetch.h"

#include <gtest/gtest.h>

#include "host/adapters/openssl_sha256.h"
#include "host/services/common/document.h"
#include "host/testing/fixed_time_zones.h"

namespace host::services::remote_config {
namespace {

using platform::JsValue;

// Conditions in priority order; the installation "fid-1" has the percentile 85.071473 for the
// seed "rollout_1".
constexpr char kTemplate[] = R"json({
  "conditions": [
    {"name": "ios", "expression": "device.os == 'ios'"},
    {"name": "german", "expression": "device.country in ['DE']"},
    {"name": "gold", "expression": "app.userProperty['tier'].exactlyMatches(['gold'])"},
    {"name": "always", "expression": "true"}
  ],
  "parameters": {
    "greeting": {"defaultValue": {"value": "Hello"},
                 "conditionalValues": {"german": {"value": "Hallo"}, "ios": {"value": "Hi"}}},
    "in_app": {"defaultValue": {"value": "x"}, "conditionalValues": {"ios": {"useInAppDefault": true}}},
    "rollout_in": {"defaultValue": {"value": "old"}, "conditionalValues": {"always":
        {"rolloutValue": {"rolloutId": "rollout_1", "value": "new", "percent": 90}}}},
    "rollout_out": {"defaultValue": {"value": "old"}, "conditionalValues": {"always":
        {"rolloutValue": {"rolloutId": "rollout_1", "value": "new", "percent": 85}}}},
    "personal": {"defaultValue": {"value": "base"},
                 "conditionalValues": {"gold": {"personalizationValue": {"personalizationId": "p1"}}}},
    "only_german": {"conditionalValues": {"german": {"value": "ja"}}}
  },
  "parameterGroups": {"g": {"parameters": {"grouped": {"defaultValue": {"value": "in a group"}}}}}
})json";

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() {
    auto document = decodeDocument(kTemplate);
    auto read = readTemplate(*document, zones_);
    EXPECT_TRUE(read) << read.error().message;
    tmpl_ = std::move(*read);
    facts_.installationId = "fid-1";
    facts_.userProperties = {{"tier", "gold"}};
  }

  FetchResolution resolve(const DeviceFacts& facts) {
    return resolveFetch(tmpl_, {facts, Instant{}, sha256_});
  }

  testing::FixedTimeZones zones_;
  OpenSslSha256 sha256_;
  Template tmpl_;
  DeviceFacts facts_;
};

TEST_F(FetchTest, TellsWhichValueEachKeyGetsAndWhy) {
  // For the default US iPhone: ios, gold and always hold, and german does not. in_app's ios value
  // is useInAppDefault, so it gets no value. The percentile 85.071473 is below 90 but not below
  // 85, so rollout_out falls back to "old". personal passes over gold's personalization to reach
  // "base". only_german has no default.
  const JsValue expected = *decodeDocument(R"({
    "conditions": {"ios": true, "german": false, "gold": true, "always": true},
    "parameters": {
      "greeting": {"value": "Hi", "condition": "ios", "reason": "value"},
      "in_app": {"condition": "ios", "reason": "inAppDefault"},
      "rollout_in": {"value": "new", "condition": "always", "reason": "insideRollout"},
      "rollout_out": {"value": "old", "reason": "value",
                      "passedOver": [{"condition": "always", "outsideRollout": "rollout_1"}]},
      "personal": {"value": "base", "reason": "value",
                   "passedOver": [{"condition": "gold", "personalization": "p1"}]},
      "only_german": {"reason": "noValue"},
      "grouped": {"value": "in a group", "reason": "value"}
    }})");
  EXPECT_EQ(JsValue(resolutionToJs(resolve(facts_))), expected);
}

TEST_F(FetchTest, TheEarliestConditionThatHoldsWinsWhateverTheOrderOfTheValues) {
  struct Case {
    std::string_view name;
    DeviceFacts facts;
    FetchedValues expected;
  };
  // Both ios and german hold, and ios wins although german's value is listed first. in_app is left
  // out, because ios serves useInAppDefault.
  DeviceFacts germanIphone = facts_;
  germanIphone.country = "DE";
  // ios fails, so greeting takes german's "Hallo" and in_app falls to its default "x".
  DeviceFacts germanAndroid = germanIphone;
  germanAndroid.platform = "android";
  // On web in the US only always holds, and without an id both rollouts fall back to "old", while
  // only_german gets nothing.
  DeviceFacts noInstallation = facts_;
  noInstallation.installationId.reset();
  noInstallation.platform = "web";
  const Case cases[] = {
      {"an iPhone in Germany",
       germanIphone,
       {{"greeting", "Hi"},
        {"rollout_in", "new"},
        {"rollout_out", "old"},
        {"personal", "base"},
        {"only_german", "ja"},
        {"grouped", "in a group"}}},
      {"an Android phone in Germany",
       germanAndroid,
       {{"greeting", "Hallo"},
        {"in_app", "x"},
        {"rollout_in", "new"},
        {"rollout_out", "old"},
        {"personal", "base"},
        {"only_german", "ja"},
        {"grouped", "in a group"}}},
      {"no installation: in no rollout",
       noInstallation,
       {{"greeting", "Hello"},
        {"in_app", "x"},
        {"rollout_in", "old"},
        {"rollout_out", "old"},
        {"personal", "base"},
        {"grouped", "in a group"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.facts).values(), c.expected) << c.name;
}

// A user property too long to read makes the condition about it false, and the resolution warns
// of it once, whatever the number of terms that asked about it.
TEST_F(FetchTest, WarnsOfAUserPropertyTooLongForAConditionToRead) {
  DeviceFacts facts = facts_;
  // 500 + 3 = 503 characters, more than kMaxReadCharacters, so the gold term cannot read it and is
  // false.
  facts.userProperties["tier"] = std::string(kMaxReadCharacters, 'g') + "old";
  const FetchResolution resolution = resolve(facts);
  // personal serves "base" here because gold does not hold, so its personalization value is never
  // considered.
  EXPECT_EQ(resolution.values().at("personal"), "base");
  const JsValue journaled = resolutionToJs(resolution);
  EXPECT_EQ(*journaled.asObject()->find("conditions")->asObject()->find("gold"), JsValue(false));
  // A single warning, naming tier, as the set lists each property once.
  EXPECT_EQ(*journaled.asObject()->find("warnings"),
            JsValue(platform::JsArray{"the user property \"tier\" has more than the 500 "
                                      "characters a condition reads: the terms about it are "
                                      "false"}));
  // Without one, the resolution has no warnings.
  EXPECT_EQ(JsValue(resolutionToJs(resolve(facts_))).asObject()->find("warnings"), nullptr);
}

}  // namespace
}  // namespace host::services::remote_config
