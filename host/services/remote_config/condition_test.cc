/*
 * Checks the condition language end to end: parseCondition reads a text against fixed time zones
 * and returns either a condition or a message naming the character where reading stopped, and
 * holds evaluates a condition against one device's facts, the instant kNow and a SHA-256 adapter.
 * The fixture's evaluate and expectReadOrRefused wrap those two calls, so most tests are tables of
 * texts paired with the result or message expected. Positions in messages count characters from 1,
 * not bytes. The last two tests call percentile and compareVersions directly; the percentiles
 * there, divided by a million, are the percents the first test expects.
 */
#include "host/services/remote_config/condition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <tuple>

#include "host/adapters/openssl_sha256.h"
#include "host/testing/fixed_time_zones.h"

namespace host::services::remote_config {
namespace {

using namespace std::chrono;

// The device of these tests: the defaults, plus an installation, a first open, user properties
// and custom signals. Its percentiles (SHA-256 computed independently): 55.941504 without a
// seed, 42.891854 for the seed "exp".
DeviceFacts device() {
  DeviceFacts facts;
  facts.appVersion = "2.10.1";
  facts.appBuild = "42";
  facts.installationId = "fid-1";
  facts.firstOpen = sys_days(2026y / January / 31) + 22h + 37min + 47s;  // 14:37:47 in LA
  facts.userProperties = {{"tier", "gold"}, {"age", "21"}, {"nickname", "Ann"}};
  facts.customSignals = {{"flag", "on"}, {"sdk", "1.10"}, {"score", "7.5"}};
  facts.audiences = {"buyers", "beta"};
  return facts;
}

const Instant kNow = sys_days(2026y / June / 1) + 8h;  // 00:00 in LA (at -08:00)

class ConditionTest : public ::testing::Test {
 protected:
  // Fails the test when the text does not parse and then returns false, so a row expecting false
  // cannot pass through a parse failure. gtest builds the streamed message only when the check
  // fails, so error() is read only when there is one.
  bool evaluate(std::string_view text, const DeviceFacts& facts) {
    auto parsed = parseCondition(text, zones_);
    EXPECT_TRUE(parsed) << text << ": " << parsed.error().message;
    return parsed && holds(*parsed, {facts, kNow, sha256_});
  }

  // Each condition reads when its message is empty, and is otherwise refused with a message that
  // holds it.
  void expectReadOrRefused(std::span<const std::pair<std::string, std::string>> cases) {
    for (const auto& [text, message] : cases) {
      auto parsed = parseCondition(text, zones_);
      if (message.empty()) {
        EXPECT_TRUE(parsed) << text.substr(0, 80) << ": " << parsed.error().message;
        continue;
      }
      // ASSERT_FALSE returns from this helper when it fails, so the cases after an unexpectedly
      // accepted condition go unchecked. Long texts are cut to 80 characters in the failure
      // output.
      ASSERT_FALSE(parsed) << text.substr(0, 80);
      EXPECT_THAT(parsed.error().message, ::testing::HasSubstr(message)) << text.substr(0, 80);
    }
  }

  // Every parse and evaluation in the fixture goes through these two members; zones_ resolves the
  // named zones in the texts, and sha256_ gives the percentiles.
  testing::FixedTimeZones zones_;
  OpenSslSha256 sha256_;
};

TEST_F(ConditionTest, EveryTermHoldsOrNotForTheDevice) {
  // device() leaves os, country and language to DeviceFacts' defaults. App version 2.10.1 is above
  // 2.1.0 and not below 2.9 because 10 > 9 part by part. Country codes match in either case. A
  // bound equal to 55.941504 holds for <= but not <. A between range keeps its start and drops its
  // end, so 42.891854 lies in [42.891854, 100), and an equal start and end hold nothing. 17:00 in
  // Tokyo at +09:00 is 08:00 UTC, exactly kNow, so <= holds.
  const std::pair<std::string_view, bool> cases[] = {
      {"true", true},
      {"false", false},
      {"device.os == 'ios'", true},
      {"device.os == 'android'", false},
      {"device.os != 'web'", true},
      {"device.country in ['US', 'CA']", true},
      {"device.country in ['us']", true},
      {"device.country in ['DE']", false},
      {"device.language in ['en-US', 'de']", true},
      {"device.language in ['en']", true},
      {"device.language in ['en-GB']", false},
      {"device.language in ['e']", false},
      {"app.id == '1:1234567890:ios:0a1b2c3d4e5f6a7b'", true},
      {"app.id == '1:1234:ios:abcd'", false},
      {"app.id != '1:1234:ios:abcd'", true},
      {"app.version.>=(['2.1.0'])", true},  // 10 > 1 as numbers
      {"app.version.<(['2.9'])", false},
      {"app.version.==(['2.10.1.0'])", true},
      {"app.version.!=(['2.10.1'])", false},
      {"app.version.>(['2.10.1'])", false},
      {"app.version.<=(['2.10.1'])", true},
      {"app.build.<([42])", false},
      {"app.build.<=([42])", true},
      {"app.build.exactlyMatches(['41', 42])", true},
      {"app.version.contains(['.10.'])", true},
      {"app.version.notContains(['.10.'])", false},
      {"app.version.matches(['^2\\\\.\\\\d+'])", true},
      {"app.version.matches(['^3'])", false},
      {"app.userProperty['tier'].exactlyMatches(['gold'])", true},
      {"app.userProperty['tier'].exactlyMatches(['Gold'])", false},
      {"app.userProperty['nickname'].contains(['x', 'n'])", true},
      {"app.userProperty['nickname'].notContains(['x', 'y'])", true},
      {"app.userProperty['nickname'].matches(['^A.n$'])", true},
      {"app.userProperty['age'] >= 21", true},
      {"app.userProperty['age'] > 21", false},
      {"app.userProperty['age'] == 21.0", true},
      {"app.userProperty['age'] != 21", false},
      {"app.userProperty['age'] < -3", false},
      {"app.userProperty['tier'] > 1", false},  // not a number
      {"app.customSignal['flag'].exactlyMatches(['on'])", true},
      {"app.customSignal['score'] <= 7.5", true},
      {"app.customSignal['sdk'] > version('1.9')", true},
      {"app.customSignal['sdk'] > 1.9", false},  // as numbers, 1.10 < 1.9
      {"app.firebaseInstallationId in ['x', 'fid-1']", true},
      {"app.firebaseInstallationId in ['fid']", false},
      {"app.firstOpenTimestamp >= ('2026-01-31T14:37:47', 'America/Los_Angeles')", true},
      {"app.firstOpenTimestamp > ('2026-01-31T14:37:47', 'America/Los_Angeles')", false},
      {"app.firstOpenTimestamp < ('2026-01-31T22:37:48')", true},  // no zone: UTC
      {"dateTime >= dateTime('2026-06-01T00:00:00', 'America/Los_Angeles')", true},
      {"dateTime < dateTime('2026-06-01T00:00:00', 'America/Los_Angeles')", false},
      {"dateTime < dateTime('2026-06-01T08:00:01')", true},
      {"dateTime <= dateTime('2026-06-01T17:00:00', 'Asia/Tokyo')", true},
      {"percent <= 55.941504", true},
      {"percent < 55.941504", false},
      {"percent > 50", true},
      {"percent('exp') between 40 and 43", true},
      {"percent('exp') between 0 and 42.891854", false},  // the end is not in the range
      {"percent('exp') between 42.891854 and 42.891854", false},
      {"percent('exp') between 42.891854 and 100", true},
      {"percent('exp') >= 50", false},
      {"device.os == 'ios' && app.userProperty['tier'].exactlyMatches(['gold'])", true},
      {"device.os == 'ios' && percent > 60", false},
      {"  device.os=='ios' &&\tdevice.country in[\"US\"]  ", true},
      {"app.audiences.inAtLeastOne(['buyers', 'vip'])", true},
      {"app.audiences.inAtLeastOne(['vip'])", false},
      {"app.audiences.notInAtLeastOne(['buyers', 'vip'])", true},
      {"app.audiences.notInAtLeastOne(['buyers', 'beta'])", false},
      {"app.audiences.inAll(['buyers', 'beta'])", true},
      {"app.audiences.inAll(['buyers', 'vip'])", false},
      {"app.audiences.notInAll(['vip', 'staff'])", true},
      {"app.audiences.notInAll(['vip', 'beta'])", false},
      {"app.audiences.inAtLeastOne(['Buyers'])", false},
      {"app.userProperty['it\\'s'].exactlyMatches(['x'])", false},
  };
  // The later rows show that audiences match case-sensitively ('Buyers' misses), that notInAll
  // holds only when the device is in none of the listed audiences, that extra whitespace and
  // double quotes are read, and that an escaped quote reads inside a name.
  const DeviceFacts facts = device();
  for (const auto& [text, expected] : cases) EXPECT_EQ(evaluate(text, facts), expected) << text;
}

// A language matches whatever the case of its letters, with '-' or '_' between its parts; a
// language alone matches each of its regions.
TEST_F(ConditionTest, LanguagesMatchInEitherCaseAndSeparator) {
  // Each row gives the device's language and the already quoted text placed inside the list.
  const struct {
    std::string_view deviceLanguage;
    std::string_view listed;
    bool expected;
  } cases[] = {
      {"en-US", "'en_us'", true}, {"en_us", "'EN-US'", true},
      {"az-AZ", "'AZ_az'", true},  // the first and the last capital letter
      {"ZA", "'za'", true},       {"az-Latn-AZ", "'az'", true},
      {"@", "'`'", false},  // the characters on either side of the capitals are not letters
      {"[", "'{'", false},
  };
  // A fresh device for each row keeps one row's language from leaking into the next.
  for (const auto& c : cases) {
    DeviceFacts facts = device();
    facts.language = c.deviceLanguage;
    const std::string text = "device.language in [" + std::string(c.listed) + "]";
    EXPECT_EQ(evaluate(text, facts), c.expected) << c.deviceLanguage << " " << text;
  }
}

// "A term about a value the device does not have is false", whatever its operator.
TEST_F(ConditionTest, TermsAboutAMissingValueAreFalse) {
  // Only installationId and firstOpen are cleared; the names 'missing' are absent from device()
  // anyway. Without an installation id, percent terms are false even over the whole 0 to 100
  // range, since the percentile is taken from the seed and that id. != and notContains also stay
  // false rather than holding because a value is absent.
  DeviceFacts facts = device();
  facts.installationId.reset();
  facts.firstOpen.reset();
  for (std::string_view text : {
           "app.userProperty['missing'].notContains(['x'])",
           "app.userProperty['missing'] != 1",
           "app.customSignal['missing'].exactlyMatches(['x'])",
           "app.customSignal['missing'] < version('9')",
           "app.firebaseInstallationId in ['fid-1']",
           "app.firstOpenTimestamp < ('2100-01-01T00:00:00')",
           "percent >= 0",
           "percent('exp') between 0 and 100",
       }) {
    EXPECT_FALSE(evaluate(text, facts)) << text;
  }
}

TEST_F(ConditionTest, RefusesWhatItCannotReadAndSaysWhere) {
  // Messages must match exactly here. In the first case, "device.os == 'ios' " is 19 characters,
  // so "||" is at 20. In the third case, Ü counts as one character although it is two bytes in
  // UTF-8, which puts "!" at 29 rather than 30.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"device.os == 'ios' || device.os == 'android'",
       R"("||" at character 20: terms are joined with "&&" only)"},
      {"!(device.os == 'ios')",
       R"("!" at character 1: a term cannot be negated; terms are joined with "&&" only)"},
      {"device.country in ['ÜS'] && !true",
       R"("!" at character 29: a term cannot be negated; terms are joined with "&&" only)"},
      {"",
       "expected a term (device, app, dateTime, percent, true or false) at character 1, "
       "found the end"},
      {"device.os == 'ios' &&",
       "expected a term (device, app, dateTime, percent, true or false) "
       "at character 22, found the end"},
      {"device.os == 'ios' device.os == 'ios'",
       R"(expected "&&" or the end at character 20, found "device")"},
      {"device.os = 'ios'", R"(unexpected "=" at character 11)"},
      {"device.os & 'ios'", R"(unexpected "&" at character 11)"},
      {"device.os == 'ios", "a string that starts at character 14 is not closed"},
      {"device.model == 'x'",
       R"(expected "os", "country" or "language" at character 8, found "model")"},
      {"device.os == 'windows'", "a platform is 'ios', 'android' or 'web' (at character 14)"},
      {"device.os >= 'ios'", "this term compares with == or != (at character 11)"},
      {"device.country in []", R"(expected a quoted string at character 20, found "]")"},
      {"device.country == 'US'", R"(expected "in" at character 16, found "==")"},
      {"app.version.>=(['1', '2'])", "a comparison takes one value (at character 13)"},
      {"app.version.>=('1')", R"(expected "[" at character 16, found "'1'")"},
      {"app.version.startsWith(['1'])",
       R"(expected a comparison (<, <=, ==, !=, >, >=) at character 13, found "startsWith")"},
      {"app.userProperty['age'] >= '21'", R"(expected a number at character 28, found "'21'")"},
      {"app.userProperty[''] >= 1", "a name is not empty (at character 18)"},
      {"app.userProperty['a'].equals(['x'])",
       R"(expected "exactlyMatches", "contains", "notContains" or "matches" at character 23, found "equals")"},
      {"dateTime >= dateTime('2026-06-01')",
       "a time is written 'YYYY-MM-DDTHH:MM:SS' (at character 22)"},
      {"dateTime >= dateTime('2026-06-01T00:00:00', 'Mars/Olympus')",
       R"(unknown time zone "Mars/Olympus" (at character 45))"},
      {"dateTime == dateTime('2026-06-01T00:00:00')",
       "times and percentiles compare with <, <=, > or >= (at character 10)"},
      {"percent <= 101", "a percent is from 0 to 100 (at character 12)"},
      {"percent between 50 and 10", "the range ends below its start (at character 24)"},
      {"percent('bad seed') < 5",
       R"(a seed is 1 to 32 of A-Z, a-z, 0-9, "_", "." and "-" (at character 9))"},
      {"percent('abcdefghijklmnopqrstuvwxyz0123456') < 5",
       R"(a seed is 1 to 32 of A-Z, a-z, 0-9, "_", "." and "-" (at character 9))"},
  };
  for (const auto& [text, message] : cases) {
    auto parsed = parseCondition(text, zones_);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, message) << text;
  }
}

// The service's own limits of a condition: each with the smallest condition that keeps it and one
// that breaks it.
TEST_F(ConditionTest, KeepsTheServicesLimitsAndNamesWhereOneIsBroken) {
  // ids(n) lists the quoted ids '0' to 'n-1'. For 51 ids, the text up to "[" is 31 characters, ids
  // 0 to 9 take 30, ids 10 to 49 take 160, and the 50 separators take 100, so the 51st id, '50',
  // starts at character 322.
  const auto ids = [](std::size_t count) {
    std::string list;
    for (std::size_t i = 0; i < count; ++i) list += (i > 0 ? ", '" : "'") + std::to_string(i) + "'";
    return "app.firebaseInstallationId in [" + list + "]";
  };
  // Each string is exactly at a limit checked below, and one more character passes it. The same
  // lengths under userProperty are read, so these limits apply to custom signals only.
  const std::string key250(250, 'k');
  const std::string value500(500, 'v');
  const std::string pattern250(250, 'p');
  // An empty message means the condition must read; otherwise the message need only be contained,
  // so some rows leave out the position. Any whitespace around "&&" counts, newline and tab
  // included, but missing whitespace on one side is refused. The installation-id limit counts
  // across the whole condition, as the two terms of 25 and 26 show.
  const std::pair<std::string, std::string> cases[] = {
      {"true && true", ""},
      {"true\n&&\ttrue", ""},
      {"true&& true", R"("&&" at character 5 needs a space on each side)"},
      {"true &&true", R"("&&" at character 6 needs a space on each side)"},
      {"true&&true", R"("&&" at character 5 needs a space on each side)"},
      {ids(50), ""},
      {ids(51), "a condition names at most 50 installation ids (at character 322)"},
      {ids(25) + " && " + ids(25), ""},
      {ids(25) + " && " + ids(26), "a condition names at most 50 installation ids"},
      {"app.userProperty['a'].matches(['^a(b|c)+$'])", ""},
      {"app.userProperty['a'].matches(['x', '(?=x)'])",
       R"x(the regular expression "(?=x)" is not valid RE2: invalid perl operator: (?= (at character 37))x"},
      {"app.version.matches(['(?!1)'])", "is not valid RE2: invalid perl operator: (?!"},
      {"app.customSignal['s'].matches(['[a-'])", "is not valid RE2: missing ]"},
      {"app.customSignal['" + key250 + "'].exactlyMatches(['x'])", ""},
      {"app.customSignal['" + key250 + "k'].exactlyMatches(['x'])",
       "a custom signal's key has at most 250 characters (at character 18)"},
      {"app.userProperty['" + key250 + "k'].exactlyMatches(['x'])", ""},
      {"app.customSignal['s'].contains(['" + value500 + "'])", ""},
      {"app.customSignal['s'].contains(['" + value500 + "v'])",
       "a value compared with a custom signal has at most 500 characters (at character 33)"},
      {"app.customSignal['s'] >= version('" + value500 + "v')",
       "a value compared with a custom signal has at most 500 characters"},
      {"app.customSignal['s'].matches(['" + pattern250 + "'])", ""},
      {"app.customSignal['s'].matches(['" + pattern250 + "p'])",
       "a regular expression compared with a custom signal has at most 250 characters"},
      {"app.userProperty['s'].contains(['" + value500 + "v'])", ""},
      {"app.audiences.inAll([])", R"(expected a quoted string at character 22, found "]")"},
      {"app.audiences.in(['a'])",
       R"(expected "inAtLeastOne", "notInAtLeastOne", "inAll" or "notInAll" at character 15, found "in")"},
  };
  expectReadOrRefused(cases);
}

// The host's own limits of a condition, which bound what evaluating it costs: each with a
// condition at the limit and one past it.
TEST_F(ConditionTest, KeepsTheHostsLimitsAndNamesWhereOneIsBroken) {
  // An expression of exactly `length` characters.
  const auto ofLength = [](std::size_t length) {
    // head, the filler and the three closing characters "'])" add up to length; length must be at
    // least head.size() + 3.
    const std::string head = "app.userProperty['a'].exactlyMatches(['";
    return head + std::string(length - head.size() - 3, 'x') + "'])";
  };
  // terms(11) joins 11 trues with ten " && ". The tenth "&&" follows 4 + 9 × 8 = 76 characters and
  // a space, so it starts at character 78, the position the message names.
  const auto terms = [](std::size_t count) {
    std::string text = "true";
    for (std::size_t i = 1; i < count; ++i) text += " && true";
    return text;
  };
  // Regular expressions and substrings are counted across all terms: three plus two meets the
  // limit of 5, and three plus three is refused at the sixth. The memory check passes a repetition
  // of up to 240 and refuses one of up to 1000.
  const std::pair<std::string, std::string> cases[] = {
      {ofLength(4'096), ""},
      {ofLength(4'097), "a condition has at most 4,096 characters; this one has 4,097"},
      {terms(10), ""},
      {terms(11), R"(a condition has at most 10 terms (the "&&" at character 78 adds one more))"},
      {"app.userProperty['a'].matches(['a', 'b', 'c']) && app.version.matches(['d', 'e'])", ""},
      {"app.userProperty['a'].matches(['a', 'b', 'c']) && app.version.matches(['d', 'e', 'f'])",
       "a condition has at most 5 regular expressions (at character 82)"},
      {"app.version.contains(['a', 'b', 'c']) && app.build.notContains(['d', 'e'])", ""},
      {"app.version.contains(['a', 'b', 'c']) && app.build.notContains(['d', 'e', 'f'])",
       "a condition searches for at most 5 substrings (the values of .contains and .notContains) "
       "(at character 75)"},
      // Values of the other operators are not searched for: as many as the length allows.
      {"app.version.exactlyMatches(['a', 'b', 'c', 'd', 'e', 'f', 'g'])", ""},
      {"app.version.matches(['(?s).{0,240}z'])", ""},
      {"app.version.matches(['(?s).{0,1000}z'])",
       R"(the regular expression "(?s).{0,1000}z" needs more than the 65,536 bytes of memory a )"
       "regular expression may use (at character 22)"},
  };
  expectReadOrRefused(cases);
}

// A user property longer than a condition reads makes each term about it false, whatever the
// term, and the evaluation names it; one at the limit (in characters, not bytes) is read.
TEST_F(ConditionTest, AUserPropertyLongerThanAConditionReadsMakesItsTermsFalse) {
  // kMaxReadCharacters bounds what evaluation reads of a user property. 'é' is two bytes in UTF-8,
  // so wide is at the limit in characters, with twice as many bytes, and is still read.
  const std::string atLimit(kMaxReadCharacters, 'a');
  std::string wide;  // at the limit in characters, twice as many bytes
  for (std::size_t i = 0; i < kMaxReadCharacters; ++i) wide += "\u00e9";
  DeviceFacts facts = device();
  facts.userProperties = {{"at", atLimit},
                          {"wide", wide},
                          {"over", atLimit + "a"},
                          {"wideOver", wide + "\u00e9"},
                          {"number", std::string(kMaxReadCharacters, '0') + "7"}};
  // Each row gives the condition, its expected result and the properties evaluation must report as
  // unread. number reads as 7, but it is one character over the limit, so > 1 is false. In the
  // last row, the first term is at the limit and not noted; the whole is false through over alone.
  const std::tuple<std::string, bool, std::set<std::string, std::less<>>> cases[] = {
      {"app.userProperty['at'].matches(['^a+$'])", true, {}},
      {"app.userProperty['wide'].contains(['\u00e9\u00e9'])", true, {}},
      {"app.userProperty['over'].matches(['^a+$'])", false, {"over"}},
      {"app.userProperty['over'].notContains(['b'])", false, {"over"}},
      {"app.userProperty['wideOver'].contains(['\u00e9'])", false, {"wideOver"}},
      {"app.userProperty['number'] > 1", false, {"number"}},
      {"app.userProperty['at'].exactlyMatches(['" + atLimit +
           "']) && "
           "app.userProperty['over'].exactlyMatches(['x'])",
       false,
       {"over"}},
  };
  for (const auto& [text, expected, unread] : cases) {
    auto parsed = parseCondition(text, zones_);
    ASSERT_TRUE(parsed) << text.substr(0, 80) << ": " << parsed.error().message;
    // holds adds each property it could not read to the set passed as the fourth member of its
    // inputs; a fresh set for each row keeps the rows apart.
    std::set<std::string, std::less<>> noted;
    EXPECT_EQ(holds(*parsed, {facts, kNow, sha256_, &noted}), expected) << text.substr(0, 80);
    EXPECT_EQ(noted, unread) << text.substr(0, 80);
  }
}

TEST_F(ConditionTest, AThirtyTwoCharacterSeedIsAllowed) {
  // Besides letters, a seed may hold digits, "_", "." and "-"; the 33-character seed in the
  // refusals table is over the limit.
  EXPECT_TRUE(parseCondition("percent('abcdefghijklmnopqrstuvwxyz0_.-') < 5", zones_));
}

TEST(PercentileTest, IsTheFirstEightBytesOfTheDigestModuloAHundredMillion) {
  // Each value is the percentile of the id 'fid-1' under a seed, in hundred-millionths; divided by
  // a million, the first two are the percents the device tests use.
  OpenSslSha256 sha256;
  EXPECT_EQ(percentile(sha256, "", "fid-1"), 55'941'504u);
  EXPECT_EQ(percentile(sha256, "exp", "fid-1"), 42'891'854u);
  EXPECT_EQ(percentile(sha256, "rollout_1", "fid-1"), 85'071'473u);
}

TEST(CompareVersionsTest, ComparesDotSeparatedPartsAsNumbers) {
  // Each pair is checked both ways, so the ordering must be antisymmetric. The rows show missing
  // and empty parts counting as zero ('1.2' equals '1.2.0', '1..2' equals '1.0.2'), leading zeros
  // being ignored, a twenty-digit part still ordering above 1, and '2.0-beta' ordering above
  // '2.0'.
  const std::tuple<std::string_view, std::string_view, int> cases[] = {
      {"1.2", "1.2.0", 0},    {"1.2", "1.10", -1},    {"10", "9", 1},
      {"1.02", "1.2", 0},     {"", "0", 0},           {"1..2", "1.0.2", 0},
      {"2.0-beta", "2.0", 1}, {"2.0.a", "2.0.b", -1}, {"99999999999999999999", "1", 1},
      {"1.0.0.0.1", "1", 1},  {"0.9", "0.10.0", -1},
  };
  for (const auto& [a, b, expected] : cases) {
    EXPECT_EQ(compareVersions(a, b), expected) << a << " vs " << b;
    EXPECT_EQ(compareVersions(b, a), -expected) << b << " vs " << a;
  }
}

}  // namespace
}  // namespace host::services::remote_config
