/*
 * Tests the remote-config service through its own calls and through the device actions it
 * registers, with a manual clock so fetch expirations and the minimum fetch interval can be
 * stepped exactly. The fixture turns each callback-based call into a blocking one by waiting on a
 * promise that the completion sets. This matters because completions run on the service's own
 * thread. Listener tests collect what each listener heard in a locked list and call drain before
 * reading it, so queued notifications have arrived. The served-template tests connect the service
 * to a template server and device facts, so fetched values depend on conditions evaluated with
 * those facts.
 */
#include "host/services/remote_config/remote_config_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <unistd.h>

#include "host/adapters/openssl_sha256.h"
#include "host/services/common/document.h"
#include "host/services/remote_config/template_server.h"
#include "host/testing/fixed_time_zones.h"
#include "host/testing/function_random.h"
#include "host/testing/manual_clock.h"
#include "host/wire/wire.h"

namespace host::services::remote_config {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using platform::RemoteConfigFetchAndActivateStatus;
using platform::RemoteConfigFetchStatus;
using platform::RemoteConfigSource;
using platform::RemoteConfigUpdate;
using platform::ServiceError;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

// What one listener was told, in order.
struct Heard {
  // Guards events: add runs on the service's thread while all is called from the test's thread.
  std::mutex mutex;
  std::vector<std::string> events;

  // Records an error as its localized description and description joined by " | ", an update as
  // "update" followed by its keys in the order delivered, and a call with neither as "nothing".
  // The tests compare these strings.
  void add(const std::optional<RemoteConfigUpdate>& update,
           const std::optional<ServiceError>& error) {
    std::string text;
    if (error) {
      text = "error " + error->localizedDescription + " | " + error->description;
    } else if (update) {
      text = "update";
      for (const auto& key : update->updatedKeys) text += " " + key;
    } else {
      text = "nothing";
    }
    std::lock_guard lock(mutex);
    events.push_back(text);
  }
  // Returns a copy taken under the lock, so the test can inspect it while listeners may still be
  // adding.
  std::vector<std::string> all() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// A template server and the device's facts, for a service that serves from them.
struct ServerPieces {
  // Bundles the template server, the facts keeper and the hash adapter in the form serveFrom
  // takes.
  RemoteConfigService::ServerSide side() { return {templates, facts, sha256}; }
  std::shared_ptr<const Template> served() { return templates.current().tmpl; }

  // Members are built in declaration order, so history, zones, sha256 and clock exist before
  // templates is built, and factsStore, noRandom and clock exist before facts. Moving templates or
  // facts above their inputs would hand them members not yet constructed.
  MemoryTemplateHistory history;
  testing::FixedTimeZones zones;
  OpenSslSha256 sha256;
  testing::ManualClock clock{Instant{}};
  TemplateServer templates{history, zones, sha256, clock};
  MemoryDeviceFactsStore factsStore;
  // Returns a failure for every request for random bytes, so nothing these tests check can rest on
  // random values.
  testing::FunctionRandom noRandom{
      [](std::span<std::uint8_t>) -> Result<> { return fail("none"); }};
  DeviceFactsKeeper facts{factsStore, noRandom, clock};
};

class RemoteConfigServiceTest : public ::testing::Test {
 protected:
  // Converts fractional seconds to whole milliseconds for the manual clock, truncating. For
  // example, 43199 becomes 43,199,000 ms, and 0.0004 becomes 0 ms.
  void advance(double seconds) {
    clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(seconds)));
  }

  // The completion captures the promise by reference, which stays valid because get does not
  // return until the completion has set it. A failing activate is flagged here, so tests expecting
  // an activate error call service_.activate directly.
  bool activate() {
    std::promise<bool> done;
    service_.activate([&](bool changed, std::optional<ServiceError> error) {
      EXPECT_FALSE(error);
      done.set_value(changed);
    });
    return done.get_future().get();
  }
  // When error is non-null, it receives whatever error the completion reported, including none.
  RemoteConfigFetchAndActivateStatus fetchAndActivate(
      std::optional<ServiceError>* error = nullptr) {
    std::promise<RemoteConfigFetchAndActivateStatus> done;
    service_.fetchAndActivate([&](auto status, std::optional<ServiceError> e) {
      if (error != nullptr) *error = e;
      done.set_value(status);
    });
    return done.get_future().get();
  }
  // expiration is in seconds; error works as in fetchAndActivate.
  RemoteConfigFetchStatus fetch(double expiration, std::optional<ServiceError>* error = nullptr) {
    std::promise<RemoteConfigFetchStatus> done;
    service_.fetch(expiration, [&](auto status, std::optional<ServiceError> e) {
      if (error != nullptr) *error = e;
      done.set_value(status);
    });
    return done.get_future().get();
  }
  // A value with no string form shows as "<absent>", which no test value uses.
  std::string text(const std::string& key) {
    return service_.configValue(key).stringValue.value_or("<absent>");
  }
  // heard is captured by reference. Each test declares its Heard before the registration, so the
  // registration is destroyed first.
  std::unique_ptr<platform::RemoteConfigListenerRegistration> listen(Heard& heard) {
    return service_.addUpdateListener(
        [&heard](auto update, auto error) { heard.add(update, error); });
  }
  DeviceResult device(const std::string& action, JsObject args) {
    return actions_.run(action, args);
  }
  // Names of the journal entries under "remoteConfig", in the order read returns them.
  std::vector<std::string> ops() {
    std::vector<std::string> names;
    for (const auto& entry : journal_.read("remoteConfig")) names.push_back(entry.op);
    return names;
  }

  // clock_ comes first because journal_ and service_ are built with it, and service_ comes before
  // actions_, which SetUp fills from it.
  testing::ManualClock clock_{Instant{}};
  Journal journal_{clock_};
  RemoteConfigService service_{journal_, clock_};
  DeviceActions actions_;

  void SetUp() override { service_.addDeviceActions(actions_); }
};

// With nothing set, a key reads as static: empty text, false and zero.
TEST_F(RemoteConfigServiceTest, ValuesComeFromStaticThenDefaultsThenTheActivatedFetch) {
  auto value = service_.configValue("k");
  EXPECT_EQ(value.source, RemoteConfigSource::kStatic);
  EXPECT_EQ(value.stringValue, "");
  EXPECT_FALSE(value.boolValue);
  EXPECT_EQ(value.numberValue, 0);

  // "yes" counts as true for boolValue.
  service_.setDefaults({{"k", "yes"}});
  value = service_.configValue("k");
  EXPECT_EQ(value.source, RemoteConfigSource::kDefault);
  EXPECT_TRUE(value.boolValue);

  // "12.5" reads as the number 12.5 but as false, since it is not a true word.
  service_.setServerTemplate({{"k", "12.5"}});
  EXPECT_EQ(fetch(0), RemoteConfigFetchStatus::kSuccess);
  EXPECT_EQ(service_.configValue("k").source, RemoteConfigSource::kDefault);  // not active yet
  EXPECT_TRUE(activate());
  value = service_.configValue("k");
  EXPECT_EQ(value.source, RemoteConfigSource::kRemote);
  EXPECT_EQ(value.stringValue, "12.5");
  EXPECT_EQ(value.numberValue, 12.5);
  EXPECT_FALSE(value.boolValue);
}

// The expiration is compared with the age of the last fetched data on the manual clock.
TEST_F(RemoteConfigServiceTest, FetchReusesDataYoungerThanTheExpirationDuration) {
  service_.setServerTemplate({{"k", "1"}});
  fetch(100);
  service_.setServerTemplate({{"k", "2"}});
  // 99 s old with a 100 s expiration: the earlier data still serves, so "2" is never fetched.
  advance(99);
  fetch(100);  // reused: the server is not asked
  activate();
  EXPECT_EQ(text("k"), "1");

  // Now the data is exactly 100 s old, and the fetch reaches the server, so reuse needs an age
  // below the duration.
  advance(1);
  fetch(100);
  activate();
  EXPECT_EQ(text("k"), "2");

  service_.setServerTemplate({{"k", "3"}});
  fetch(0);  // zero never reuses
  activate();
  EXPECT_EQ(text("k"), "3");
}

// activate reports true only when the active values differ from before. Fetching identical data
// leaves nothing to change.
TEST_F(RemoteConfigServiceTest, ActivateReportsWhetherTheActiveValuesChanged) {
  EXPECT_FALSE(activate());  // nothing fetched
  service_.setServerTemplate({{"k", "1"}});
  fetch(0);
  EXPECT_TRUE(activate());
  EXPECT_FALSE(activate());
  fetch(0);  // the same data again
  EXPECT_FALSE(activate());
}

// The default minimum fetch interval is 43200 s, as the state dump in a later test shows.
TEST_F(RemoteConfigServiceTest, FetchAndActivateHonoursTheMinimumFetchInterval) {
  service_.setServerTemplate({{"k", "1"}});
  EXPECT_EQ(fetchAndActivate(), RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote);
  EXPECT_EQ(text("k"), "1");

  service_.setServerTemplate({{"k", "2"}});
  // 43199 s is one second short of the interval, so fetchAndActivate keeps the pre-fetched "1".
  advance(43199);
  EXPECT_EQ(fetchAndActivate(), RemoteConfigFetchAndActivateStatus::kSuccessUsingPreFetchedData);
  EXPECT_EQ(text("k"), "1");

  // Settings are {fetchTimeout, minimumFetchInterval}. An interval of 0 makes the next call fetch
  // at once.
  service_.setSettings({60, 0});
  EXPECT_EQ(fetchAndActivate(), RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote);
  EXPECT_EQ(text("k"), "2");
}

// The completion's thread id must differ from the caller's.
TEST_F(RemoteConfigServiceTest, CompletionsRunOnTheServiceThread) {
  std::promise<std::thread::id> ran;
  service_.activate([&](bool, auto) { ran.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

// Each call, including a configValue read, adds one journal entry in call order.
TEST_F(RemoteConfigServiceTest, EveryOperationIsJournaledWithItsArguments) {
  service_.setSettings({30, 10});
  service_.configValue("k");
  fetch(5);
  activate();
  fetchAndActivate();
  auto registration = service_.addUpdateListener([](auto, auto) {});
  registration->remove();
  // remove on the registration is journaled as its own op.
  EXPECT_THAT(ops(), ElementsAre("setSettings", "configValue", "fetch", "activate",
                                 "fetchAndActivate", "addUpdateListener", "removeUpdateListener"));
  auto entries = journal_.read("remoteConfig");
  EXPECT_EQ(entries[0].args, (JsObject{{"fetchTimeout", 30}, {"minimumFetchInterval", 10}}));
  EXPECT_EQ(entries[1].args, (JsObject{{"key", "k"}}));
  EXPECT_EQ(entries[2].args, (JsObject{{"expirationDuration", 5}}));
  // activate takes no arguments, so its entry's args are empty.
  EXPECT_THAT(entries[3].args, IsEmpty());
}

// failNext queues one failure per call. Failures for the same op are used up in the order they
// were queued.
TEST_F(RemoteConfigServiceTest, FailNextFailsTheNextOperationsOnceEach) {
  ASSERT_TRUE(
      device("remoteConfig.failNext", {{"op", "fetch"}, {"description", "offline"}}).has_value());
  ASSERT_TRUE(device("remoteConfig.failNext",
                     {{"op", "fetch"}, {"description", "again"}, {"detail", "full"}})
                  .has_value());
  ASSERT_TRUE(device("remoteConfig.failNext", {{"op", "fetchAndActivate"}, {"status", "error"}})
                  .has_value());
  ASSERT_TRUE(
      device("remoteConfig.failNext", {{"op", "activate"}, {"description", "no"}}).has_value());

  std::optional<ServiceError> error;
  // Without detail, the description contains the given text and the localized description equals
  // it.
  EXPECT_EQ(fetch(0, &error), RemoteConfigFetchStatus::kFailure);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription, "offline");
  EXPECT_THAT(error->description, HasSubstr("offline"));
  // With detail, the description is the detail itself.
  EXPECT_EQ(fetch(0, &error), RemoteConfigFetchStatus::kFailure);
  EXPECT_EQ(error->description, "full");
  // Both queued fetch failures are used up, so the third fetch succeeds.
  EXPECT_EQ(fetch(0, &error), RemoteConfigFetchStatus::kSuccess);
  EXPECT_FALSE(error);

  // A status-only failure yields kError with no error object.
  EXPECT_EQ(fetchAndActivate(&error), RemoteConfigFetchAndActivateStatus::kError);
  EXPECT_FALSE(error);

  // Called directly because the fixture's activate expects no error.
  std::promise<std::optional<ServiceError>> activated;
  service_.activate([&](bool, auto e) { activated.set_value(e); });
  auto activateError = activated.get_future().get();
  ASSERT_TRUE(activateError);
  EXPECT_EQ(activateError->localizedDescription, "no");
}

// Removing twice has no further effect, and a removed listener hears nothing.
TEST_F(RemoteConfigServiceTest, PushUpdateAndListenerErrorReachEveryLiveListener) {
  Heard kept;
  Heard removed;
  auto keptRegistration = listen(kept);
  auto removedRegistration = listen(removed);
  removedRegistration->remove();
  removedRegistration->remove();

  ASSERT_TRUE(
      device("remoteConfig.pushUpdate", {{"updatedKeys", JsArray{"b", "a", "b"}}}).has_value());
  ASSERT_TRUE(device("remoteConfig.listenerError", {{"description", "lost"}}).has_value());
  ASSERT_TRUE(
      device("remoteConfig.listenerError", {{"description", "lost"}, {"detail", "full text"}})
          .has_value());
  ASSERT_TRUE(device("remoteConfig.pushUpdate", {{"updatedKeys", JsArray{}}}).has_value());
  // Deliveries are queued on the service thread; drain lets them all run before the events are
  // read.
  service_.drain();
  auto events = kept.all();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0], "update b a");
  // Without detail, only the prefix up to the description separator is fixed.
  EXPECT_THAT(events[1], HasSubstr("error lost | "));
  EXPECT_EQ(events[2], "error lost | full text");
  // An empty key list still reaches listeners as an update.
  EXPECT_EQ(events[3], "update");
  EXPECT_THAT(removed.all(), IsEmpty());
}

// The listener blocks on go after signalling entered, so remove is called while a delivery is in
// progress.
TEST_F(RemoteConfigServiceTest, RemoveWaitsForACallInProgressAndAListenerMayRemoveItself) {
  std::promise<void> entered;
  std::promise<void> go;
  std::atomic<bool> finished{false};
  auto registration = service_.addUpdateListener([&](auto, auto) {
    entered.set_value();
    go.get_future().wait();
    finished = true;
  });
  service_.pushUpdate({"k"});
  entered.get_future().wait();
  std::atomic<bool> finishedWhenRemoved{false};
  std::thread remover([&] {
    registration->remove();
    // Reads finished as soon as remove returns. True means remove waited for the callback to end.
    finishedWhenRemoved = finished.load();
  });
  go.set_value();
  remover.join();
  EXPECT_TRUE(finishedWhenRemoved);

  Heard heard;
  std::unique_ptr<platform::RemoteConfigListenerRegistration> self;
  // self is assigned before any push, so the callback always finds it set. Removing from inside
  // the callback must return without waiting on that same call.
  self = service_.addUpdateListener([&](auto update, auto error) {
    heard.add(update, error);
    self->remove();
  });
  service_.pushUpdate({"a"});
  service_.pushUpdate({"b"});
  service_.drain();
  // The second push finds the listener gone.
  EXPECT_THAT(heard.all(), ElementsAre("update a"));
}

// The registration is destroyed after the service it came from.
TEST(RemoteConfigServiceLifetimeTest, ARegistrationMayOutliveTheService) {
  testing::ManualClock clock;
  Journal journal(clock);
  std::unique_ptr<platform::RemoteConfigListenerRegistration> registration;
  {
    RemoteConfigService service(journal, clock);
    registration = service.addUpdateListener([](auto, auto) {});
  }
  // Removing after the service is gone journals nothing, so the last entry stays the add.
  registration->remove();
  EXPECT_EQ(journal.read().back().op, "addUpdateListener");
}

TEST_F(RemoteConfigServiceTest, DeviceActionsRejectArgumentsOfTheWrongShape) {
  const std::vector<std::tuple<std::string, JsObject, std::string>> cases = {
      {"remoteConfig.setDefaults", {}, "values must be an object of strings"},
      {"remoteConfig.setDefaults", {{"values", JsObject{{"a", 1}}}}, "\"a\" must be a string"},
      {"remoteConfig.setServerTemplate", {}, "template must be an object"},
      {"remoteConfig.publish", {{"template", "x"}}, "template must be an object"},
      {"remoteConfig.pushUpdate", {}, "updatedKeys must be an array of strings"},
      {"remoteConfig.pushUpdate",
       {{"updatedKeys", JsArray{"a", 1}}},
       "updatedKeys[1] must be a string"},
      {"remoteConfig.listenerError", {}, "description must be a string"},
      {"remoteConfig.listenerError", {{"description", 3}}, "description must be a string"},
      {"remoteConfig.failNext", {{"op", "configValue"}, {"description", "x"}}, "op must be"},
      {"remoteConfig.failNext", {{"op", "fetch"}}, "description must be given"},
      {"remoteConfig.failNext",
       {{"op", "fetch"}, {"status", "error"}},
       "only for fetchAndActivate"},
      {"remoteConfig.failNext", {{"op", "fetchAndActivate"}, {"status", "ok"}}, "status can only"},
      {"remoteConfig.failNext",
       {{"op", "activate"}, {"description", "x"}, {"detail", true}},
       "detail must be a string"},
  };
  // Each malformed call must fail with a message containing the expected text.
  for (const auto& [action, args, message] : cases) {
    auto result = device(action, args);
    EXPECT_FALSE(result.has_value()) << action;
    EXPECT_THAT(result.error().message, HasSubstr(message)) << action;
  }
  // Nothing of that reached the service.
  EXPECT_EQ(fetch(0), RemoteConfigFetchStatus::kSuccess);
  JsObject state = service_.state();
  // lastFetchTime is a string from the wall clock, so it is blanked before comparing.
  ASSERT_TRUE(state.find("lastFetchTime")->isString());
  state.set("lastFetchTime", JsValue());  // the wall clock's
  // The defaults here show fetchTimeout 60 and minimumFetchInterval 43200, with no listeners left.
  EXPECT_EQ(state,
            (JsObject{{"defaults", JsObject{}},
                      {"serverTemplate", JsObject{}},
                      {"fetched", JsObject{}},
                      {"active", JsObject{}},
                      {"fetchedVersion", JsValue()},
                      {"activeVersion", JsValue()},
                      {"lastFetchStatus", "success"},
                      {"lastFetchTime", JsValue()},
                      {"settings", JsObject{{"fetchTimeout", 60}, {"minimumFetchInterval", 43200}}},
                      {"listeners", 0}}));
}

// A fetch from the template server: conditions evaluated with the device's facts.
class ServedTemplateTest : public RemoteConfigServiceTest {
 protected:
  // The base SetUp registers the device actions before the service is pointed at the template
  // server.
  void SetUp() override {
    RemoteConfigServiceTest::SetUp();
    service_.serveFrom(pieces_.side());
  }
  void TearDown() override { service_.drain(); }
  // A failed ASSERT here returns only from this helper; the test body carries on.
  void publish(std::string_view text) {
    auto document = services::decodeDocument(text);
    ASSERT_TRUE(document);
    // As a test sets a template up: the app is not told.
    auto published = templates_.publish(*document, "*", false, {UpdateOrigin::kConsole, "", false});
    ASSERT_TRUE(published) << published.error().message;
  }

  // Made after the service and gone before it: TearDown lets the service's worker finish first.
  ServerPieces pieces_;
  // References into pieces_, which is built before them in declaration order.
  TemplateServer& templates_ = pieces_.templates;
  DeviceFactsKeeper& facts_ = pieces_.facts;
};

// Conditions are tried in the template's list order. The device starts out matching "ios", so
// "apple" wins while it holds even though "german" is listed first under conditionalValues.
TEST_F(ServedTemplateTest, ServesTheValueOfTheFirstConditionThatHoldsForTheDevice) {
  publish(R"({"conditions": [{"name": "ios", "expression": "device.os == 'ios'"},
                             {"name": "german", "expression": "device.language in ['de']"}],
              "parameters": {"banner": {"defaultValue": {"value": "plain"},
                                        "conditionalValues": {"german": {"value": "hallo"},
                                                              "ios": {"value": "apple"}}},
                             "kept": {"defaultValue": {"useInAppDefault": true}}}})");
  // What the server serves this device, before any fetch.
  EXPECT_EQ(*service_.state().find("serverTemplate"), JsValue(JsObject{{"banner", "apple"}}));
  EXPECT_EQ(fetchAndActivate(), RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote);
  EXPECT_EQ(text("banner"), "apple");
  // A parameter that defers to the in-app default is not served, and with no defaults set it reads
  // as static.
  EXPECT_EQ(service_.configValue("kept").source, RemoteConfigSource::kStatic);

  // Changing facts affects only the next fetch, so fetch and activate follow.
  ASSERT_TRUE(facts_.apply(*services::decodeDocument(R"({"platform": "android"})")));
  EXPECT_EQ(fetch(0), RemoteConfigFetchStatus::kSuccess);
  EXPECT_TRUE(activate());
  EXPECT_EQ(text("banner"), "plain");

  // "de-AT" satisfies "in ['de']" once the platform no longer matches "ios".
  ASSERT_TRUE(facts_.apply(*services::decodeDocument(R"({"language": "de-AT"})")));
  EXPECT_EQ(fetch(0), RemoteConfigFetchStatus::kSuccess);
  EXPECT_TRUE(activate());
  EXPECT_EQ(text("banner"), "hallo");

  // Each fetch journals what it served and why.
  const auto resolved = journal_.read("remoteConfig");
  // Searches from the end for the newest fetchResolved entry, which holds each condition's outcome
  // and the condition that chose each parameter.
  const auto last = std::find_if(resolved.rbegin(), resolved.rend(),
                                 [](const JournalEntry& e) { return e.op == "fetchResolved"; });
  ASSERT_NE(last, resolved.rend());
  EXPECT_EQ(wire::encode(*last->args.find("conditions")), R"({"ios":false,"german":true})");
  EXPECT_EQ(*last->args.find("parameters")
                 ->asObject()
                 ->find("banner")
                 ->asObject()
                 ->find("condition")
                 ->asString(),
            "german");
}

// Unlike the fixture's publish helper, this publish reaches listeners without any fetch.
TEST_F(ServedTemplateTest, APublishOnTheServerReachesTheListenersAtOnce) {
  Heard heard;
  auto registration = listen(heard);
  auto document =
      services::decodeDocument(R"({"parameters": {"a": {"defaultValue": {"value": "1"}}}})");
  ASSERT_TRUE(templates_.publish(*document, "*", false, {}));
  service_.drain();
  EXPECT_THAT(heard.all(), ElementsAre("update a"));
  // The published data is already fetched, so activate alone changes the active values.
  EXPECT_TRUE(activate());
  EXPECT_EQ(text("a"), "1");
}

// Listeners hear every key whose value or source would differ from the active ones.
TEST_F(ServedTemplateTest, PublishTellsEveryListenerTheKeysThatDifferFromTheActiveOnes) {
  service_.setDefaults({{"from_default", "1"}});
  publish(R"({"parameters": {"same": {"defaultValue": {"value": "s"}},
                              "changed": {"defaultValue": {"value": "a"}},
                              "removed": {"defaultValue": {"value": "r"}}}})");
  fetch(0);
  activate();

  Heard first;
  Heard second;
  auto r1 = listen(first);
  auto r2 = listen(second);
  // "from_default" keeps its text but changes its source from default to remote.
  auto result =
      device("remoteConfig.publish",
             {{"template",
               JsObject{{"parameters",
                         JsObject{
                             {"same", JsObject{{"defaultValue", JsObject{{"value", "s"}}}}},
                             {"changed", JsObject{{"defaultValue", JsObject{{"value", "b"}}}}},
                             {"from_default", JsObject{{"defaultValue", JsObject{{"value", "1"}}}}},
                         }}}}});
  ASSERT_TRUE(result.has_value()) << result.error().message;
  // Removed keys are included, and the version counts publishes, giving "2" for the second.
  EXPECT_EQ(*result.value()->find("updatedKeys"),
            JsValue(JsArray{"changed", "from_default", "removed"}));
  EXPECT_EQ(*result.value()->find("version"), JsValue("2"));
  service_.drain();
  EXPECT_THAT(first.all(), ElementsAre("update changed from_default removed"));
  EXPECT_THAT(second.all(), ElementsAre("update changed from_default removed"));

  // The published data is fetched already: activating applies it without asking the server.
  activate();
  EXPECT_EQ(text("changed"), "b");
  // The removed key has no default, so it falls back to static.
  EXPECT_EQ(service_.configValue("removed").source, RemoteConfigSource::kStatic);
}

// The bad template gives a number where a string is required.
TEST_F(ServedTemplateTest, ATemplateOutOfFormatLeavesThePreviousOneInForce) {
  const JsObject good{
      {"parameters", JsObject{{"k", JsObject{{"defaultValue", JsObject{{"value", "1"}}}}}}}};
  const JsObject bad{
      {"parameters", JsObject{{"k", JsObject{{"defaultValue", JsObject{{"value", 2}}}}}}}};
  ASSERT_TRUE(device("remoteConfig.setServerTemplate", {{"template", good}}).has_value());
  Heard heard;
  auto registration = listen(heard);
  for (const char* action : {"remoteConfig.setServerTemplate", "remoteConfig.publish"}) {
    auto result = device(action, {{"template", bad}});
    EXPECT_FALSE(result.has_value());
    // The error names the path to the bad field.
    EXPECT_EQ(result.error().message, R"(parameters["k"].defaultValue.value: must be a string)");
  }
  fetch(0);
  activate();
  // The good template is still what gets fetched.
  EXPECT_EQ(text("k"), "1");
  service_.drain();
  // A rejected template notifies no listener.
  EXPECT_THAT(heard.all(), IsEmpty());
}

}  // namespace
}  // namespace host::services::remote_config
