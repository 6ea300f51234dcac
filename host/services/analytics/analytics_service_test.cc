/*
 * Tests the analytics service end to end: each operation's journal entry and the order of its
 * arguments, the app instance id's life across resets and a failing random source, the device
 * channel's actions, the naming and size rules for events and user properties, where warnings go,
 * and how changes kept in a store wait for their commit. The fixture collects warning lines in
 * `lines_` rather than on standard error, so each test can count and read them. The journal runs
 * on a manual clock and the id comes from real random bytes unless a test supplies its own source.
 */
#include "host/services/analytics/analytics_service.h"
#include "host/adapters/openssl_random.h"
#include "host/testing/function_random.h"
#include "host/testing/manual_clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/held_writer.h"
#include "host/testing/scratch_folder.h"
#include "host/wire/wire.h"

namespace host::services::analytics {
namespace {

using platform::Bytes;
using platform::ConsentStatus;
using platform::ConsentType;
using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::SizeIs;

class AnalyticsServiceTest : public ::testing::Test {
 protected:
  // The last journal entry, which must be of the analytics component.
  JournalEntry last() const {
    const auto entries = journal_.read();
    // The check reports an empty journal as a failure, and the fallback keeps `back()` from being
    // called on an empty vector.
    EXPECT_FALSE(entries.empty());
    return entries.empty() ? JournalEntry{} : entries.back();
  }

  testing::ManualClock clock_;
  Journal journal_{clock_};
  std::vector<std::string> lines_;
  OpenSslRandom random_;
  // Declared after `journal_`, `random_` and `lines_` because members are built in declaration
  // order and the service holds references to the first two; the sink appends each warning line to
  // `lines_`.
  AnalyticsService service_{journal_, random_,
                            [this](std::string_view line) { lines_.emplace_back(line); }};
};

// One parameterised journal case: the call to make, and the op name and exact arguments its entry
// must carry; `label` names the test instance.
struct OperationCase {
  std::string label;
  std::function<void(AnalyticsService&)> operation;
  std::string op;
  JsObject args;
};

class AnalyticsServiceJournalTest : public AnalyticsServiceTest,
                                    public ::testing::WithParamInterface<OperationCase> {};

TEST_P(AnalyticsServiceJournalTest, JournalsTheOperationWithItsArguments) {
  GetParam().operation(service_);
  const JournalEntry entry = last();
  EXPECT_EQ(entry.component, "analytics");
  EXPECT_EQ(entry.op, GetParam().op);
  EXPECT_EQ(entry.args, GetParam().args);
  // The order of the arguments is part of the journal's shape.
  std::vector<std::string> keys, expectedKeys;
  // Key sequences are compared on their own so that a mismatch in order fails visibly, separately
  // from the value comparison above.
  for (const auto& [key, value] : entry.args) keys.push_back(key);
  for (const auto& [key, value] : GetParam().args) expectedKeys.push_back(key);
  EXPECT_EQ(keys, expectedKeys);
  // None of these calls breaks a rule, so no warning line may be written.
  EXPECT_THAT(lines_, IsEmpty());
}

// A parameter tree mixing an array, an object and a number, to show nested values are journaled as
// given.
const JsObject kNested{{"items", JsArray{JsObject{{"id", "a"}}}}, {"value", 9.5}};

// Several op names differ from the method names (setSessionTimeout, setCollectionEnabled,
// resetData, conversionWith...); an absent optional is journaled as null rather than left out, and
// a negative timeout of -5 is journaled as -5.0 without any warning.
INSTANTIATE_TEST_SUITE_P(
    Operations, AnalyticsServiceJournalTest,
    ::testing::Values(
        OperationCase{"AppInstanceId", [](auto& s) { s.appInstanceId(); }, "appInstanceId", {}},
        OperationCase{
            "SetUserId", [](auto& s) { s.setUserId("u1"); }, "setUserId", {{"userId", "u1"}}},
        OperationCase{"ClearUserId",
                      [](auto& s) { s.setUserId(std::nullopt); },
                      "setUserId",
                      {{"userId", nullptr}}},
        OperationCase{"SetUserProperty",
                      [](auto& s) { s.setUserProperty("pro", "plan"); },
                      "setUserProperty",
                      {{"value", "pro"}, {"name", "plan"}}},
        OperationCase{"ClearUserProperty",
                      [](auto& s) { s.setUserProperty(std::nullopt, "plan"); },
                      "setUserProperty",
                      {{"value", nullptr}, {"name", "plan"}}},
        OperationCase{"LogEvent",
                      [](auto& s) { s.logEvent("purchase", kNested); },
                      "logEvent",
                      {{"name", "purchase"}, {"parameters", kNested}}},
        OperationCase{"LogEventWithoutParameters",
                      [](auto& s) { s.logEvent("tap", std::nullopt); },
                      "logEvent",
                      {{"name", "tap"}, {"parameters", nullptr}}},
        OperationCase{"SessionTimeout",
                      [](auto& s) { s.setSessionTimeoutInterval(-5); },
                      "setSessionTimeout",
                      {{"seconds", -5.0}}},
        OperationCase{"CollectionEnabled",
                      [](auto& s) { s.setAnalyticsCollectionEnabled(false); },
                      "setCollectionEnabled",
                      {{"enabled", false}}},
        OperationCase{"ResetData", [](auto& s) { s.resetAnalyticsData(); }, "resetData", {}},
        OperationCase{
            "Consent",
            [](auto& s) {
              // The expected consent object lists ad_user_data first, though it is given second
              // here.
              s.setConsent({{ConsentType::kAnalyticsStorage, ConsentStatus::kGranted},
                            {ConsentType::kAdUserData, ConsentStatus::kDenied}});
            },
            "setConsent",
            {{"consent", JsObject{{"ad_user_data", "denied"}, {"analytics_storage", "granted"}}}}},
        OperationCase{"ConversionWithEmail",
                      [](auto& s) {
                        // The address is journaled exactly as given, capitals and all.
                        s.initiateOnDeviceConversionMeasurementWithEmailAddress("A.B@Example.com");
                      },
                      "conversionWithEmail",
                      {{"emailAddress", "A.B@Example.com"}}},
        OperationCase{
            "ConversionWithPhone",
            [](auto& s) { s.initiateOnDeviceConversionMeasurementWithPhoneNumber("+14155552671"); },
            "conversionWithPhone",
            {{"phoneNumber", "+14155552671"}}},
        OperationCase{"ConversionWithHashedEmail",
                      [](auto& s) {
                        // Hashed input is journaled as lower-case hex, two digits a byte with
                        // leading zeros: 0x00, 0x0f, 0xa0, 0xff give "000fa0ff".
                        s.initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
                            Bytes{0x00, 0x0f, 0xa0, 0xff});
                      },
                      "conversionWithHashedEmail",
                      {{"sha256", "000fa0ff"}}},
        OperationCase{"ConversionWithHashedPhone",
                      [](auto& s) {
                        s.initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(Bytes{0xab});
                      },
                      "conversionWithHashedPhone",
                      {{"sha256", "ab"}}}),
    [](const auto& info) { return info.param.label; });

TEST_F(AnalyticsServiceTest, AppInstanceIdIsStableUntilAResetAndThenReplaced) {
  const auto first = service_.appInstanceId();
  ASSERT_TRUE(first.has_value());
  // 32 lower-case hex digits, as the header promises for a fresh id.
  EXPECT_THAT(*first, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(service_.appInstanceId(), first);

  // A reset clears the id, so the next query makes a new one, which then stays.
  service_.resetAnalyticsData();
  const auto second = service_.appInstanceId();
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(second, first);
  EXPECT_EQ(service_.appInstanceId(), second);
}

// The id is random: without random bytes the service has none to give, and a later query, once
// the generator works, makes one that then stays.
TEST(AnalyticsServiceRandomTest, WithoutRandomBytesThereIsNoIdUntilTheyCome) {
  testing::ManualClock clock;
  Journal journal(clock);
  bool fails = true;
  OpenSslRandom real;
  // A random source that fails while `fails` is set and otherwise draws from the real generator.
  testing::FunctionRandom random([&fails, &real](std::span<std::uint8_t> bytes) -> Result<> {
    if (fails) return fail("no entropy");
    return real.fill(bytes);
  });
  AnalyticsService service(journal, random, [](std::string_view) {});
  // The first query finds no id and cannot make one, so it yields nothing.
  EXPECT_EQ(service.appInstanceId(), std::nullopt);
  fails = false;
  const auto id = service.appInstanceId();
  ASSERT_TRUE(id.has_value());
  // Once an id exists it is returned as held, so later failures of the generator no longer matter.
  fails = true;
  EXPECT_EQ(service.appInstanceId(), id);
}

TEST_F(AnalyticsServiceTest, TheDeviceChannelSetsOrRemovesTheId) {
  DeviceActions actions;
  service_.registerActions(actions);

  // A value in the result means the action succeeded.
  EXPECT_TRUE(actions.run("analytics.setAppInstanceId", {{"id", "fixed"}}).has_value());
  EXPECT_EQ(service_.appInstanceId(), "fixed");
  EXPECT_EQ(service_.appInstanceId(), "fixed");

  // A null id means no id, and it stays that way across queries until a reset.
  EXPECT_TRUE(actions.run("analytics.setAppInstanceId", {{"id", nullptr}}).has_value());
  EXPECT_EQ(service_.appInstanceId(), std::nullopt);

  // A reset clears "no id" as well: the next query yields a fresh one.
  service_.resetAnalyticsData();
  EXPECT_TRUE(service_.appInstanceId().has_value());

  // Setting the id is not an operation the app performed.
  for (const auto& entry : journal_.read()) EXPECT_NE(entry.op, "setAppInstanceId");
}

TEST_F(AnalyticsServiceTest, TheDeviceChannelRefusesArgumentsOfTheWrongShape) {
  DeviceActions actions;
  service_.registerActions(actions);
  // Set directly, not through the channel, so the test can check that refused calls leave it
  // unchanged.
  service_.setAppInstanceId("kept");
  // Missing id, a number, an array and a misspelled key: each is refused with the same message.
  for (const JsObject& args : {JsObject{}, JsObject{{"id", 5}}, JsObject{{"id", JsArray{}}},
                               JsObject{{"identifier", "x"}}}) {
    const DeviceResult result = actions.run("analytics.setAppInstanceId", args);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "id must be a string or null");
  }
  EXPECT_EQ(service_.appInstanceId(), "kept");
}

// What the rules find in one event: how many findings, and a piece of text each must contain.
struct EventRuleCase {
  std::string label;
  std::string name;
  std::optional<JsObject> parameters;
  std::vector<std::string> findings;
};

class EventRuleTest : public ::testing::TestWithParam<EventRuleCase> {};

// Findings are matched by position: the i-th finding must contain the i-th expected text, and
// their count must match.
TEST_P(EventRuleTest, FindsWhatBreaksTheRules) {
  const auto findings = checkEvent(GetParam().name, GetParam().parameters);
  // On failure, the actual findings are printed to show what the rules found.
  ASSERT_THAT(findings, SizeIs(GetParam().findings.size())) << ::testing::PrintToString(findings);
  for (std::size_t i = 0; i < findings.size(); ++i) {
    EXPECT_THAT(findings[i], HasSubstr(GetParam().findings[i]));
  }
}

// Builds `count` parameters p0, p1, ... with integer values; the names are valid, so only the
// count can draw a finding.
JsObject parametersNamed(int count) {
  JsObject parameters;
  for (int i = 0; i < count; ++i) parameters.set('p' + std::to_string(i), i);
  return parameters;
}

// Bounds under test: a 40-character name passes and 41 does not; 25 parameters pass and 26 do not;
// a text value may hold 100 characters, counted as characters rather than bytes, and 101 do not; a
// non-ASCII letter is not a letter; null, array and object values are flagged but a bool is not;
// "items" may be an array of objects only.
INSTANTIATE_TEST_SUITE_P(
    Events, EventRuleTest,
    ::testing::Values(
        EventRuleCase{"Valid", "add_to_cart", JsObject{{"item_id", "sku_1"}, {"n", 2}}, {}},
        EventRuleCase{"FortyCharacters", std::string(40, 'e'), std::nullopt, {}},
        EventRuleCase{"FortyOneCharacters",
                      std::string(41, 'e'),
                      std::nullopt,
                      {"longer than 40 characters"}},
        EventRuleCase{"Empty", "", std::nullopt, {"event name is empty"}},
        EventRuleCase{
            "StartsWithDigit", "1st_open", std::nullopt, {"does not start with a letter"}},
        EventRuleCase{"StartsWithUnderscore", "_x", std::nullopt, {"does not start with a letter"}},
        EventRuleCase{
            "Hyphen", "add-to-cart", std::nullopt, {"other than letters, digits and underscores"}},
        EventRuleCase{"NonAsciiLetter",
                      "caf\xc3\xa9",
                      std::nullopt,
                      {"other than letters, digits and underscores"}},
        EventRuleCase{"ReservedPrefix", "ga_session", std::nullopt, {"reserved prefix \"ga_\""}},
        EventRuleCase{"TwentyFiveParameters", "e", parametersNamed(25), {}},
        EventRuleCase{"TwentySixParameters",
                      "e",
                      parametersNamed(26),
                      {"26 parameters; at most 25 are logged"}},
        EventRuleCase{"BadParameterName",
                      "e",
                      JsObject{{"9lives", 1}, {"ga_x", 2}},
                      {"parameter name \"9lives\" does not start", "reserved prefix"}},
        EventRuleCase{"HundredCharacterText", "e", JsObject{{"t", std::string(100, 'x')}}, {}},
        EventRuleCase{"HundredCharactersOfTwoBytes",
                      "e",
                      JsObject{{"t",
                                [] {
                                  std::string s;
                                  // 100 two-byte characters make 200 bytes, yet still count as 100
                                  // characters and pass.
                                  for (int i = 0; i < 100; ++i) s += "\xc3\xa9";
                                  return s;
                                }()}},
                      {}},
        EventRuleCase{"LongText",
                      "e",
                      JsObject{{"t", std::string(101, 'x')}},
                      {"parameter \"t\" has a text value longer than 100 characters"}},
        EventRuleCase{"UnloggedValueTypes",
                      "e",
                      JsObject{{"n", nullptr}, {"a", JsArray{1}}, {"o", JsObject{}}, {"b", true}},
                      {"\"n\" is null", "\"a\" is an array", "\"o\" is an object"}},
        EventRuleCase{"ItemsArrayOfObjects",
                      "purchase",
                      JsObject{{"items", JsArray{JsObject{{"item_id", "a"}}}}},
                      {}},
        EventRuleCase{"ItemsNotObjects",
                      "purchase",
                      JsObject{{"items", JsArray{"a"}}},
                      {"\"items\" must be an array of objects"}}),
    [](const auto& info) { return info.param.label; });

struct UserPropertyRuleCase {
  std::string label;
  std::string name;
  std::optional<std::string> value;
  std::size_t findings;
};

class UserPropertyRuleTest : public ::testing::TestWithParam<UserPropertyRuleCase> {};

// Only the number of findings is checked here, not their text.
TEST_P(UserPropertyRuleTest, FindsWhatBreaksTheRules) {
  EXPECT_THAT(checkUserProperty(GetParam().name, GetParam().value), SizeIs(GetParam().findings));
}

// Name bounds 24 and 25, value bounds 36 and 37; clearing a value draws no finding, and "ga_plan"
// with a 40-character value draws two: the reserved prefix and the long value.
INSTANTIATE_TEST_SUITE_P(
    UserProperties, UserPropertyRuleTest,
    ::testing::Values(UserPropertyRuleCase{"Valid", "plan", "pro", 0},
                      UserPropertyRuleCase{"Cleared", "plan", std::nullopt, 0},
                      UserPropertyRuleCase{"NameOf24", std::string(24, 'p'), "v", 0},
                      UserPropertyRuleCase{"NameOf25", std::string(25, 'p'), "v", 1},
                      UserPropertyRuleCase{"ValueOf36", "plan", std::string(36, 'v'), 0},
                      UserPropertyRuleCase{"ValueOf37", "plan", std::string(37, 'v'), 1},
                      UserPropertyRuleCase{"EmptyName", "", "v", 1},
                      UserPropertyRuleCase{"ReservedAndTooLong", "ga_plan", std::string(40, 'v'),
                                           2}),
    [](const auto& info) { return info.param.label; });

TEST_F(AnalyticsServiceTest, WarningsGoToTheJournalEntryAndOneLineOfStandardError) {
  // "1-bad" breaks two rules, a leading digit and a hyphen, which the line below joins with "; "
  // after the "analytics: logEvent: " prefix.
  service_.logEvent("1-bad", JsObject{{"ok", 1}});
  JournalEntry entry = last();
  EXPECT_EQ(entry.op, "logEvent");
  // The event is logged as given, never rejected.
  EXPECT_EQ(*entry.args.find("parameters"), JsValue(JsObject{{"ok", 1}}));
  // Findings are added to the entry's arguments as a "warnings" array next to the arguments as
  // given.
  const JsValue* warnings = entry.args.find("warnings");
  ASSERT_NE(warnings, nullptr);
  ASSERT_TRUE(warnings->isArray());
  EXPECT_THAT(*warnings->asArray(), SizeIs(2));
  ASSERT_THAT(lines_, SizeIs(1));
  EXPECT_EQ(lines_[0],
            "analytics: logEvent: event name \"1-bad\" does not start with a letter; event name "
            "\"1-bad\" holds characters other than letters, digits and underscores");

  // A 37-character value draws one finding, which gives the sink its second line.
  service_.setUserProperty(std::string(37, 'v'), "plan");
  entry = last();
  EXPECT_EQ(entry.op, "setUserProperty");
  ASSERT_NE(entry.args.find("warnings"), nullptr);
  EXPECT_THAT(lines_, SizeIs(2));
}

TEST(AnalyticsServiceStandardError, WarningsGoToStandardErrorByDefault) {
  testing::ManualClock clock;
  Journal journal(clock);
  OpenSslRandom random;
  // No sink is given, so warnings go to standard error, each ending in a line feed.
  AnalyticsService service(journal, random);
  ::testing::internal::CaptureStderr();
  service.setUserProperty("v", "ga_plan");
  // A valid call writes nothing, so the capture holds exactly the one line.
  service.setUserProperty("v", "plan");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "analytics: setUserProperty: user property name \"ga_plan\" starts with the reserved "
            "prefix \"ga_\"\n");
}

TEST_F(AnalyticsServiceTest, AHostileNameGivesOneShortLine) {
  // A line feed, a quote and 1,048,576 hyphens: the warning line must escape the first two and
  // stay short.
  std::string name = "x\n\"" + std::string(1 << 20, '-');
  service_.logEvent(name, std::nullopt);
  ASSERT_THAT(lines_, SizeIs(1));
  EXPECT_EQ(lines_[0].find('\n'), std::string::npos);
  EXPECT_LT(lines_[0].size(), 400u);
  EXPECT_THAT(lines_[0], HasSubstr("\"x\\u000a\\\"---"));
  // The journal keeps the name whole.
  EXPECT_EQ(*last().args.find("name"), JsValue(name));
}

// A call that changes what is kept is answered once its change is committed, and waits for that
// without the service's lock: while the store's writer is held, the call stays unanswered and the
// service still answers others, already showing the change.
TEST_F(AnalyticsServiceTest, AnswersOnceTheChangeIsCommittedWithoutHoldingItsLock) {
  testing::ScratchFolder folder;
  auto store = Store::open({folder.file("state.db")});
  ASSERT_TRUE(store) << store.error().message;
  // Called before the service is used, as the header requires.
  service_.keepIn(**store);
  // Each case names the key in both the state and the store, and the encoded text kept under that
  // key once the call returns; the cases run in order on one store, so the reset case clears the
  // user id the first case set.
  const struct {
    std::string label;
    std::function<void(AnalyticsService&)> call;
    std::string key;
    std::string kept;  // the key's text once answered
  } cases[] = {
      {"setUserId", [](AnalyticsService& s) { s.setUserId("u1"); }, "userId", R"("u1")"},
      {"setUserProperty", [](AnalyticsService& s) { s.setUserProperty("gold", "plan"); },
       "userProperties", R"({"plan":"gold"})"},
      {"resetAnalyticsData", [](AnalyticsService& s) { s.resetAnalyticsData(); }, "userId", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Holds the store's writer, so the change the call queues cannot be committed until `held` is
    // reset.
    std::optional<testing::HeldWriter> held(std::in_place, **store);
    std::atomic<bool> answered = false;
    std::optional<std::string> keptWhenAnswered;
    // The call runs on its own thread because it must block; once it returns it reads what the
    // store holds under the key.
    std::thread caller([&] {
      c.call(service_);
      answered = true;
      auto kept = (*store)->read(Keeper::device, "analytics", c.key);
      if (kept) keptWhenAnswered = *kept;
    });
    // The service answers another call while the first waits: the change shows in memory.
    const JsValue expected = *wire::decode(c.kept, wire::ownTextLimits());
    while (*service_.state().find(c.key) != expected) std::this_thread::yield();
    // The commit is still blocked by the held writer, so the call must not have returned.
    EXPECT_FALSE(answered) << "answered before its change was committed";
    // Releasing the writer lets the commit go through, and the waiting call then returns.
    held.reset();
    caller.join();
    // What the store held at the moment of return must already be the new value.
    EXPECT_EQ(keptWhenAnswered, c.kept);
  }
}

}  // namespace
}  // namespace host::services::analytics
