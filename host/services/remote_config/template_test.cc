/*
 * Tests how templates are read and written. readTemplate checks a JSON template against the
 * format's rules and builds a Template whose conditional values point at conditions by index.
 * templateToJs writes it back in lowerCamelCase with every valueType filled in. A refusal must
 * give the exact message, beginning with the field's path as the input spelled it, plus
 * kInvalidArgument and a single field violation. Further tests push the limits on parameters,
 * value characters, conditions and compiled RE2 size to their edge and one past it, and check
 * readVersion, versionToJs and templateEtag.
 */
#include "host/services/remote_config/template.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/adapters/openssl_sha256.h"
#include "host/services/common/document.h"
#include "host/testing/documents.h"
#include "host/testing/fixed_time_zones.h"

namespace host::services::remote_config {
namespace {

using platform::JsObject;
using platform::JsValue;
using ::testing::HasSubstr;

using testing::json;

class TemplateTest : public ::testing::Test {
 protected:
  // Every read in this fixture passes the same fixed time zones to readTemplate.
  RestResult<Template> read(std::string_view text) { return readTemplate(json(text), zones_); }

  testing::FixedTimeZones zones_;
};

// Every part of the format, in snake_case where the JSON mapping allows it.
constexpr char kEveryPart[] = R"json({
  "conditions": [
    {"name": "ios", "expression": "device.os == 'ios'", "tag_color": "BLUE"},
    {"name": "beta testers", "expression": "app.userProperty['beta'].exactlyMatches(['yes'])",
     "description": "who tests"}
  ],
  "parameters": {
    "welcome": {"default_value": {"value": "Hello"},
                "conditional_values": {"beta testers": {"value": "Hi, tester"},
                                       "ios": {"use_in_app_default": true}},
                "description": "greeting"},
    "dark_mode": {"defaultValue": {"value": "TRUE"}, "value_type": "BOOLEAN"},
    "offer": {"conditionalValues": {"ios": {"personalization_value":
                                             {"personalization_id": "p1"}}}},
    "banner": {"defaultValue": {"rollout_value": {"rollout_id": "rollout_1", "value": "new",
                                                  "percent": 12.5}}}
  },
  "parameter_groups": {
    "checkout": {"description": "the cart", "parameters": {
      "limits": {"defaultValue": {"value": "{\"items\": [1, 2]}"}, "valueType": "JSON"},
      "max_items": {"defaultValue": {"value": "-2.5e3"}, "valueType": "NUMBER"}}}
  },
  "version": {"versionNumber": "41", "updateTime": "2026-01-01T00:00:00Z",
              "description": "spring campaign"}
})json";

// What the service writes for it: lowerCamelCase, every valueType, and of the version only what
// a client may set.
constexpr char kEveryPartWritten[] = R"json({
  "conditions": [
    {"name": "ios", "expression": "device.os == 'ios'", "tagColor": "BLUE"},
    {"name": "beta testers", "expression": "app.userProperty['beta'].exactlyMatches(['yes'])",
     "description": "who tests"}
  ],
  "parameters": {
    "welcome": {"defaultValue": {"value": "Hello"},
                "conditionalValues": {"beta testers": {"value": "Hi, tester"},
                                      "ios": {"useInAppDefault": true}},
                "description": "greeting", "valueType": "STRING"},
    "dark_mode": {"defaultValue": {"value": "TRUE"}, "valueType": "BOOLEAN"},
    "offer": {"conditionalValues": {"ios": {"personalizationValue": {"personalizationId": "p1"}}},
              "valueType": "STRING"},
    "banner": {"defaultValue": {"rolloutValue": {"rolloutId": "rollout_1", "value": "new",
                                                 "percent": 12.5}},
               "valueType": "STRING"}
  },
  "parameterGroups": {
    "checkout": {"description": "the cart", "parameters": {
      "limits": {"defaultValue": {"value": "{\"items\": [1, 2]}"}, "valueType": "JSON"},
      "max_items": {"defaultValue": {"value": "-2.5e3"}, "valueType": "NUMBER"}}}
  },
  "version": {"versionNumber": "0", "description": "spring campaign"}
})json";

TEST_F(TemplateTest, ReadsEveryPartAndWritesItBackInTheRestShape) {
  auto tmpl = read(kEveryPart);
  ASSERT_TRUE(tmpl) << tmpl.error().message;
  ASSERT_EQ(tmpl->conditions.size(), 2u);
  EXPECT_EQ(tmpl->conditions[1].name, "beta testers");
  // The second condition's expression parses to a single term.
  EXPECT_EQ(tmpl->conditions[1].parsed.terms.size(), 1u);
  ASSERT_EQ(tmpl->parameters.size(), 4u);
  const Parameter& welcome = tmpl->parameters[0];
  EXPECT_EQ(welcome.key, "welcome");
  ASSERT_EQ(welcome.conditionalValues.size(), 2u);
  // welcome lists "beta testers" first, so its first conditional value holds 1, the position of
  // that condition in conditions.
  EXPECT_EQ(welcome.conditionalValues[0].condition, 1u) << "refers to the condition by index";
  EXPECT_EQ(welcome.conditionalValues[1].value, ParameterValue(InAppDefault{}));
  EXPECT_EQ(tmpl->parameters[3].defaultValue,
            ParameterValue(RolloutValue{"rollout_1", "new", 12.5}));
  // The second parameter of the first group is max_items.
  EXPECT_EQ(tmpl->parameterGroups.at(0).parameters.at(1).valueType, ValueType::kNumber);
  // Four top-level parameters plus two in the group make six.
  EXPECT_EQ(parameterCount(*tmpl), 6u);
  // The input's versionNumber of 41 is read as 0.
  EXPECT_EQ(tmpl->version.number, 0) << "the version is the service's to set";
  EXPECT_EQ(tmpl->version.description, "spring campaign");

  // The written form renames the snake_case fields and adds valueType STRING where none was given.
  // Of the version it keeps only the description and the number 0.
  EXPECT_EQ(JsValue(templateToJs(*tmpl)), json(kEveryPartWritten));
  // What the service writes, it reads again as the same template.
  auto again = readTemplate(templateToJs(*tmpl), zones_);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(templateToJs(*again), templateToJs(*tmpl));
}

TEST_F(TemplateTest, AnEmptyTemplateIsVersionZeroWithNoParameters) {
  auto tmpl = read("{}");
  ASSERT_TRUE(tmpl) << tmpl.error().message;
  // Even an empty template writes a parameters object and a version, but no conditions or
  // parameterGroups.
  EXPECT_EQ(JsValue(templateToJs(*tmpl)),
            json(R"({"parameters": {}, "version": {"versionNumber": "0"}})"));
}

// Each case sits on the edge of a rule and must be accepted. The cases include an empty value, a
// key starting with "_", 256-character keys, descriptions and group names, and BOOLEAN "False".
// They also include NUMBER forms with a leading dot or a sign and exponent, JSON values that are a
// bare string or repeat a key, percents of 0 and 100, a 100-character condition name, and a
// 1,024-character version description.
TEST_F(TemplateTest, AcceptsTheValuesAtTheEdgeOfEachRule) {
  const std::string longest(256, 'k');
  const std::string description(256, 'd');
  const std::string cases[] = {
      R"({"parameters": {"_x": {"defaultValue": {"value": ""}}}})",
      R"({"parameters": {")" + longest + R"(": {"defaultValue": {"value": "v"}}}})",
      R"({"parameters": {"k": {"defaultValue": {"value": "v"}, "description": ")" + description +
          R"("}}})",
      // 256 characters of two bytes each.
      R"({"parameterGroups": {")" +
          [] {
            // 256 copies of a two-byte sequence make 512 bytes but 256 characters, so the
            // group-name limit counts characters.
            std::string name;
            for (int i = 0; i < 256; ++i) name += "\xc3\xa9";
            return name;
          }() +
          R"(": {}}})",
      R"({"parameters": {"b": {"defaultValue": {"value": "False"}, "valueType": "BOOLEAN"}}})",
      R"({"parameters": {"n": {"defaultValue": {"value": ".5"}, "valueType": "NUMBER"}}})",
      R"({"parameters": {"n": {"defaultValue": {"value": "+7E-2"}, "valueType": "NUMBER"}}})",
      R"({"parameters": {"j": {"defaultValue": {"value": "\"a string\""}, "valueType": "JSON"}}})",
      R"({"parameters": {"j": {"defaultValue": {"value": "{\"a\":1,\"a\":2}"}, "valueType": "JSON"}}})",
      R"({"parameters": {"r": {"defaultValue": {"rolloutValue": {"rolloutId": "r", "value": "v",
                                                               "percent": 0}}}}})",
      R"({"parameters": {"r": {"defaultValue": {"rolloutValue": {"rolloutId": "r", "value": "v",
                                                               "percent": 100}}}}})",
      R"({"conditions": [{"name": "c", "expression": "true", "tagColor": "TEAL"}],
          "parameters": {"k": {"conditionalValues": {"c": {"value": "v"}}}}})",
      R"({"conditions": [{"name": ")" + std::string(100, 'n') + R"(", "expression": "true"}]})",
      R"x({"conditions": [{"name": "c", "expression": "app.audiences.notInAll(['churned'])"}]})x",
      R"({"version": {"description": ")" + std::string(1024, 'v') + R"(", "versionNumber": "x"}})",
      R"({"parameters": {}, "etag": "etag-3-0123456789abcdef"})",
  };
  for (const auto& text : cases) {
    auto tmpl = read(text);
    // Only the first 120 characters are printed, since some cases run past a thousand.
    EXPECT_TRUE(tmpl) << text.substr(0, 120) << "\n" << tmpl.error().message;
  }
}

// Each case breaks one rule and must be refused with exactly the given message. The path follows
// the input's spelling, such as default_value, and indexes conditions by position and parameters
// by key. Cases include a key used both at the top and in a group, a field given in both
// spellings, and a value with none or two of its kinds. Others are a condition named twice or used
// but never defined, and expressions joined with "||" or with "&&" lacking spaces.
TEST_F(TemplateTest, RefusesATemplateThatBreaksARuleAndNamesThePlace) {
  // An empty conditionalValues counts as no value at all. NUMBER refuses "1e" and "", and a JSON
  // value's own parse error is added to the end of the message.
  const std::pair<std::string, std::string> cases[] = {
      {R"([])", "template: must be an object"},
      {R"({"parameters": {}, "etag": 7})", "etag: must be a string"},
      {R"({"parameters": []})", "parameters: must be an object"},
      {R"({"parameters": {"1st_banner": {"defaultValue": {"value": "v"}}}})",
       R"(parameters["1st_banner"]: a key starts with a letter or "_")"},
      {R"({"parameters": {"has space": {"defaultValue": {"value": "v"}}}})",
       R"(parameters["has space"]: a key has only letters, digits and "_")"},
      {R"({"parameters": {"dash-key": {"defaultValue": {"value": "v"}}}})",
       R"(parameters["dash-key"]: a key has only letters, digits and "_")"},
      {R"({"parameters": {"": {"defaultValue": {"value": "v"}}}})",
       R"(parameters[""]: a key has 1 to 256 characters)"},
      {R"({"parameters": {")" + std::string(257, 'k') + R"(": {"defaultValue": {"value": "v"}}}})",
       R"(parameters[")" + std::string(257, 'k') + R"("]: a key has 1 to 256 characters)"},
      {R"({"parameters": {"k\u00e9": {"defaultValue": {"value": "v"}}}})",
       "parameters[\"k\xc3\xa9\"]: a key has only letters, digits and \"_\""},
      {R"({"parameters": {"a": {"defaultValue": {"value": "1"}}},
          "parameterGroups": {"g": {"parameters": {"a": {"defaultValue": {"value": "2"}}}}}})",
       R"(parameterGroups["g"].parameters["a"]: the key "a" stands at parameters["a"] already)"},
      {R"({"parameters": {"a": {}}})",
       R"(parameters["a"]: a parameter has a defaultValue, conditionalValues or both)"},
      {R"({"parameters": {"a": {"conditionalValues": {}}}})",
       R"(parameters["a"]: a parameter has a defaultValue, conditionalValues or both)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "v"}, "default": 1}}})",
       R"(parameters["a"].default: unknown field)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "v"}, "default_value": {"value": "w"}}}})",
       R"(parameters["a"].default_value: the field is also given as "defaultValue")"},
      {R"({"parameters": {"a": {"defaultValue": {}}}})",
       R"(parameters["a"].defaultValue: a value has one of "value", "useInAppDefault", )"
       R"("personalizationValue" and "rolloutValue")"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "v", "useInAppDefault": true}}}})",
       R"(parameters["a"].defaultValue: a value has one of "value", "useInAppDefault", )"
       R"("personalizationValue" and "rolloutValue", not two)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": 5}}}})",
       R"(parameters["a"].defaultValue.value: must be a string)"},
      {R"({"parameters": {"a": {"defaultValue": {"useInAppDefault": false}}}})",
       R"(parameters["a"].defaultValue.useInAppDefault: must be true)"},
      {R"({"parameters": {"a": {"defaultValue": {"personalizationValue": {"personalizationId": ""}}}}})",
       R"(parameters["a"].defaultValue.personalizationValue.personalizationId: must not be empty)"},
      {R"({"parameters": {"a": {"defaultValue": {"rolloutValue": {"rolloutId": "r", "value": "v",
                                                                 "percent": 100.5}}}}})",
       R"(parameters["a"].defaultValue.rolloutValue.percent: must be a number from 0 to 100)"},
      {R"({"parameters": {"a": {"defaultValue": {"rolloutValue": {"rolloutId": "r", "percent": 5}}}}})",
       R"(parameters["a"].defaultValue.rolloutValue.value: is missing)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "v"}, "valueType": "TEXT"}}})",
       R"(parameters["a"].valueType: must be "STRING", "BOOLEAN", "NUMBER" or "JSON")"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "yes"}, "valueType": "BOOLEAN"}}})",
       R"(parameters["a"].defaultValue.value: a BOOLEAN value is "true" or "false")"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "1,5"}, "valueType": "NUMBER"}}})",
       R"(parameters["a"].defaultValue.value: a NUMBER value is a decimal number)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "1e"}, "valueType": "NUMBER"}}})",
       R"(parameters["a"].defaultValue.value: a NUMBER value is a decimal number)"},
      {R"({"parameters": {"a": {"defaultValue": {"value": ""}, "valueType": "NUMBER"}}})",
       R"(parameters["a"].defaultValue.value: a NUMBER value is a decimal number)"},
      {R"({"conditions": [{"name": "c", "expression": "true"}],
          "parameters": {"a": {"conditionalValues": {"c": {"rolloutValue": {
              "rolloutId": "r", "value": "{", "percent": 5}}}, "valueType": "JSON"}}})",
       R"(parameters["a"].conditionalValues["c"].rolloutValue.value: a JSON value is valid JSON: )"
       R"(not valid JSON (incomplete JSON))"},
      {R"({"parameters": {"a": {"defaultValue": {"value": "v"}, "description": ")" +
           std::string(257, 'd') + R"("}}})",
       R"(parameters["a"].description: a description has at most 256 characters)"},
      {R"({"parameters": {"a": {"conditionalValues": {"beta": {"value": "v"}}}}})",
       R"(parameters["a"].conditionalValues["beta"]: no condition is named "beta")"},
      {R"({"conditions": {}})", "conditions: must be an array"},
      {R"({"conditions": [{"expression": "true"}]})", "conditions[0].name: is missing"},
      {R"({"conditions": [{"name": "", "expression": "true"}]})",
       "conditions[0].name: a name has 1 to 100 characters"},
      {R"({"conditions": [{"name": ")" + std::string(101, 'n') + R"(", "expression": "true"}]})",
       "conditions[0].name: a name has 1 to 100 characters"},
      {R"x({"conditions": [{"name": "c", "expression": "app.userProperty['a'].matches(['(?=a)'])"}]})x",
       "conditions[0].expression: the regular expression \"(?=a)\" is not valid RE2: invalid perl "
       "operator: (?= (at character 32)"},
      {R"({"conditions": [{"name": "c", "expression": "true&&true"}]})",
       R"(conditions[0].expression: "&&" at character 5 needs a space on each side)"},
      {R"({"conditions": [{"name": "a", "expression": "true"}, {"name": "b", "expression": "true"},
                          {"name": "a", "expression": "true"}]})",
       R"(conditions[2].name: the name "a" is given to conditions[0] too)"},
      {R"({"conditions": [{"name": "a", "expression": "true"}, {"name": "b", "expression": "true"},
                          {"name": "c", "expression": "device.os == 'ios' || true"}]})",
       R"(conditions[2].expression: "||" at character 20: terms are joined with "&&" only)"},
      {R"({"conditions": [{"name": "a", "expression": "true", "tagColor": "RED"}]})",
       "conditions[0].tagColor: must be one of CONDITION_DISPLAY_COLOR_UNSPECIFIED, BLUE, BROWN, "
       "CYAN, DEEP_ORANGE, GREEN, INDIGO, LIME, ORANGE, PINK, PURPLE and TEAL"},
      {R"({"conditions": [{"name": "a", "expression": "true", "colour": "BLUE"}]})",
       "conditions[0].colour: unknown field"},
      {R"({"parameterGroups": {"g": {"parameters": {"a": {"defaultValue": {"value": 1}}}}}})",
       R"(parameterGroups["g"].parameters["a"].defaultValue.value: must be a string)"},
      {R"({"parameterGroups": {"": {}}})",
       R"(parameterGroups[""]: a group name has 1 to 256 characters)"},
      {R"({"parameterGroups": {"g": {"description": ")" + std::string(257, 'd') + R"("}}})",
       R"(parameterGroups["g"].description: a description has at most 256 characters)"},
      {R"({"version": []})", "version: must be an object"},
      {R"({"version": {"description": ")" + std::string(1025, 'v') + R"("}})",
       "version.description: a description has at most 1,024 characters"},
  };
  for (const auto& [text, message] : cases) {
    auto tmpl = read(text);
    ASSERT_FALSE(tmpl) << text.substr(0, 200);
    EXPECT_EQ(tmpl.error().message, message);
    EXPECT_EQ(tmpl.error().status, Status::kInvalidArgument);
    // Every refusal carries exactly one field violation.
    ASSERT_EQ(tmpl.error().fieldViolations.size(), 1u);
  }
}

// A template of `count` parameters "p0", "p1", ..., each of value `value`, in `perGroup`
// parameters per group (0: all at the top level).
JsValue manyParameters(int count, const std::string& value, int perGroup = 0) {
  // With perGroup 0 each parameter goes to the top level. Otherwise it goes into the open group,
  // which closes when it holds perGroup parameters or the last parameter is in. A group is named
  // after its last parameter's index: count 5 with perGroup 2 gives g1 with p0 and p1, g3 with p2
  // and p3, and g4 with p4.
  JsObject top;
  JsObject groups;
  JsObject group;
  for (int i = 0; i < count; ++i) {
    JsObject parameter{{"defaultValue", JsObject{{"value", value}}}};
    if (perGroup == 0) {
      top.append('p' + std::to_string(i), std::move(parameter));
      continue;
    }
    group.append('p' + std::to_string(i), std::move(parameter));
    if (static_cast<int>(group.size()) == perGroup || i + 1 == count) {
      groups.append('g' + std::to_string(i), JsObject{{"parameters", std::move(group)}});
      // The moved-from object is replaced with a fresh one before the next group fills.
      group = JsObject();
    }
  }
  // Both keys are always present, even when one is empty.
  return JsObject{{"parameters", std::move(top)}, {"parameterGroups", std::move(groups)}};
}

TEST_F(TemplateTest, HoldsThreeThousandParametersAtTheTopOrInGroupsAndNoMore) {
  // The 3,000 limit counts top-level and grouped parameters together. With 700 per group, 3,000
  // parameters form four full groups and one of 200.
  for (int perGroup : {0, 700}) {
    SCOPED_TRACE(perGroup);
    EXPECT_TRUE(readTemplate(manyParameters(3000, "v", perGroup), zones_));
    auto over = readTemplate(manyParameters(3001, "v", perGroup), zones_);
    ASSERT_FALSE(over);
    // Only the end is matched, because the path before ["p3000"] differs between the two layouts.
    // p3000 is the 3,001st parameter.
    EXPECT_THAT(over.error().message,
                HasSubstr("[\"p3000\"]: a template has at most 3,000 parameters"));
  }
}

TEST_F(TemplateTest, HoldsAMillionValueCharactersCountedAsCharactersNotBytes) {
  // 3,000 values of 333 two-byte characters, then one of 1,000 characters: 999,000 + 1,000.
  std::string value;
  // 333 two-byte characters make 666 bytes but count as 333 characters.
  for (int i = 0; i < 333; ++i) value += "\xc3\xa9";
  JsValue document = manyParameters(3000, value);
  JsObject& parameters = *document.asObject()->find("parameters")->asObject();
  // The other 2,999 values hold 998,667 characters. With 1,333 in p0 the total is exactly
  // 1,000,000, which is accepted.
  parameters.set("p0", JsObject{{"defaultValue", JsObject{{"value", std::string(1333, 'x')}}}});
  EXPECT_TRUE(readTemplate(document, zones_));

  // One more character makes 1,000,001, which is refused. The error names p2999, the value at
  // which the running total passes the limit.
  parameters.set("p0", JsObject{{"defaultValue", JsObject{{"value", std::string(1334, 'x')}}}});
  auto over = readTemplate(document, zones_);
  ASSERT_FALSE(over);
  EXPECT_EQ(
      over.error().message,
      R"(parameters["p2999"].defaultValue.value: the template's values pass 1,000,000 characters)");
}

TEST_F(TemplateTest, HoldsTwoThousandConditionsAndNoMore) {
  const auto conditions = [](int count) {
    platform::JsArray list;
    for (int i = 0; i < count; ++i) {
      list.push_back(JsObject{{"name", 'c' + std::to_string(i)}, {"expression", "true"}});
    }
    return JsObject{{"conditions", std::move(list)}};
  };
  EXPECT_TRUE(readTemplate(conditions(2000), zones_));
  auto over = readTemplate(conditions(2001), zones_);
  ASSERT_FALSE(over);
  // The message gives both the limit and the actual count, with thousands separators.
  EXPECT_EQ(over.error().message,
            "conditions: a template has at most 2,000 conditions; this one has 2,001");
}

// The regular expressions of all conditions together compile to at most kMaxProgramSize RE2
// instructions: the condition that passes it is named, with the size it brings the template to.
TEST_F(TemplateTest, HoldsItsRegularExpressionsWithinTheProgramBudget) {
  // Each condition matches against two copies of the pattern. Its compiled size is measured with
  // parseCondition rather than written into the test.
  const std::string pattern = "(?s).{0,240}z";
  const std::string expression = "app.version.matches(['" + pattern + "', '" + pattern + "'])";
  const std::size_t each = parseCondition(expression, zones_)->programSize;
  // A nonzero size keeps the division below defined.
  ASSERT_GT(each, 0u);
  const auto conditions = [&](std::size_t count) {
    platform::JsArray list;
    for (std::size_t i = 0; i < count; ++i) {
      list.push_back(JsObject{{"name", 'c' + std::to_string(i)}, {"expression", expression}});
    }
    return JsObject{{"conditions", std::move(list)}};
  };
  // kMaxProgramSize divided by each, rounded down, is how many conditions stay within the budget.
  // The sizes add up across conditions, so one more condition passes it.
  const std::size_t fit = kMaxProgramSize / each;
  EXPECT_TRUE(readTemplate(conditions(fit), zones_));
  auto over = readTemplate(conditions(fit + 1), zones_);
  ASSERT_FALSE(over);
  // The refusal names conditions[fit], the zero-based index of the added condition, and gives the
  // total (fit + 1) * each as formatted by grouped.
  EXPECT_EQ(over.error().message,
            "conditions[" + std::to_string(fit) +
                "].expression: the regular expressions of a template compile to at most " +
                grouped(kMaxProgramSize) +
                " RE2 instructions in all; with this condition's they come to " +
                grouped((fit + 1) * each));
}

TEST(VersionTest, WritesTheFieldsThatAreSetAndReadsThemBack) {
  Version version;
  version.number = 12;
  version.updateTime = parseRfc3339("2026-12-13T04:29:39.250Z");
  version.updateUserEmail = "dev@example.com";
  version.description = "rolled back";
  version.updateOrigin = UpdateOrigin::kRestApi;
  version.updateType = UpdateType::kRollback;
  version.rollbackSource = 9;
  // Only the fields that are set are written. Numbers are written as strings and the time keeps
  // its milliseconds.
  const JsObject written = versionToJs(version);
  EXPECT_EQ(JsValue(written), json(R"({"versionNumber": "12",
      "updateTime": "2026-12-13T04:29:39.250Z", "updateUser": {"email": "dev@example.com"},
      "description": "rolled back", "updateOrigin": "REST_API", "updateType": "ROLLBACK",
      "rollbackSource": "9"})"));
  auto read = readVersion(written);
  ASSERT_TRUE(read) << read.error().message;
  // Reading the output back and writing it again gives the same object.
  EXPECT_EQ(versionToJs(*read), written);

  // A refusal names the field as it was spelled.
  const std::pair<std::string_view, std::string_view> refused[] = {
      {R"({"versionNumber": "-1"})", "version.versionNumber: must be a version number"},
      {R"({"rollback_source": 1.5})", "version.rollback_source: must be a version number"},
      {R"({"updateTime": "yesterday"})", "version.updateTime: must be an RFC 3339 time"},
      {R"({"updateUser": {"email": 1}})", "version.updateUser.email: must be a string"},
      {R"({"updateOrigin": "PHONE"})", "version.updateOrigin: unknown origin"},
      {R"({"updateType": "SOMETIMES"})", "version.updateType: unknown update type"},
      {R"({"update_type": "SOMETIMES"})", "version.update_type: unknown update type"},
      {R"({"isLegacy": "yes"})", "version.isLegacy: must be a boolean"},
  };
  // Negative and fractional version numbers are refused. An unknown enum value names the field as
  // spelled, as update_type shows.
  for (const auto& [text, message] : refused) {
    auto read = readVersion(json(text));
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, message);
  }
}

TEST_F(TemplateTest, TheEtagNamesTheVersionAndChangesWithTheContent) {
  OpenSslSha256 sha256;
  auto a = read(R"({"parameters": {"k": {"defaultValue": {"value": "1"}}}})");
  auto b = read(R"({"parameters": {"k": {"defaultValue": {"value": "2"}}}})");
  ASSERT_TRUE(a && b);
  // Both templates are read with number 0, so 3 is set by hand. That makes their etags differ only
  // through the value.
  a->version.number = b->version.number = 3;
  const std::string etag = templateEtag(*a, sha256);
  // The etag is "etag-", the version number, "-" and 16 hex digits. It is equal for equal
  // templates and different when only the content differs.
  EXPECT_THAT(etag, ::testing::MatchesRegex("etag-3-[0-9a-f]{16}"));
  EXPECT_EQ(templateEtag(*a, sha256), etag);
  EXPECT_NE(templateEtag(*b, sha256), etag);
}

}  // namespace
}  // namespace host::services::remote_config
