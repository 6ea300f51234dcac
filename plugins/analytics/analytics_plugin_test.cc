/*
 * Tests the analytics plugin through a fake bridge and a scoped fake environment whose app core,
 * analytics service, main queue, SHA-256 digest and pattern matcher all record what they are
 * asked. Each test invokes plugin methods by their web name with an options object, then checks
 * that the recorded call got exactly one answer of the expected kind, data and message, and that
 * the service saw exactly the expected requests in order. The plugin reaches the service only
 * after load(), so the fixture leaves loading to each test, and the parameterised cases load
 * first. Screen views are the one method whose service work waits on the main queue until a test
 * runs it.
 */
#include "plugins/analytics/analytics_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/testing/fake_bridge.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/recording_call.h"

namespace plugins {
namespace {

using platform::CallAnswer;
using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using platform::testing::makeCall;
using platform::testing::RecordedCall;
using Call = platform::testing::FakeAnalyticsService::Call;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The fake digest's bytes 0..31 as the service sees them.
constexpr char kFakeDigestHex[] =
    "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

// The outcome a test expects from one call: the answer kind, the resolve data if any, and the
// reject or unimplemented message, which stays empty for resolves.
struct Answer {
  CallAnswer::Kind kind;
  std::optional<JsObject> data;
  std::string message;
};

// No data at all, which is not equal to resolvedWith({}): expectAnswer compares the optionals, so
// a resolve carrying an empty object fails against this and the reverse.
Answer resolved() { return {CallAnswer::Kind::kResolve, std::nullopt, {}}; }
Answer resolvedWith(JsObject data) { return {CallAnswer::Kind::kResolve, std::move(data), {}}; }
Answer rejected(std::string message) { return {CallAnswer::Kind::kReject, std::nullopt, message}; }

// Builds the failure text for expectAnswer: a missing answer prints as "not exactly one answer",
// and resolve data is summarised by its key count only, e.g. "resolve with data (1 keys)".
std::string describe(const std::optional<CallAnswer>& answer) {
  if (!answer) return "not exactly one answer";
  switch (answer->kind) {
    case CallAnswer::Kind::kResolve:
      return answer->data ? "resolve with data (" + std::to_string(answer->data->size()) + " keys)"
                          : "resolve with no data";
    case CallAnswer::Kind::kReject:
      return "reject \"" + answer->message + "\"";
    case CallAnswer::Kind::kUnimplemented:
      return "unimplemented \"" + answer->message + "\"";
  }
  // The switch names the three kinds without a default, so this return only runs for a value
  // outside them and gives the function a result on every path.
  return "?";
}

// Requires exactly one answer, then compares kind, data and message exactly, and requires the
// record's dropped() list to be empty.
void expectAnswer(const RecordedCall& recorded, const Answer& expected) {
  const std::optional<CallAnswer> answer = recorded.record->only();
  // ASSERT rather than EXPECT: it leaves this helper when there is no single answer, so the lines
  // below never dereference an empty optional.
  ASSERT_TRUE(answer.has_value()) << describe(answer);
  EXPECT_EQ(answer->kind, expected.kind) << describe(answer);
  EXPECT_EQ(answer->data, expected.data) << describe(answer);
  EXPECT_EQ(answer->message, expected.message);
  EXPECT_THAT(recorded.record->dropped(), IsEmpty());
}

class AnalyticsPluginTest : public ::testing::Test {
 protected:
  // Every call gets the same id "c1" and must be accepted by invoke. The recording is returned so
  // a test can check the answer later, e.g. after running the main queue.
  RecordedCall call(const std::string& method, JsObject options = {}) {
    RecordedCall recorded = makeCall(method, std::move(options), "c1");
    EXPECT_TRUE(plugin_.invoke(method, recorded.call)) << method;
    return recorded;
  }

  // Declared first so the reference members below can bind into it. plugin_ comes last, after
  // bridge_, so members are destroyed in reverse and the plugin goes before the bridge it points
  // at, as the header requires.
  platform::testing::ScopedFakeEnvironment fakes_;
  platform::testing::FakeMainQueue& mainQueue_ = fakes_.mainQueue;
  platform::testing::FakeAppCore& appCore_ = fakes_.appCore;
  platform::testing::FakeAnalyticsService& service_ = fakes_.analytics;
  platform::testing::FakeSha256& sha256_ = fakes_.sha256;
  platform::testing::FakeRegexMatcher& regex_ = fakes_.regex;
  // Tests repoint the environment's analytics, regex and sha256 entries to swap or remove a
  // service; the fakes_ members themselves stay alive.
  platform::Environment& environment_ = fakes_.environment;
  platform::testing::FakeBridge bridge_;
  AnalyticsPlugin plugin_{&bridge_};
};

// The fake starts unconfigured, so the first load queries once and configures once.
TEST_F(AnalyticsPluginTest, LoadConfiguresTheDefaultAppOnlyWhenThereIsNone) {
  plugin_.load();
  EXPECT_EQ(appCore_.queries, 1);
  EXPECT_EQ(appCore_.configureCalls, 1);

  // A second load asks again and finds the app configured by the first.
  plugin_.load();
  EXPECT_EQ(appCore_.queries, 2);
  EXPECT_EQ(appCore_.configureCalls, 1);
  // After two loads the service is still the fixture's fake, and it receives a single resetData.
  expectAnswer(call("resetAnalyticsData"), resolved());
  EXPECT_THAT(service_.calls(), ElementsAre(Call{"resetData", {}}));
}

// Repointing the environment's analytics between loads makes the second load take the replacement,
// so later calls reach only it and nothing reaches the first fake.
TEST_F(AnalyticsPluginTest, ASecondLoadReplacesTheServiceObject) {
  plugin_.load();
  platform::testing::FakeAnalyticsService replacement;
  environment_.analytics = &replacement;
  plugin_.load();
  expectAnswer(call("resetAnalyticsData"), resolved());
  EXPECT_THAT(service_.calls(), ::testing::IsEmpty());
  EXPECT_THAT(replacement.calls(), ElementsAre(Call{"resetData", {}}));
}

// With the default app already configured, load still queries the app core once but never
// configures it.
TEST_F(AnalyticsPluginTest, LoadLeavesAnExistingDefaultAppAlone) {
  appCore_.configured = true;
  plugin_.load();
  EXPECT_EQ(appCore_.queries, 1);
  EXPECT_EQ(appCore_.configureCalls, 0);
}

// Before the load step every call ends as it would after it, without reaching the service.
TEST_F(AnalyticsPluginTest, BeforeLoadCallsSettleWithoutTheService) {
  // The service has an id, but before load getAppInstanceId resolves with an empty object, because
  // the service is never asked.
  service_.setAppInstanceId("instance");
  expectAnswer(call("getAppInstanceId"), resolvedWith({}));
  expectAnswer(call("setUserId", {{"userId", "u"}}), resolved());
  // Option checks run without the service: a missing key still rejects, while a key with no value
  // resolves.
  expectAnswer(call("setUserProperty", {{"value", "v"}}), rejected("key must be provided."));
  expectAnswer(call("setUserProperty", {{"key", "k"}}), resolved());
  expectAnswer(call("setCurrentScreen", {{"screenName", "home"}}), resolved());
  expectAnswer(call("logEvent", {{"name", "e"}}), resolved());
  expectAnswer(call("setSessionTimeoutDuration"), resolved());
  expectAnswer(call("setEnabled", {{"enabled", true}}), resolved());
  expectAnswer(call("resetAnalyticsData"), resolved());
  expectAnswer(call("setConsent", {{"type", "AD_STORAGE"}, {"status", "GRANTED"}}), resolved());
  // The format check does not need the service either, so "x" is rejected before load just as it
  // would be after.
  expectAnswer(
      call("initiateOnDeviceConversionMeasurementWithEmailAddress", {{"emailAddress", "x"}}),
      rejected("Invalid email format. Please provide a valid email address."));
  // A well-formed hashed phone number resolves, but no digest request ever reaches the service.
  expectAnswer(call("initiateOnDeviceConversionMeasurementWithHashedPhoneNumber",
                    {{"phoneNumberToHash", "+14155552671"}}),
               resolved());

  // No screen-view work was queued, no service request recorded, and the app core was never
  // queried: only load touches it.
  EXPECT_EQ(mainQueue_.pending(), 0u);
  EXPECT_THAT(service_.calls(), IsEmpty());
  EXPECT_EQ(appCore_.queries, 0);
}

// isEnabled answers unimplemented before load, after load and after collection is switched on,
// whatever options it gets. Of these calls only setEnabled reaches the service.
TEST_F(AnalyticsPluginTest, IsEnabledIsUnimplementedInEveryState) {
  const Answer unimplemented{CallAnswer::Kind::kUnimplemented, std::nullopt,
                             "Not implemented on iOS."};
  expectAnswer(call("isEnabled"), unimplemented);
  plugin_.load();
  expectAnswer(call("setEnabled", {{"enabled", true}}), resolved());
  expectAnswer(call("isEnabled", {{"enabled", true}}), unimplemented);
  EXPECT_THAT(service_.calls(), ElementsAre(Call{"setCollectionEnabled", {{"enabled", true}}}));
}

// One call of a loaded plugin: its options, how it ends and what reaches the service.
struct MethodCase {
  // Also the parameterised test's name suffix, so each label must be unique and a valid test name.
  std::string label;
  std::string method;
  JsObject options;
  Answer answer;
  // Compared as a whole vector, so order and count matter; empty means nothing may reach the
  // service.
  std::vector<Call> calls;
  // Defaulting to empty means every case that does not set it requires that nothing was digested.
  std::vector<std::string> hashed = {};  // texts handed to SHA-256
};

class AnalyticsMethodTest : public AnalyticsPluginTest,
                            public ::testing::WithParamInterface<MethodCase> {};

// Each case gives the service an instance id, loads, makes one call, then checks the answer, the
// full list of service requests and the full list of digest inputs.
TEST_P(AnalyticsMethodTest, EndsAsExpectedAndReachesTheService) {
  const MethodCase& c = GetParam();
  service_.setAppInstanceId("instance-1");
  plugin_.load();
  expectAnswer(call(c.method, c.options), c.answer);
  EXPECT_EQ(service_.calls(), c.calls);
  EXPECT_EQ(sha256_.inputs(), c.hashed);
}

// Mixes nested objects, arrays inside arrays, an empty array, a boolean and a null, so the
// nested-params case shows logEvent passes params to the service unchanged at every depth.
const JsObject kNestedParams{
    {"items", JsArray{JsObject{{"id", "a"}, {"price", 1.5}}, JsObject{{"id", "b"}}}},
    {"flag", true},
    {"nothing", nullptr},
    {"deep", JsObject{{"list", JsArray{1, "two", JsArray{}}}}},
};

// The four conversion methods' web names, shared by the cases below.
constexpr char kEmail[] = "initiateOnDeviceConversionMeasurementWithEmailAddress";
constexpr char kPhone[] = "initiateOnDeviceConversionMeasurementWithPhoneNumber";
constexpr char kHashedEmail[] = "initiateOnDeviceConversionMeasurementWithHashedEmailAddress";
constexpr char kHashedPhone[] = "initiateOnDeviceConversionMeasurementWithHashedPhoneNumber";
// Must match the plugin's messages character for character, since expectAnswer compares messages
// exactly.
constexpr char kInvalidEmail[] = "Invalid email format. Please provide a valid email address.";
constexpr char kInvalidPhone[] =
    "Invalid phone number format. Please provide a valid E.164 formatted phone number.";

// Wrong-typed options count as absent. A numeric userId clears the id, sent as null. A numeric key
// rejects like a missing one, while an empty string key is present. Array or string params become
// null parameters, but an empty object stays an object. A duration of 90.5 or "60" falls back to
// the 1800-second default, while 0 and -30 pass as given. enabled must be a real boolean, so
// "true" and 1 both reject.
INSTANTIATE_TEST_SUITE_P(
    Measurement, AnalyticsMethodTest,
    ::testing::Values(
        MethodCase{"AppInstanceId",
                   "getAppInstanceId",
                   {},
                   resolvedWith({{"appInstanceId", "instance-1"}}),
                   {{"appInstanceId", {}}}},
        MethodCase{"UserId",
                   "setUserId",
                   {{"userId", "u-7"}},
                   resolved(),
                   {{"setUserId", {{"userId", "u-7"}}}}},
        MethodCase{"UserIdAbsentClears",
                   "setUserId",
                   {},
                   resolved(),
                   {{"setUserId", {{"userId", nullptr}}}}},
        MethodCase{"UserIdNullClears",
                   "setUserId",
                   {{"userId", nullptr}},
                   resolved(),
                   {{"setUserId", {{"userId", nullptr}}}}},
        MethodCase{"UserIdNumberClears",
                   "setUserId",
                   {{"userId", 42}},
                   resolved(),
                   {{"setUserId", {{"userId", nullptr}}}}},
        MethodCase{"UserProperty",
                   "setUserProperty",
                   {{"key", "plan"}, {"value", "pro"}},
                   resolved(),
                   {{"setUserProperty", {{"value", "pro"}, {"name", "plan"}}}}},
        MethodCase{"UserPropertyWithoutValueClears",
                   "setUserProperty",
                   {{"key", "plan"}},
                   resolved(),
                   {{"setUserProperty", {{"value", nullptr}, {"name", "plan"}}}}},
        MethodCase{"UserPropertyEmptyKeyIsPresent",
                   "setUserProperty",
                   {{"key", ""}},
                   resolved(),
                   {{"setUserProperty", {{"value", nullptr}, {"name", ""}}}}},
        MethodCase{"UserPropertyWithoutKey",
                   "setUserProperty",
                   {{"value", "pro"}},
                   rejected("key must be provided."),
                   {}},
        MethodCase{"UserPropertyNumberKey",
                   "setUserProperty",
                   {{"key", 3}, {"value", "pro"}},
                   rejected("key must be provided."),
                   {}},
        MethodCase{"EventWithNestedParams",
                   "logEvent",
                   {{"name", "purchase"}, {"params", kNestedParams}},
                   resolved(),
                   {{"logEvent", {{"name", "purchase"}, {"parameters", kNestedParams}}}}},
        MethodCase{"EventWithoutParams",
                   "logEvent",
                   {{"name", "tap"}},
                   resolved(),
                   {{"logEvent", {{"name", "tap"}, {"parameters", nullptr}}}}},
        MethodCase{"EventArrayParamsAreAbsent",
                   "logEvent",
                   {{"name", "tap"}, {"params", JsArray{1}}},
                   resolved(),
                   {{"logEvent", {{"name", "tap"}, {"parameters", nullptr}}}}},
        MethodCase{"EventStringParamsAreAbsent",
                   "logEvent",
                   {{"name", "tap"}, {"params", "x=1"}},
                   resolved(),
                   {{"logEvent", {{"name", "tap"}, {"parameters", nullptr}}}}},
        MethodCase{"EventEmptyParamsStayAMap",
                   "logEvent",
                   {{"name", "tap"}, {"params", JsObject{}}},
                   resolved(),
                   {{"logEvent", {{"name", "tap"}, {"parameters", JsObject{}}}}}},
        MethodCase{"EventWithoutName",
                   "logEvent",
                   {{"params", JsObject{{"a", 1}}}},
                   rejected("name must be provided."),
                   {}},
        MethodCase{"EventBooleanName",
                   "logEvent",
                   {{"name", true}},
                   rejected("name must be provided."),
                   {}},
        MethodCase{"SessionTimeoutDefault",
                   "setSessionTimeoutDuration",
                   {},
                   resolved(),
                   {{"setSessionTimeout", {{"seconds", 1800.0}}}}},
        MethodCase{"SessionTimeoutZero",
                   "setSessionTimeoutDuration",
                   {{"duration", 0}},
                   resolved(),
                   {{"setSessionTimeout", {{"seconds", 0.0}}}}},
        MethodCase{"SessionTimeoutNegative",
                   "setSessionTimeoutDuration",
                   {{"duration", -30}},
                   resolved(),
                   {{"setSessionTimeout", {{"seconds", -30.0}}}}},
        MethodCase{"SessionTimeoutFractionIsAbsent",
                   "setSessionTimeoutDuration",
                   {{"duration", 90.5}},
                   resolved(),
                   {{"setSessionTimeout", {{"seconds", 1800.0}}}}},
        MethodCase{"SessionTimeoutStringIsAbsent",
                   "setSessionTimeoutDuration",
                   {{"duration", "60"}},
                   resolved(),
                   {{"setSessionTimeout", {{"seconds", 1800.0}}}}},
        MethodCase{"CollectionOff",
                   "setEnabled",
                   {{"enabled", false}},
                   resolved(),
                   {{"setCollectionEnabled", {{"enabled", false}}}}},
        MethodCase{"CollectionStringTrue",
                   "setEnabled",
                   {{"enabled", "true"}},
                   rejected("enabled must be provided."),
                   {}},
        MethodCase{"CollectionNumber",
                   "setEnabled",
                   {{"enabled", 1}},
                   rejected("enabled must be provided."),
                   {}},
        MethodCase{"Reset", "resetAnalyticsData", {}, resolved(), {{"resetData", {}}}}),
    [](const auto& info) { return info.param.label; });

// Type and status must match the upper-case web values exactly, and the type is checked first, so
// a call with neither option rejects with the consentType message. The service receives a
// one-entry map keyed by the lower-case service name with a lower-case status, e.g. AD_STORAGE and
// DENIED become {"ad_storage": "denied"}.
INSTANTIATE_TEST_SUITE_P(
    Consent, AnalyticsMethodTest,
    ::testing::Values(
        MethodCase{
            "NeitherOption", "setConsent", {}, rejected("consentType must be provided."), {}},
        MethodCase{"ServiceKeyIsNotAWebValue",
                   "setConsent",
                   {{"type", "ad_storage"}, {"status", "GRANTED"}},
                   rejected("consentType must be provided."),
                   {}},
        MethodCase{"StatusInLowerCase",
                   "setConsent",
                   {{"type", "AD_STORAGE"}, {"status", "granted"}},
                   rejected("consentStatus must be provided."),
                   {}},
        MethodCase{"StatusNotAString",
                   "setConsent",
                   {{"type", "AD_STORAGE"}, {"status", true}},
                   rejected("consentStatus must be provided."),
                   {}},
        MethodCase{"AdPersonalizationGranted",
                   "setConsent",
                   {{"type", "AD_PERSONALIZATION"}, {"status", "GRANTED"}},
                   resolved(),
                   {{"setConsent", {{"consent", JsObject{{"ad_personalization", "granted"}}}}}}},
        MethodCase{"AdStorageDenied",
                   "setConsent",
                   {{"type", "AD_STORAGE"}, {"status", "DENIED"}},
                   resolved(),
                   {{"setConsent", {{"consent", JsObject{{"ad_storage", "denied"}}}}}}},
        MethodCase{"AdUserDataDenied",
                   "setConsent",
                   {{"type", "AD_USER_DATA"}, {"status", "DENIED"}},
                   resolved(),
                   {{"setConsent", {{"consent", JsObject{{"ad_user_data", "denied"}}}}}}},
        MethodCase{"AnalyticsStorageGranted",
                   "setConsent",
                   {{"type", "ANALYTICS_STORAGE"}, {"status", "GRANTED"}},
                   resolved(),
                   {{"setConsent", {{"consent", JsObject{{"analytics_storage", "granted"}}}}}}}),
    [](const auto& info) { return info.param.label; });

INSTANTIATE_TEST_SUITE_P(
    Conversion, AnalyticsMethodTest,
    ::testing::Values(
        MethodCase{"EmailMissing", kEmail, {}, rejected("emailAddress must be provided."), {}},
        MethodCase{"EmailNotAString",
                   kEmail,
                   {{"emailAddress", 7}},
                   rejected("emailAddress must be provided."),
                   {}},
        MethodCase{
            "EmailEmptyIsPresent", kEmail, {{"emailAddress", ""}}, rejected(kInvalidEmail), {}},
        MethodCase{"EmailLeadingSpace",
                   kEmail,
                   {{"emailAddress", " a@example.com"}},
                   rejected(kInvalidEmail),
                   {}},
        MethodCase{"EmailTwoAtSigns",
                   kEmail,
                   {{"emailAddress", "a@b@example.com"}},
                   rejected(kInvalidEmail),
                   {}},
        MethodCase{"EmailPassesUnchanged",
                   kEmail,
                   {{"emailAddress", "First.Last@Example.COM"}},
                   resolved(),
                   {{"conversionWithEmail", {{"emailAddress", "First.Last@Example.COM"}}}}},
        MethodCase{"PhoneMissing",
                   kPhone,
                   {{"phone", "+14155552671"}},
                   rejected("phoneNumber must be provided."),
                   {}},
        MethodCase{"PhoneWithoutPlus",
                   kPhone,
                   {{"phoneNumber", "14155552671"}},
                   rejected(kInvalidPhone),
                   {}},
        MethodCase{"PhoneWithSpaces",
                   kPhone,
                   {{"phoneNumber", "+1 415 555 2671"}},
                   rejected(kInvalidPhone),
                   {}},
        MethodCase{"PhonePassesUnchanged",
                   kPhone,
                   {{"phoneNumber", "+14155552671"}},
                   resolved(),
                   {{"conversionWithPhone", {{"phoneNumber", "+14155552671"}}}}},
        MethodCase{"HashedEmailMissing",
                   kHashedEmail,
                   {{"emailAddress", "a@example.com"}},
                   rejected("emailAddressToHash must be provided."),
                   {}},
        MethodCase{"HashedEmailCheckedBeforeNormalising",
                   kHashedEmail,
                   {{"emailAddressToHash", "A.B@GMAIL.COM "}},
                   rejected(kInvalidEmail),
                   {}},
        MethodCase{"HashedEmailNormalisedThenHashed",
                   kHashedEmail,
                   {{"emailAddressToHash", "Jo.Hn5@GMail.com"}},
                   resolved(),
                   {{"conversionWithHashedEmail", {{"sha256", kFakeDigestHex}}}},
                   {"johns@gmail.com"}},
        MethodCase{"HashedEmailOtherDomainOnlyLowered",
                   kHashedEmail,
                   {{"emailAddressToHash", "Jo.Hn5+Tag@Example.ORG"}},
                   resolved(),
                   {{"conversionWithHashedEmail", {{"sha256", kFakeDigestHex}}}},
                   {"jo.hn5+tag@example.org"}},
        MethodCase{"HashedPhoneMissing",
                   kHashedPhone,
                   {{"phoneNumberToHash", false}},
                   rejected("phoneNumberToHash must be provided."),
                   {}},
        MethodCase{"HashedPhoneInvalid",
                   kHashedPhone,
                   {{"phoneNumberToHash", "+1"}},
                   rejected(kInvalidPhone),
                   {}},
        MethodCase{"HashedPhoneHashedAsReceived",
                   kHashedPhone,
                   {{"phoneNumberToHash", "+14155552671"}},
                   resolved(),
                   {{"conversionWithHashedPhone", {{"sha256", kFakeDigestHex}}}},
                   {"+14155552671"}}),
    [](const auto& info) { return info.param.label; });

// With no instance id set on the service, the result object leaves the key out rather than holding
// null, though the service is still asked.
TEST_F(AnalyticsPluginTest, AppInstanceIdIsLeftOutWhenTheServiceHasNone) {
  plugin_.load();
  expectAnswer(call("getAppInstanceId"), resolvedWith({}));
  EXPECT_THAT(service_.calls(), ElementsAre(Call{"appInstanceId", {}}));
}

// Each setCurrentScreen resolves at once and only queues its screen_view event, so the service
// sees nothing until the queue runs. A non-string screenName is left out, and a bare call logs an
// empty parameter map.
TEST_F(AnalyticsPluginTest, ScreenViewIsLoggedOnTheMainQueueAfterTheCallResolves) {
  plugin_.load();
  const RecordedCall named =
      call("setCurrentScreen", {{"screenName", "Home"}, {"screenClassOverride", "HomeView"}});
  const RecordedCall bare = call("setCurrentScreen");
  const RecordedCall classOnly =
      call("setCurrentScreen", {{"screenClassOverride", "Cart"}, {"screenName", 5}});
  expectAnswer(named, resolved());
  expectAnswer(bare, resolved());
  expectAnswer(classOnly, resolved());
  EXPECT_THAT(service_.calls(), IsEmpty());

  // Runs the three queued tasks in call order, one screen_view per call.
  EXPECT_EQ(mainQueue_.runAll(), 3);
  const JsObject namedMap{{"screen_name", "Home"}, {"screen_class", "HomeView"}};
  EXPECT_THAT(service_.calls(),
              ElementsAre(Call{"logEvent", {{"name", "screen_view"}, {"parameters", namedMap}}},
                          Call{"logEvent", {{"name", "screen_view"}, {"parameters", JsObject{}}}},
                          Call{"logEvent",
                               {{"name", "screen_view"},
                                {"parameters", JsObject{{"screen_class", "Cart"}}}}}));
}

// A program without the matcher or the digest answers every call; nothing is reported valid.
TEST_F(AnalyticsPluginTest, MissingMatcherOrDigestRejects) {
  // Without a matcher a well-formed number is still rejected as invalid: a missing matcher counts
  // as no match.
  environment_.regex = nullptr;
  plugin_.load();
  expectAnswer(call(kPhone, {{"phoneNumber", "+14155552671"}}), rejected(kInvalidPhone));

  environment_.regex = &regex_;
  // The digest is removed after load, and the call still sees it gone, so the plugin looks up the
  // matcher and digest when called, not at load. The address passes its format check and is then
  // rejected with the digest message.
  environment_.sha256 = nullptr;
  expectAnswer(call(kHashedEmail, {{"emailAddressToHash", "a@example.com"}}),
               rejected("SHA-256 is not available."));
  EXPECT_THAT(service_.calls(), IsEmpty());
}

}  // namespace
}  // namespace plugins
