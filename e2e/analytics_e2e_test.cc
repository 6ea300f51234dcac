// The analytics plugin through the built program over stdio: what each call hands the emulated
// analytics service (read back from the journal), how calls end, the app instance id and the
// service's rule warnings.
#include <gtest/gtest.h>

#include <string>

#include "e2e/app_process.h"

namespace e2e {
namespace {

// Drives the analytics plugin of the built program end to end, with kPlugin as the plugin name of
// every call. Each test calls plugin methods through one AppProcess, then reads the emulated
// service's journal through the device channel and compares its entries with literal JSON.
// clearJournal must run before the calls whose entries a test reads, because analytics() returns
// everything journaled since the last clear. resolved fails the test unless the answer is a
// resolve. ending only requires some answer and lets the test judge its type and message.
constexpr char kPlugin[] = "FirebaseAnalytics";

// Boost.JSON's parse and as_object both throw on bad text or a non-object, so a mistyped literal
// stops the test instead of being compared as an empty object.
json::object parse(std::string_view text) { return json::parse(text).as_object(); }

class AnalyticsE2eTest : public ::testing::Test {
 protected:
  // Calls `method` and expects it resolved; returns its data (empty when it had none).
  json::object resolved(std::string_view method, json::object options = {}) {
    auto answer = app_.call(kPlugin, method, std::move(options));
    // EXPECT rather than ASSERT lets the test go on and report later mismatches; on failure it
    // prints the whole answer and the program's standard error so far.
    EXPECT_TRUE(answer && answer->at("type") == "resolve")
        << method << ": " << (answer ? json::serialize(*answer) : "no answer") << "\n"
        << app_.errorOutput();
    // A timeout and a resolve with no data both give an empty object, so only the EXPECT above
    // tells them apart.
    if (!answer || !answer->contains("data")) return {};
    return answer->at("data").as_object();
  }

  // Calls `method` and returns how it ended: {"type", "message"} of its answer.
  json::object ending(std::string_view method, json::object options = {}) {
    auto answer = app_.call(kPlugin, method, std::move(options));
    EXPECT_TRUE(answer.has_value()) << method;
    // On timeout an empty object comes back, and the caller's at("type") then throws; the EXPECT
    // above has already recorded the failure.
    return answer.value_or(json::object{});
  }

  // The analytics journal from now on: earlier entries are cleared.
  void clearJournal() { ASSERT_TRUE(app_.device("journal.clear")); }
  // Its entries as component, op and args (their sequence and time left out).
  json::array analytics() {
    json::array entries = app_.journal("analytics");
    // Sequence numbers and times change from run to run; removing them lets whole entries be
    // compared with literal JSON.
    for (json::value& entry : entries) {
      entry.as_object().erase("sequence");
      entry.as_object().erase("time");
    }
    return entries;
  }

  // gtest builds a fresh fixture for each TEST_F, so each test gets its own program and state such
  // as the app instance id does not carry over.
  AppProcess app_;
};

TEST_F(AnalyticsE2eTest, LogEventPassesNestedParametersUnchangedAndReportsWhatBreaksTheRules) {
  // Arrays, objects, a null and a boolean nested together show that parameters reach the service
  // as given, not flattened or filtered.
  const json::object params = parse(
      R"({"items": [{"item_id": "a", "price": 1.5}], "coupon": "SPRING",
          "meta": {"list": [1, "two", null], "ok": true}})");
  // Cleared after startup so that the size check below counts only this test's event.
  clearJournal();
  resolved("logEvent", {{"name", "purchase"}, {"params", params}});

  const json::array entries = analytics();
  ASSERT_EQ(entries.size(), 1u) << json::serialize(entries);
  const json::object& entry = entries[0].as_object();
  EXPECT_EQ(entry.at("op"), "logEvent");
  const json::object& args = entry.at("args").as_object();
  EXPECT_EQ(args.at("name"), "purchase");
  // Whole-object equality: the "meta" object the service warns about is still passed along.
  EXPECT_EQ(args.at("parameters"), params);
  // "meta" is an object: the service would not log it, and says so.
  EXPECT_EQ(
      args.at("warnings"),
      parse(R"({"w": ["parameter \"meta\" is an object; only texts and numbers are logged"]})")
          .at("w"));
}

TEST_F(AnalyticsE2eTest, MeasurementCallsReachTheServiceInOrder) {
  clearJournal();
  // Defaults pair with explicit values: no override gives empty parameters, no duration gives 1800
  // seconds, and a property without a value sends null, as the expected lists below show.
  resolved("setCurrentScreen");
  resolved("setCurrentScreen", {{"screenClassOverride", "CartView"}});
  // params given as an array is not an object; the expected entry shows it arriving as null
  // parameters.
  resolved("logEvent", {{"name", "tap"}, {"params", json::array{1}}});
  resolved("setUserId", {{"userId", "u-1"}});
  resolved("setUserId", {{"userId", nullptr}});
  resolved("setUserProperty", {{"key", "plan"}, {"value", "pro"}});
  resolved("setUserProperty", {{"key", "plan"}});
  resolved("setSessionTimeoutDuration");
  resolved("setSessionTimeoutDuration", {{"duration", 0}});
  resolved("setEnabled", {{"enabled", false}});
  // Type and status are sent upper case and arrive lower case, with the status keyed by the type.
  resolved("setConsent", {{"type", "AD_USER_DATA"}, {"status", "DENIED"}});

  // Screen views are logged by tasks on the main queue, so they may land between the other
  // entries; each group keeps its own order. The journal is read on the main queue, after them.
  json::array screenViews, others;
  for (const auto& entry : analytics()) {
    const json::object& args = entry.as_object().at("args").as_object();
    // Only the screen_view name separates the groups, so the tap event stays in others.
    const bool screenView = args.contains("name") && args.at("name") == "screen_view";
    (screenView ? screenViews : others).push_back(entry);
  }
  EXPECT_EQ(screenViews, json::parse(R"([
    {"component":"analytics","op":"logEvent","args":{"name":"screen_view","parameters":{}}},
    {"component":"analytics","op":"logEvent",
     "args":{"name":"screen_view","parameters":{"screen_class":"CartView"}}}
  ])"));
  EXPECT_EQ(others, json::parse(R"([
    {"component":"analytics","op":"logEvent","args":{"name":"tap","parameters":null}},
    {"component":"analytics","op":"setUserId","args":{"userId":"u-1"}},
    {"component":"analytics","op":"setUserId","args":{"userId":null}},
    {"component":"analytics","op":"setUserProperty","args":{"value":"pro","name":"plan"}},
    {"component":"analytics","op":"setUserProperty","args":{"value":null,"name":"plan"}},
    {"component":"analytics","op":"setSessionTimeout","args":{"seconds":1800}},
    {"component":"analytics","op":"setSessionTimeout","args":{"seconds":0}},
    {"component":"analytics","op":"setCollectionEnabled","args":{"enabled":false}},
    {"component":"analytics","op":"setConsent","args":{"consent":{"ad_user_data":"denied"}}}
  ])"));
}

TEST_F(AnalyticsE2eTest, ConversionMeasurementPassesTextsAndRawDigests) {
  clearJournal();
  // Plain email and phone reach the service as given, case included; the expected hashed entries
  // carry only a hex digest, never the text.
  resolved("initiateOnDeviceConversionMeasurementWithEmailAddress",
           {{"emailAddress", "Jo.Hn5@GMail.com"}});
  resolved("initiateOnDeviceConversionMeasurementWithPhoneNumber",
           {{"phoneNumber", "+14155552671"}});
  resolved("initiateOnDeviceConversionMeasurementWithHashedEmailAddress",
           {{"emailAddressToHash", "Jo.Hn5@GMail.com"}});
  resolved("initiateOnDeviceConversionMeasurementWithHashedEmailAddress",
           {{"emailAddressToHash", "Jo.Hn5+Tag@Example.ORG"}});
  resolved("initiateOnDeviceConversionMeasurementWithHashedPhoneNumber",
           {{"phoneNumberToHash", "+14155552671"}});

  // SHA-256 of "johns@gmail.com", "jo.hn5+tag@example.org" and "+14155552671".
  EXPECT_EQ(analytics(), json::parse(R"([
    {"component":"analytics","op":"conversionWithEmail","args":{"emailAddress":"Jo.Hn5@GMail.com"}},
    {"component":"analytics","op":"conversionWithPhone","args":{"phoneNumber":"+14155552671"}},
    {"component":"analytics","op":"conversionWithHashedEmail",
     "args":{"sha256":"ecf5aec4c9f5b436b37a830130cffcc30eb01782a32e6a2926ba354c2427971c"}},
    {"component":"analytics","op":"conversionWithHashedEmail",
     "args":{"sha256":"e13295917cf889b55cbbe846d5964b4457ed7ecaf43f0afea2827c01f7003b1b"}},
    {"component":"analytics","op":"conversionWithHashedPhone",
     "args":{"sha256":"cb6880e416769253645cb9c6b8989154bf66a56a77fc14c81fb1019663cbb928"}}
  ])"));
}

TEST_F(AnalyticsE2eTest, BadInputIsRejectedWithItsMessageAndReachesNothing) {
  // Empty, malformed and oversized emails all end with this one message.
  constexpr char kInvalidEmail[] = "Invalid email format. Please provide a valid email address.";
  // About a million characters of repeated "a@", so the input has many @ signs and is long at
  // once; its rejection must still arrive within kDefaultTimeout.
  std::string manyAts;
  while (manyAts.size() < 1'000'000) manyAts += "a@";
  // Wrong types count as missing: name 5, enabled "true" and status "granted" all get a "must be
  // provided" message, while isEnabled ends as unimplemented rather than reject.
  const struct {
    const char* method;
    json::object options;
    const char* type;
    std::string message;
  } cases[] = {
      {"setUserProperty", {{"value", "v"}}, "reject", "key must be provided."},
      {"logEvent", {{"name", 5}, {"params", json::object{}}}, "reject", "name must be provided."},
      {"setEnabled", {{"enabled", "true"}}, "reject", "enabled must be provided."},
      {"isEnabled", {}, "unimplemented", "Not implemented on iOS."},
      {"setConsent", {{"type", "ad_storage"}}, "reject", "consentType must be provided."},
      {"setConsent",
       {{"type", "AD_STORAGE"}, {"status", "granted"}},
       "reject",
       "consentStatus must be provided."},
      {"initiateOnDeviceConversionMeasurementWithEmailAddress",
       {{"emailAddress", ""}},
       "reject",
       kInvalidEmail},
      {"initiateOnDeviceConversionMeasurementWithEmailAddress",
       {{"emailAddress", manyAts}},
       "reject",
       kInvalidEmail},
      {"initiateOnDeviceConversionMeasurementWithHashedEmailAddress",
       {{"emailAddressToHash", "a@" + std::string(1'000'000, '.')}},
       "reject",
       kInvalidEmail},
      {"initiateOnDeviceConversionMeasurementWithHashedPhoneNumber",
       {{"phoneNumberToHash", "+1 415 555 2671"}},
       "reject",
       "Invalid phone number format. Please provide a valid E.164 formatted phone number."},
      {"initiateOnDeviceConversionMeasurementWithPhoneNumber",
       {},
       "reject",
       "phoneNumber must be provided."},
  };
  // Cleared just before the bad calls, so the empty journal at the end shows none of them reached
  // the service.
  clearJournal();
  for (const auto& c : cases) {
    // ending, not resolved, since no case here is expected to resolve.
    const json::object answer = ending(c.method, c.options);
    EXPECT_EQ(answer.at("type"), c.type) << c.method << " " << json::serialize(answer);
    // json::value wraps the std::string so that two JSON values are compared.
    EXPECT_EQ(answer.at("message"), json::value(c.message)) << c.method;
  }
  EXPECT_EQ(analytics(), json::array{});
}

TEST_F(AnalyticsE2eTest, AppInstanceIdIsStableUntilResetAndCanBeSteered) {
  // The first read makes an id; the second must give back the same object.
  const json::object first = resolved("getAppInstanceId");
  ASSERT_TRUE(first.contains("appInstanceId")) << json::serialize(first);
  EXPECT_EQ(resolved("getAppInstanceId"), first);

  // After the reset, the id read next must differ from the first.
  resolved("resetAnalyticsData");
  const json::object second = resolved("getAppInstanceId");
  ASSERT_TRUE(second.contains("appInstanceId"));
  EXPECT_NE(second, first);

  // The device channel sets the id the emulated service reports; its answer carries ok and, when
  // refused, a message.
  auto result = app_.device("analytics.setAppInstanceId", {{"id", "steered"}});
  ASSERT_TRUE(result && result->at("ok") == true) << (result ? json::serialize(*result) : "");
  EXPECT_EQ(resolved("getAppInstanceId"), parse(R"({"appInstanceId": "steered"})"));

  ASSERT_TRUE(app_.device("analytics.setAppInstanceId", {{"id", nullptr}}));
  // No id: an empty object, not a null value.
  EXPECT_EQ(resolved("getAppInstanceId"), json::object{});

  // A number is refused, as the checks below show.
  result = app_.device("analytics.setAppInstanceId", {{"id", 7}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), false);
  EXPECT_EQ(result->at("message"), "id must be a string or null");
}

TEST_F(AnalyticsE2eTest, TheDefaultAppIsConfiguredOnceAtLoad) {
  resolved("resetAnalyticsData");  // every plugin has loaded once a call is answered
  int configured = 0;
  for (const auto& entry : app_.journal("appCore")) {
    // The bool comparison adds 1 for each configure entry in the appCore journal.
    configured += entry.as_object().at("op") == "configure";
  }
  // Exactly one configure, even after a call has been answered.
  EXPECT_EQ(configured, 1);
}

}  // namespace
}  // namespace e2e
