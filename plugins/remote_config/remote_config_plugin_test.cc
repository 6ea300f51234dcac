/*
 * Tests the remote-config plugin end to end against a fake bridge and a fake service taken from a
 * scoped fake environment, checking how every call is settled. Each test dispatches calls through
 * the plugin's table, and settles asynchronous methods by finishing the fake's pending completion
 * or emitting an update. It then reads the answers the call recorded, the bridge's log lines and
 * releases, and what the fake service was asked. The plain fixture covers behaviour before load,
 * and the loaded fixture starts every test with a service object. Two parameterized suites cover
 * the getters and the outcomes of fetchAndActivate.
 */
#include "plugins/remote_config/remote_config_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bridge.h"
#include "platform/testing/fake_bridge.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/recording_call.h"

namespace plugins {
namespace {

using platform::CallAnswer;
using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using platform::RemoteConfigFetchAndActivateStatus;
using platform::RemoteConfigFetchStatus;
using platform::RemoteConfigSource;
using platform::RemoteConfigUpdate;
using platform::RemoteConfigValue;
using platform::ReturnKind;
using platform::ServiceError;
using platform::testing::makeCall;
using platform::testing::RecordedCall;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// The line the bridge is expected to log for kError. It carries the error's second, full-form
// text, while rejections carry only its first, short message.
constexpr char kLogLine[] = "[ FirebaseRemoteConfig ]  Error: full form\n";
const ServiceError kError{"Something failed.", "Error: full form"};

// An absent answer is false, and so is a resolve that carries any data object.
bool isResolveWithNoData(const std::optional<CallAnswer>& answer) {
  return answer && answer->kind == CallAnswer::Kind::kResolve && !answer->data;
}

// The message must match exactly; an absent answer or a resolve gives false.
bool isReject(const std::optional<CallAnswer>& answer, const std::string& message) {
  return answer && answer->kind == CallAnswer::Kind::kReject && answer->message == message;
}

class RemoteConfigPluginTest : public ::testing::Test {
 protected:
  // Dispatches through the plugin's table. A name the table does not know fails the EXPECT and
  // names the method, and the RecordedCall is returned anyway so the test can inspect its answers.
  RecordedCall call(const std::string& method, JsObject options = {},
                    std::optional<std::string> callbackId = std::nullopt) {
    RecordedCall recorded = makeCall(method, std::move(options), std::move(callbackId));
    EXPECT_TRUE(plugin_->invoke(method, recorded.call)) << method;
    return recorded;
  }

  // Only the callback id matters here: it is the key of the kept call and of its registration.
  RecordedCall addListener(const std::string& id) {
    return call("addConfigUpdateListener", {}, id);
  }

  // Declared first, so it is built before the plugin and destroyed after it. The plugin's
  // destructor, which removes registrations, then still finds the fake service and the bridge
  // alive.
  platform::testing::ScopedFakeEnvironment fakes_;
  platform::testing::FakeAppCore& appCore_ = fakes_.appCore;
  platform::testing::FakeRemoteConfig& service_ = fakes_.remoteConfig;
  platform::testing::FakeBridge bridge_;
  // Not loaded, so tests on this fixture see the plugin as it is before load.
  std::unique_ptr<RemoteConfigPlugin> plugin_ = std::make_unique<RemoteConfigPlugin>(&bridge_);
};

class LoadedRemoteConfigPluginTest : public RemoteConfigPluginTest {
 protected:
  // load runs in the constructor, before any call is dispatched, as service_ requires.
  LoadedRemoteConfigPluginTest() { plugin_->load(); }
};

// removeAllListeners is the bridge-wide operation the plugin extends, no entry of its table.
TEST_F(RemoteConfigPluginTest, RemoveAllListenersIsNoTableMethod) {
  // invoke returns false for a name missing from the table, so later tests call the override
  // directly.
  EXPECT_FALSE(plugin_->invoke("removeAllListeners", makeCall("removeAllListeners").call));
}

// The first load finds no default app and configures one. The second plugin queries again (2
// queries in all), but the app already exists, so the configure count stays 1.
TEST_F(RemoteConfigPluginTest, LoadConfiguresTheDefaultAppOnlyWhenThereIsNone) {
  plugin_->load();
  EXPECT_EQ(appCore_.configureCalls, 1);

  RemoteConfigPlugin second(&bridge_);
  second.load();
  EXPECT_EQ(appCore_.queries, 2);
  EXPECT_EQ(appCore_.configureCalls, 1);
}

// Load applies no settings record, so fetch intervals seen later come from each call alone.
TEST_F(RemoteConfigPluginTest, LoadAppliesNoSettings) {
  plugin_->load();
  EXPECT_THAT(service_.appliedSettings, IsEmpty());
}

// `source` is the number the answer is expected to carry for the stored value's source.
struct GetterCase {
  std::string method;
  RemoteConfigValue stored;
  JsValue value;
  int source;
};

class GetterTest : public LoadedRemoteConfigPluginTest,
                   public ::testing::WithParamInterface<GetterCase> {};

// The stored forms differ on purpose so that a getter reading the wrong form shows.
TEST_P(GetterTest, ResolvesWithTheFormAndTheSourceCode) {
  const GetterCase& c = GetParam();
  // Stored under "k"; the answer must have exactly "value" and "source", and the service must be
  // asked for "k" once.
  service_.values["k"] = c.stored;
  auto recorded = call(c.method, {{"key", "k"}});
  auto answer = recorded.record->only();
  ASSERT_TRUE(answer && answer->data);
  EXPECT_EQ(*answer->data, (JsObject{{"value", c.value}, {"source", c.source}}));
  EXPECT_EQ(answer->data->size(), 2u);
  EXPECT_THAT(service_.valueKeys, ElementsAre("k"));
}

// A function, not a braced value: GCC 12 at -O3 warns falsely (-Wmaybe-uninitialized) about the
// optional text of a braced RemoteConfigValue inside a case.
RemoteConfigValue storedValue(std::optional<std::string> text, bool boolean, double number,
                              RemoteConfigSource source) {
  // Each field is set one by one on a default-constructed value.
  RemoteConfigValue value;
  value.stringValue = std::move(text);
  value.boolValue = boolean;
  value.numberValue = number;
  value.source = source;
  return value;
}

// Mapping shown by these cases: kStatic gives 0, kDefault 1 and kRemote 2, and the out-of-range 42
// gives 1. getBoolean returns true even though the text is "no", so it reads the boolean form.
// getString answers "" both for empty text and for absent text.
INSTANTIATE_TEST_SUITE_P(
    Forms, GetterTest,
    ::testing::Values(
        GetterCase{"getBoolean", storedValue("no", true, 7, RemoteConfigSource::kRemote), true, 2},
        GetterCase{"getNumber", storedValue("x", true, 2.5, RemoteConfigSource::kDefault), 2.5, 1},
        GetterCase{"getString", storedValue("text", true, 9, RemoteConfigSource::kRemote), "text",
                   2},
        GetterCase{"getString", storedValue("", false, 0, RemoteConfigSource::kStatic), "", 0},
        GetterCase{"getString", storedValue(std::nullopt, false, 0, RemoteConfigSource::kStatic),
                   "", 0},
        GetterCase{"getBoolean", storedValue("", false, 0, static_cast<RemoteConfigSource>(42)),
                   false, 1}));

// The empty key is accepted and passed on; nothing is stored under it, so the fake's answer comes
// back as value "" with source 0.
TEST_F(LoadedRemoteConfigPluginTest, GettersAskForTheEmptyKey) {
  auto recorded = call("getString", {{"key", ""}});
  auto answer = recorded.record->only();
  ASSERT_TRUE(answer && answer->data);
  EXPECT_EQ(*answer->data, (JsObject{{"value", ""}, {"source", 0}}));
  EXPECT_THAT(service_.valueKeys, ElementsAre(""));
}

// Only a string key passes. An absent key, a number, a boolean, null and an object each reject in
// all three getters, which makes 15 calls, and none of them reaches the service.
TEST_F(LoadedRemoteConfigPluginTest, GettersRejectAMissingKeyWithoutAskingTheService) {
  const std::vector<JsObject> badOptions = {
      {}, {{"key", 5}}, {{"key", true}}, {{"key", nullptr}}, {{"key", JsObject{}}}};
  for (const char* method : {"getBoolean", "getNumber", "getString"}) {
    for (const auto& options : badOptions) {
      auto recorded = call(method, options);
      EXPECT_TRUE(isReject(recorded.record->only(), "key must be provided.")) << method;
    }
  }
  EXPECT_THAT(service_.valueKeys, IsEmpty());
}

// Nothing is answered until the completion fires. Both values of the changed flag resolve with no
// data, so the flag never reaches the web layer.
TEST_F(LoadedRemoteConfigPluginTest, ActivateResolvesWhenItsCompletionReportsNoError) {
  for (bool changed : {true, false}) {
    auto recorded = call("activate");
    EXPECT_THAT(recorded.record->answers(), IsEmpty());
    service_.finishActivate(changed);
    EXPECT_TRUE(isResolveWithNoData(recorded.record->only()));
  }
}

// Unlike fetchConfig and fetchAndActivate, an activate error is rejected without any log line.
TEST_F(LoadedRemoteConfigPluginTest, ActivateRejectsAServiceErrorWithoutALogLine) {
  auto recorded = call("activate");
  service_.finishActivate(false, kError);
  EXPECT_TRUE(isReject(recorded.record->only(), "Something failed."));
  EXPECT_THAT(bridge_.logLines(), IsEmpty());
}

struct FetchAndActivateCase {
  RemoteConfigFetchAndActivateStatus status;
  std::optional<ServiceError> error;
  // `logged` says whether kLogLine must be the one line the bridge logged.
  std::optional<std::string> rejectMessage;  // absent: resolves with no data
  bool logged;
};

class FetchAndActivateTest : public LoadedRemoteConfigPluginTest,
                             public ::testing::WithParamInterface<FetchAndActivateCase> {};

TEST_P(FetchAndActivateTest, SettlesByStatusAndError) {
  const auto& c = GetParam();
  auto recorded = call("fetchAndActivate");
  // The call stays unanswered until the fake finishes it.
  EXPECT_THAT(recorded.record->answers(), IsEmpty());
  service_.finishFetchAndActivate(c.status, c.error);
  if (c.rejectMessage) {
    EXPECT_TRUE(isReject(recorded.record->only(), *c.rejectMessage));
  } else {
    EXPECT_TRUE(isResolveWithNoData(recorded.record->only()));
  }
  if (c.logged) {
    EXPECT_THAT(bridge_.logLines(), ElementsAre(kLogLine));
  } else {
    EXPECT_THAT(bridge_.logLines(), IsEmpty());
  }
}

// A success status with no error resolves. kError with no error rejects with the generic message
// and logs nothing. Any error rejects with its own message and logs.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, FetchAndActivateTest,
    ::testing::Values(
        FetchAndActivateCase{RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote,
                             std::nullopt, std::nullopt, false},
        FetchAndActivateCase{RemoteConfigFetchAndActivateStatus::kSuccessUsingPreFetchedData,
                             std::nullopt, std::nullopt, false},
        FetchAndActivateCase{RemoteConfigFetchAndActivateStatus::kError, std::nullopt,
                             "fetchAndActivate failed.", false},
        FetchAndActivateCase{RemoteConfigFetchAndActivateStatus::kError, kError,
                             "Something failed.", true},
        // The error decides, whatever the status says.
        FetchAndActivateCase{RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote, kError,
                             "Something failed.", true}));

TEST_F(LoadedRemoteConfigPluginTest, FetchConfigPassesItsOwnIntervalNeverTheSettings) {
  // A stored interval of 10 must not show up in the fetches that follow.
  call("setSettings", {{"minimumFetchIntervalInSeconds", 10}});
  const std::vector<JsObject> options = {{},
                                         {{"minimumFetchIntervalInSeconds", 0}},
                                         {{"minimumFetchIntervalInSeconds", -1.5}},
                                         {{"minimumFetchIntervalInSeconds", "3600"}},
                                         {{"minimumFetchIntervalInSeconds", nullptr}}};
  for (const auto& o : options) call("fetchConfig", o);
  // Traced: no option gives 43200, 0 stays 0, -1.5 passes unchecked, and the string "3600" and
  // null both fall back to 43200. Only numbers are taken, with no range check.
  EXPECT_THAT(service_.fetchDurations, ElementsAre(43200, 0, -1.5, 43200, 43200));
}

TEST_F(LoadedRemoteConfigPluginTest, FetchConfigResolvesWhateverTheStatus) {
  // Without an error the fetch status is ignored, and all three statuses resolve.
  for (auto status : {RemoteConfigFetchStatus::kSuccess, RemoteConfigFetchStatus::kThrottled,
                      RemoteConfigFetchStatus::kNoFetchYet}) {
    auto recorded = call("fetchConfig");
    EXPECT_THAT(recorded.record->answers(), IsEmpty());
    service_.finishFetch(status);
    EXPECT_TRUE(isResolveWithNoData(recorded.record->only()));
  }
  EXPECT_THAT(bridge_.logLines(), IsEmpty());
}

TEST_F(LoadedRemoteConfigPluginTest, FetchConfigLogsAndRejectsAServiceError) {
  // A fetch error is both logged once and rejected with its short message.
  auto recorded = call("fetchConfig");
  service_.finishFetch(RemoteConfigFetchStatus::kFailure, kError);
  EXPECT_TRUE(isReject(recorded.record->only(), "Something failed."));
  EXPECT_THAT(bridge_.logLines(), ElementsAre(kLogLine));
}

TEST_F(LoadedRemoteConfigPluginTest, SetSettingsBuildsAFreshRecordFromEachCall) {
  // Each call builds its settings from its own options alone, with timeout 60 and interval 43200
  // when omitted. The second call gets 43200, not the first call's 0. The string "9" falls back to
  // 60, and -2.5 passes unchecked.
  const std::vector<JsObject> calls = {
      {{"fetchTimeoutInSeconds", 5}, {"minimumFetchIntervalInSeconds", 0}},
      {{"fetchTimeoutInSeconds", 30}},
      {},
      {{"minimumFetchIntervalInSeconds", -2.5}, {"fetchTimeoutInSeconds", "9"}},
  };
  for (const auto& options : calls) {
    EXPECT_TRUE(isResolveWithNoData(call("setSettings", options).record->only()));
  }
  std::vector<std::pair<double, double>> applied;
  for (const auto& s : service_.appliedSettings) {
    applied.emplace_back(s.fetchTimeout, s.minimumFetchInterval);
  }
  EXPECT_THAT(applied, ElementsAre(std::pair{5.0, 0.0}, std::pair{30.0, 43200.0},
                                   std::pair{60.0, 43200.0}, std::pair{60.0, -2.5}));
}

// The interval in the options is ignored; the call is rejected before any setting or fetch.
TEST_F(LoadedRemoteConfigPluginTest, SetMinimumFetchIntervalAlwaysRejectsAndTouchesNothing) {
  auto recorded = call("setMinimumFetchInterval", {{"minimumFetchIntervalInSeconds", 60}});
  EXPECT_TRUE(isReject(recorded.record->only(), "Not available on iOS."));
  EXPECT_THAT(service_.appliedSettings, IsEmpty());
  EXPECT_THAT(service_.fetchDurations, IsEmpty());
}

// Before load, setSettings resolves but applies nothing. Every service-backed method rejects with
// the same message and leaves no completion or key lookup at the fake.
TEST_F(RemoteConfigPluginTest, BeforeLoadSetSettingsResolvesAndOtherMethodsReject) {
  EXPECT_TRUE(isResolveWithNoData(call("setSettings").record->only()));
  EXPECT_THAT(service_.appliedSettings, IsEmpty());
  for (const char* method : {"activate", "fetchAndActivate", "fetchConfig"}) {
    EXPECT_TRUE(
        isReject(call(method).record->only(), "The remote config service is not available."))
        << method;
  }
  EXPECT_TRUE(isReject(call("getString", {{"key", "k"}}).record->only(),
                       "The remote config service is not available."));
  EXPECT_TRUE(service_.activateCompletions.empty() && service_.fetchCompletions.empty() &&
              service_.fetchAndActivateCompletions.empty() && service_.valueKeys.empty());
}

// Before load the call is kept but no registration is made at the service. Removal still resolves
// and releases the kept call.
TEST_F(RemoteConfigPluginTest, AListenerAddedBeforeLoadIsHeldUnansweredUntilRemoved) {
  auto kept = addListener("l1");
  EXPECT_EQ(service_.listenerCount(), 0u);
  EXPECT_THAT(kept.record->answers(), IsEmpty());
  EXPECT_TRUE(isResolveWithNoData(
      call("removeConfigUpdateListener", {{"callbackId", "l1"}}).record->only()));
  EXPECT_THAT(bridge_.released(), ElementsAre("l1"));
}

// Five emissions give four answers. Keys resolve as an "updatedKeys" array, which is empty for an
// empty update. An error rejects and logs, even when keys come with it, and an emission with
// neither answers nothing. The call is neither dropped nor unregistered.
TEST_F(LoadedRemoteConfigPluginTest, AListenerAnswersEveryUpdateAndErrorOfItsOwnCall) {
  auto kept = addListener("l1");
  EXPECT_TRUE(kept.call->isKeepAlive());
  EXPECT_THAT(kept.record->answers(), IsEmpty());
  ASSERT_EQ(service_.liveListenerCount(), 1u);

  service_.emit(RemoteConfigUpdate{{"a", "b"}}, std::nullopt);
  service_.emit(std::nullopt, kError);
  service_.emit(RemoteConfigUpdate{{}}, std::nullopt);
  service_.emit(RemoteConfigUpdate{{"ignored"}}, kError);  // the error wins
  service_.emit(std::nullopt, std::nullopt);               // nothing to answer

  auto answers = kept.record->answers();
  ASSERT_EQ(answers.size(), 4u);
  ASSERT_TRUE(answers[0].data);
  EXPECT_EQ(*answers[0].data, (JsObject{{"updatedKeys", JsArray{"a", "b"}}}));
  EXPECT_EQ(answers[1].kind, CallAnswer::Kind::kReject);
  EXPECT_EQ(answers[1].message, "Something failed.");
  ASSERT_TRUE(answers[2].data);
  EXPECT_EQ(*answers[2].data, (JsObject{{"updatedKeys", JsArray{}}}));
  EXPECT_EQ(answers[3].kind, CallAnswer::Kind::kReject);
  EXPECT_THAT(bridge_.logLines(), ElementsAre(kLogLine, kLogLine));
  EXPECT_THAT(kept.record->dropped(), IsEmpty());
  EXPECT_EQ(service_.liveListenerCount(), 1u);
}

TEST_F(LoadedRemoteConfigPluginTest, EveryListenerGetsEveryUpdateThroughItsOwnCall) {
  // Each registration answers only through the call kept under its own id.
  auto first = addListener("l1");
  auto second = addListener("l2");
  service_.emit(RemoteConfigUpdate{{"k"}}, std::nullopt);
  for (const auto* kept : {&first, &second}) {
    auto answer = kept->record->only();
    ASSERT_TRUE(answer && answer->data);
    EXPECT_EQ(*answer->data, (JsObject{{"updatedKeys", JsArray{"k"}}}));
  }
}

// Keep-alive is set even though the missing id then rejects, and no registration is made.
TEST_F(LoadedRemoteConfigPluginTest, AddingWithoutACallbackIdRejectsAfterMarkingKeepAlive) {
  auto kept = call("addConfigUpdateListener");
  EXPECT_TRUE(kept.call->isKeepAlive());
  EXPECT_TRUE(isReject(kept.record->only(), "callbackId must be provided."));
  EXPECT_EQ(service_.listenerCount(), 0u);
}

// What held when each answer was given: the call's keep-alive flag and how many log lines the
// bridge had, so that "marked keep-alive first" and "log line, then reject" are pinned down.
TEST_F(LoadedRemoteConfigPluginTest, KeepAliveComesFirstAndTheLogLineBeforeTheReject) {
  // One entry per answer, recording whether the call was kept and how many lines the bridge had
  // logged when the answer arrived.
  std::vector<std::string> seen;
  // A call whose sink records that state at the moment each answer is given.
  auto observed = [&](std::optional<std::string> callbackId) {
    return std::make_shared<platform::PluginCall>(
        "addConfigUpdateListener", JsObject{}, std::move(callbackId),
        platform::PluginCall::Sink{
            [&](const platform::PluginCall& call, CallAnswer answer) {
              seen.push_back(
                  std::string(answer.kind == CallAnswer::Kind::kReject ? "reject" : "resolve") +
                  (call.isKeepAlive() ? " kept" : " not kept") + " after " +
                  std::to_string(bridge_.logLines().size()) + " log lines");
            },
            {}});
  };
  // Rejected while already kept and before any log line, so keep-alive is set before the id is
  // checked.
  plugin_->invoke("addConfigUpdateListener", observed(std::nullopt));
  plugin_->invoke("addConfigUpdateListener", observed("l1"));
  // This reject sees 1 log line, so the error is logged before the kept call is rejected.
  service_.emit(std::nullopt, kError);
  EXPECT_THAT(seen, ElementsAre("reject kept after 0 log lines", "reject kept after 1 log lines"));
}

TEST_F(LoadedRemoteConfigPluginTest, RemovingOneListenerReleasesItAndStopsItsUpdates) {
  auto removed = addListener("l1");
  auto staying = addListener("l2");
  // Only "l1" is released and removed at the service; "l2" keeps its registration.
  auto recorded = call("removeConfigUpdateListener", {{"callbackId", "l1"}});
  EXPECT_TRUE(isResolveWithNoData(recorded.record->only()));
  EXPECT_THAT(bridge_.released(), ElementsAre("l1"));
  EXPECT_EQ(service_.removeCalls(), 1);

  service_.emit(RemoteConfigUpdate{{"k"}}, std::nullopt);
  EXPECT_THAT(removed.record->answers(), IsEmpty());
  EXPECT_EQ(staying.record->answers().size(), 1u);

  // A second removal of the same id finds nothing and still resolves.
  EXPECT_TRUE(isResolveWithNoData(
      call("removeConfigUpdateListener", {{"callbackId", "l1"}}).record->only()));
  // The entry was erased by the first removal, so the service count stays at 1 and nothing is
  // released again.
  EXPECT_EQ(service_.removeCalls(), 1);
  EXPECT_THAT(bridge_.released(), ElementsAre("l1"));
}

// An unknown id still resolves, and nothing is released or unregistered.
TEST_F(LoadedRemoteConfigPluginTest, RemovingAnUnknownIdResolvesAndLeavesListenersInPlace) {
  addListener("l1");
  EXPECT_TRUE(isResolveWithNoData(
      call("removeConfigUpdateListener", {{"callbackId", "other"}}).record->only()));
  EXPECT_THAT(bridge_.released(), IsEmpty());
  EXPECT_EQ(service_.liveListenerCount(), 1u);
}

TEST_F(LoadedRemoteConfigPluginTest, RemovingWithoutAStringCallbackIdRejectsAndRemovesNothing) {
  // The id "1" is picked so that a number 1 matched as text would remove it; it must not.
  addListener("1");
  for (const JsObject& options : {JsObject{}, JsObject{{"callbackId", 1}}}) {
    EXPECT_TRUE(isReject(call("removeConfigUpdateListener", options).record->only(),
                         "callbackId must be provided."));
  }
  EXPECT_THAT(bridge_.released(), IsEmpty());
  EXPECT_EQ(service_.liveListenerCount(), 1u);
}

// Both kept calls are released and both registrations removed (the test does not fix their order).
// The call then goes to the bridge under the plugin's web name, which resolves it.
TEST_F(LoadedRemoteConfigPluginTest, RemoveAllListenersEndsEveryListenerThenHandsOnTheCall) {
  auto first = addListener("l1");
  auto second = addListener("l2");
  auto recorded = makeCall("removeAllListeners");
  plugin_->removeAllListeners(recorded.call);

  EXPECT_THAT(bridge_.released(), UnorderedElementsAre("l1", "l2"));
  EXPECT_EQ(service_.liveListenerCount(), 0u);
  EXPECT_THAT(bridge_.removeAllListenersCalls(), ElementsAre("FirebaseRemoteConfig"));
  EXPECT_TRUE(isResolveWithNoData(recorded.record->only()));
  service_.emit(RemoteConfigUpdate{{"k"}}, std::nullopt);
  EXPECT_THAT(first.record->answers(), IsEmpty());
  EXPECT_THAT(second.record->answers(), IsEmpty());

  // The tables are empty: removing an old id finds nothing, and a new listener works.
  call("removeConfigUpdateListener", {{"callbackId", "l1"}});
  // Still 2, the two from removeAll, so the removal found no stale entry in the registration
  // table.
  EXPECT_EQ(service_.removeCalls(), 2);
  auto later = addListener("l3");
  service_.emit(RemoteConfigUpdate{{"k"}}, std::nullopt);
  EXPECT_EQ(later.record->answers().size(), 1u);
}

// With nothing kept, the call is only handed to the bridge.
TEST_F(LoadedRemoteConfigPluginTest, RemoveAllListenersWithNoneOnlyHandsOnTheCall) {
  auto recorded = makeCall("removeAllListeners");
  plugin_->removeAllListeners(recorded.call);
  EXPECT_THAT(bridge_.released(), IsEmpty());
  EXPECT_THAT(bridge_.removeAllListenersCalls(), ElementsAre("FirebaseRemoteConfig"));
  EXPECT_TRUE(isResolveWithNoData(recorded.record->only()));
}

// Invoking again with the same call and id replaces the registration. The service saw 2
// registrations with 1 still live, and one emission gives one answer, not two.
TEST_F(LoadedRemoteConfigPluginTest, AReplacedRegistrationIsRemovedAtTheService) {
  auto kept = addListener("l1");
  plugin_->invoke("addConfigUpdateListener", kept.call);
  EXPECT_EQ(service_.listenerCount(), 2u);
  EXPECT_EQ(service_.liveListenerCount(), 1u);
  service_.emit(RemoteConfigUpdate{{"k"}}, std::nullopt);
  EXPECT_EQ(kept.record->answers().size(), 1u);
}

// The destructor unregisters the listener at the service but releases nothing, so the kept call is
// left unanswered.
TEST_F(LoadedRemoteConfigPluginTest, DestroyingThePluginRemovesItsRegistrations) {
  auto kept = addListener("l1");
  plugin_.reset();
  EXPECT_EQ(service_.liveListenerCount(), 0u);
  EXPECT_THAT(bridge_.released(), IsEmpty());
  service_.emit(RemoteConfigUpdate{{"k"}}, std::nullopt);
  EXPECT_THAT(kept.record->answers(), IsEmpty());
}

// With no bridge there is nowhere to log, but errors still reject. removeAllListeners still
// resolves its call and removes the registrations.
TEST_F(RemoteConfigPluginTest, WithoutABridgeErrorsStillRejectAndRemovalStillWorks) {
  RemoteConfigPlugin plugin(nullptr);
  plugin.load();
  auto kept = makeCall("addConfigUpdateListener", {}, "l1");
  plugin.invoke("addConfigUpdateListener", kept.call);
  service_.emit(std::nullopt, kError);
  EXPECT_TRUE(isReject(kept.record->only(), "Something failed."));

  auto removeAll = makeCall("removeAllListeners");
  plugin.removeAllListeners(removeAll.call);
  EXPECT_TRUE(isResolveWithNoData(removeAll.record->only()));
  EXPECT_EQ(service_.liveListenerCount(), 0u);
}

// The order of the clean-up is what this test is about: every release and every registration
// removal happens before the base operation runs.
class OrderRecordingBridge final : public platform::Bridge {
 public:
  // Only release and the base operation are recorded; every other override does nothing.
  void notifyListeners(const platform::Plugin&, std::string_view, JsObject, bool) override {}
  void releaseCall(const platform::PluginCall& call) override {
    steps.push_back("release " + call.callbackId().value_or(""));
  }
  // Records how many removals the service has seen when the base runs, then resolves as the real
  // base operation would.
  void removeAllListeners(const platform::Plugin&, const platform::PluginCallPtr& call) override {
    steps.push_back("base after " + std::to_string(service->removeCalls()) + " removals");
    call->resolve();
  }
  std::optional<JsValue> pluginSetting(const platform::Plugin&, std::string_view) const override {
    return std::nullopt;
  }
  void setNotificationHandler(std::weak_ptr<platform::NotificationHandler>) override {}
  std::optional<JsObject> coerceToJs(const platform::UserInfo&, bool) const override {
    return std::nullopt;
  }
  void log(const std::vector<std::string>&, std::string_view, std::string_view) override {}

  // Set by the test before any removal; the base operation reads it.
  const platform::testing::FakeRemoteConfig* service = nullptr;
  std::vector<std::string> steps;
};

TEST_F(RemoteConfigPluginTest, RemoveAllListenersReleasesAndRemovesBeforeTheBaseOperation) {
  OrderRecordingBridge bridge;
  bridge.service = &service_;
  RemoteConfigPlugin plugin(&bridge);
  plugin.load();
  for (const char* id : {"a", "b"}) {
    plugin.invoke("addConfigUpdateListener", makeCall("addConfigUpdateListener", {}, id).call);
  }
  auto removeAll = makeCall("removeAllListeners");
  plugin.removeAllListeners(removeAll.call);
  // Releases follow id order ("a" before "b"), and both removals come before the base operation.
  EXPECT_THAT(bridge.steps, ElementsAre("release a", "release b", "base after 2 removals"));
  EXPECT_TRUE(isResolveWithNoData(removeAll.record->only()));
}

}  // namespace
}  // namespace plugins
