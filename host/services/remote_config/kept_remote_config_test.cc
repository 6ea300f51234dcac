// What the remote-config side of the phone keeps in the state file: the device's configuration,
// the server's versions and the device's facts, each taken up by the next launch, and what a
// reinstall forgets of them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/adapters/openssl_sha256.h"
#include "host/services/common/document.h"
#include "host/services/remote_config/kept_device_facts.h"
#include "host/services/remote_config/kept_template_history.h"
#include "host/services/remote_config/remote_config_files.h"
#include "host/services/remote_config/remote_config_services.h"
#include "host/store/kept_check.h"
#include "host/testing/fixed_time_zones.h"
#include "host/testing/manual_clock.h"
#include "host/testing/scratch_folder.h"

namespace host::services::remote_config {
namespace {

using platform::JsObject;
using platform::JsValue;
using platform::RemoteConfigFetchAndActivateStatus;
using ::testing::HasSubstr;

// A failed decode records a test failure naming the text and returns an empty JsValue, so the test
// goes on to its own checks.
JsValue document(std::string_view text) {
  auto decoded = decodeDocument(text);
  EXPECT_TRUE(decoded) << text;
  return decoded ? *decoded : JsValue();
}

// One launch of the remote-config side over the state file.
struct Launch {
  // The services are built over the store first and then take up what it keeps through keepIn.
  explicit Launch(Store& store) : services(journal, zones, sha256, clock, random, &store) {
    services.keepIn(store);
  }

  // Blocks on the promise until the service calls back; the error is dropped and only the status
  // is returned.
  RemoteConfigFetchAndActivateStatus fetchAndActivate() {
    std::promise<RemoteConfigFetchAndActivateStatus> done;
    services.service.fetchAndActivate(
        [&](auto status, std::optional<platform::ServiceError>) { done.set_value(status); });
    return done.get_future().get();
  }
  platform::RemoteConfigFetchStatus fetch(double expiration) {
    std::promise<platform::RemoteConfigFetchStatus> done;
    services.service.fetch(expiration, [&](auto status, std::optional<platform::ServiceError>) {
      done.set_value(status);
    });
    return done.get_future().get();
  }
  // The number of the template the server currently serves.
  std::int64_t version() const { return services.templates.current().tmpl->version.number; }
  std::vector<std::int64_t> listed() const {
    std::vector<std::int64_t> numbers;
    for (const Version& version : *listVersions()) numbers.push_back(version.number);
    return numbers;
  }
  // Reads each entry of the "versions" array through readVersion, newest first as the server lists
  // them.
  RestResult<std::vector<Version>> listVersions() const {
    auto listed = services.templates.listVersions({});
    if (!listed) return listed.error();
    std::vector<Version> versions;
    for (const JsValue& v : *listed->find("versions")->asArray())
      versions.push_back(*readVersion(v));
    return versions;
  }
  // listeners is nulled so that the states of two launches can be compared whatever listeners each
  // holds.
  JsObject state() {
    JsObject state = services.service.state();
    state.set("listeners", JsValue());
    return state;
  }

  // Every launch starts at the same time: no time passes between them.
  host::testing::ManualClock clock;
  OpenSslRandom random;
  Journal journal{clock};
  host::testing::FixedTimeZones zones;
  OpenSslSha256 sha256;
  // Declared last because its constructor takes references to the members above, and members are
  // built in declaration order.
  RemoteConfigServices services;
};

class KeptRemoteConfigTest : public ::testing::Test {
 protected:
  // The file is opened lazily, so the first call after close() reopens the same file as a new
  // start of the program would.
  Store& store() {
    if (!store_) {
      auto opened = Store::open({file_});
      EXPECT_TRUE(opened) << opened.error().message;
      store_ = std::move(*opened);
    }
    return *store_;
  }
  // Closes the file, as the end of the program does.
  void close() { store_.reset(); }
  // A console publish; each one adds a version, so the first is 1 and the second is 2.
  void publish(Launch& launch, std::string_view tmpl) {
    auto served = launch.services.service.serveTemplate(document(tmpl), UpdateOrigin::kConsole);
    ASSERT_TRUE(served) << served.error().message;
  }

  // Declared before file_, which is initialized from it.
  host::testing::ScratchFolder folder_;
  const std::string file_ = folder_.file("state.db");
  std::unique_ptr<Store> store_;
};

constexpr std::string_view kWelcome =
    R"({"parameters": {"welcome": {"defaultValue": {"value": "hi"}}}})";
constexpr std::string_view kBanner =
    R"({"parameters": {"banner": {"defaultValue": {"value": "on"}}}})";

// Version 1 is published and activated, then version 2 is published and only fetched, so a restart
// must bring back both the active and the fetched configuration.
TEST_F(KeptRemoteConfigTest, TheDeviceConfigurationIsTakenUpByTheNextLaunch) {
  JsObject before;
  {
    Launch first(store());
    first.services.service.setDefaults({{"welcome", "default"}, {"other", "x"}});
    first.services.service.setSettings({30, 600});
    publish(first, kWelcome);
    ASSERT_EQ(first.fetchAndActivate(),
              RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote);
    publish(first, kBanner);  // fetched, not activated
    // An expiration of 0 lets this fetch reach the server right after the first, which fetches
    // version 2 without activating it.
    ASSERT_EQ(first.fetch(0), platform::RemoteConfigFetchStatus::kSuccess);
    before = first.state();
  }
  // Closing and reopening makes the second launch read only what the file holds.
  close();
  Launch again(store());
  // The whole state, apart from listeners, must come back equal.
  EXPECT_EQ(again.state(), before);
  EXPECT_EQ(*before.find("fetchedVersion"), JsValue("2"));
  EXPECT_EQ(*before.find("activeVersion"), JsValue("1"));
  EXPECT_EQ(again.services.service.configValue("welcome").stringValue, "hi");
  EXPECT_EQ(again.services.service.configValue("other").source,
            platform::RemoteConfigSource::kDefault);
  // The minimum fetch interval runs from the last fetch of the earlier launch.
  EXPECT_EQ(again.fetchAndActivate(),
            RemoteConfigFetchAndActivateStatus::kSuccessUsingPreFetchedData);
  // Only after this activation does the pre-fetched version 2 give banner its value.
  EXPECT_EQ(again.services.service.configValue("banner").stringValue, "on");
}

// A failed fetch is kept as the last status, and a reinstall clears the device's configuration but
// not the server's versions.
TEST_F(KeptRemoteConfigTest, AFailedFetchIsTheLastFetchStatusAndAReinstallForgetsTheDevicesPart) {
  {
    Launch first(store());
    first.services.service.setDefaults({{"welcome", "default"}});
    publish(first, kWelcome);
    ASSERT_EQ(first.fetchAndActivate(),
              RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote);
    // Only the next fetch fails, so the first fetchAndActivate above already succeeded and set a
    // last fetch time.
    first.services.service.failNext(RemoteConfigService::Operation::kFetch,
                                    {platform::ServiceError{"down", "down"}});
    ASSERT_EQ(first.fetch(0), platform::RemoteConfigFetchStatus::kFailure);
  }
  {
    Launch again(store());
    EXPECT_EQ(*again.state().find("lastFetchStatus"), JsValue("failure"));
    EXPECT_TRUE(again.state().find("lastFetchTime")->isString()) << "the time of the last success";
  }
  // The app is deleted: the device forgets its configuration; the server keeps its versions.
  ASSERT_TRUE(store().forget(Keeper::device));
  Launch fresh(store());
  const JsObject state = fresh.state();
  EXPECT_EQ(*state.find("defaults"), JsValue(JsObject{}));
  EXPECT_EQ(*state.find("active"), JsValue(JsObject{}));
  EXPECT_TRUE(state.find("fetched")->isNull());
  EXPECT_EQ(*state.find("lastFetchStatus"), JsValue("noFetchYet"));
  // The server's version 1 is still served, since forget(Keeper::device) leaves its versions in
  // the file.
  EXPECT_EQ(fresh.version(), 1);
}

// Two publishes are followed by a restart, and numbering, listing, rollback and get must carry on
// from the file.
TEST_F(KeptRemoteConfigTest, TheServersVersionsGoOnAfterARestart) {
  {
    Launch first(store());
    publish(first, kWelcome);
    publish(first, kBanner);
  }
  close();
  Launch again(store());
  EXPECT_EQ(again.version(), 2);
  // Listed newest first.
  EXPECT_EQ(again.listed(), (std::vector<std::int64_t>{2, 1}));
  auto rolledBack = again.services.templates.rollback(1, {});
  ASSERT_TRUE(rolledBack) << rolledBack.error().message;
  // A rollback publishes a new version, here 3, carrying version 1's parameters; it does not
  // renumber.
  EXPECT_EQ(rolledBack->tmpl->version.number, 3);
  EXPECT_EQ(rolledBack->tmpl->parameters.at(0).key, "welcome");
  auto old = again.services.templates.get(2);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->tmpl->parameters.at(0).key, "banner");
}

// Versions 1 to kKeptVersions+2 are added and pruned to kKeptVersions. None has an update time, so
// only the count decides, and versions 1 and 2 must leave.
TEST_F(KeptRemoteConfigTest, TheNewestVersionsAreKeptAndTheRestLeaveTheFile) {
  {
    KeptTemplateHistory history(store());
    for (std::int64_t n = 1; n <= static_cast<std::int64_t>(kKeptVersions) + 2; ++n) {
      Version version;
      version.number = n;
      history.add(version, "{}");
    }
    // Instant{} as the oldest time is paired with versions that carry no update time, so no
    // version is forgotten for its age.
    history.prune(kKeptVersions, Instant{});
  }
  close();
  KeptTemplateHistory history(store());
  const std::vector<Version> versions = history.versions();
  ASSERT_EQ(versions.size(), kKeptVersions);
  EXPECT_EQ(versions.front().number, static_cast<std::int64_t>(kKeptVersions) + 2);
  EXPECT_EQ(versions.back().number, 3);
  EXPECT_FALSE(history.document(2));
  EXPECT_EQ(history.document(3), "{}");
  // The rows are counted straight from SQLite to show that pruning removed them from the file, not
  // just from memory.
  std::int64_t rows = 0;
  ASSERT_TRUE(store().reading([&](sql::Connection& db) -> Result<> {
    auto count = db.queryInteger("SELECT count(*) FROM template_versions");
    if (!count) return count.error();
    rows = *count;
    return {};
  }));
  EXPECT_EQ(rows, static_cast<std::int64_t>(kKeptVersions));
}

// The start-up template is published once: a restart with the same file adds no version, a
// changed file does; the start-up defaults replace the kept ones.
TEST_F(KeptRemoteConfigTest, TheStartUpFilesReplaceWhatIsKeptWithoutANewVersionForTheSame) {
  const std::string tmpl = folder_.file("template.json");
  const std::string defaults = folder_.file("defaults.json");
  std::ofstream(tmpl) << kWelcome;
  std::ofstream(defaults) << R"({"a": "from the file"})";
  // Each call is a new launch that reads both files into the service; the unique_ptr ends the
  // launch at the end of its scope.
  const auto start = [&] {
    auto launch = std::make_unique<Launch>(store());
    Result<> loaded = loadRemoteConfigFiles(launch->services.service, {defaults, tmpl});
    EXPECT_TRUE(loaded) << loaded.error().message;
    return launch;
  };
  {
    auto first = start();
    EXPECT_EQ(first->version(), 1);
    // This later change is replaced by the file's defaults on the next start.
    first->services.service.setDefaults({{"a", "set later"}});
  }
  {
    auto second = start();
    EXPECT_EQ(second->version(), 1);
    // The unchanged template is not published again, so only version 1 is listed.
    EXPECT_EQ(second->listed(), std::vector<std::int64_t>{1});
    EXPECT_EQ(second->services.service.configValue("a").stringValue, "from the file");
  }
  // std::ofstream truncates by default, so the file now holds only kBanner.
  std::ofstream(tmpl) << kBanner;
  // The changed template publishes version 2; the temporary launch ends with this statement.
  EXPECT_EQ(start()->version(), 2);
}

// The phone's facts must survive a reinstall, while the install's facts are made anew or emptied.
TEST_F(KeptRemoteConfigTest, AReinstallForgetsTheInstallsFactsAndKeepsThePhones) {
  DeviceFacts before;
  {
    Launch first(store());
    first.journal.append("analytics", "setUserProperty", {{"name", "tier"}, {"value", "gold"}});
    // Sets phone facts (country, language, audiences, appVersion) together with an install fact
    // (customSignals) in one change.
    auto set = first.services.facts.apply(document(
        R"({"country": "DE", "language": "de-DE", "audiences": ["beta"], "appVersion": "2.0",
            "customSignals": {"flag": "on"}})"));
    ASSERT_TRUE(set) << set.error().message;
    before = first.services.facts.facts();
  }
  close();
  // A fresh launch over the reopened file must read equal facts.
  EXPECT_EQ(Launch(store()).services.facts.facts(), before);

  ASSERT_TRUE(store().forget(Keeper::device));
  Launch fresh(store());
  const DeviceFacts after = fresh.services.facts.facts();
  EXPECT_EQ(after.country, "DE");
  EXPECT_EQ(after.language, "de-DE");
  EXPECT_EQ(after.appVersion, "2.0");
  EXPECT_EQ(after.audiences, before.audiences);
  // After forget, an installation id is still present but differs from the old one, and firstOpen
  // is set again.
  ASSERT_TRUE(after.installationId);
  EXPECT_NE(after.installationId, before.installationId);
  EXPECT_TRUE(after.firstOpen);
  EXPECT_TRUE(after.userProperties.empty());
  EXPECT_TRUE(after.customSignals.empty());

  // A launch that finds the facts already forgotten in memory reloads them too.
  Launch running(store());
  ASSERT_TRUE(store().forget(Keeper::device));
  running.services.keepIn(store());
  EXPECT_NE(running.services.facts.facts().installationId, after.installationId);
  EXPECT_EQ(running.services.facts.facts().country, "DE");
}

// A kept value of another kind than the program writes makes the file damaged at its check.
TEST_F(KeptRemoteConfigTest, AKeptValueOfAnotherKindIsNamedAsDamage) {
  {
    Launch first(store());
    publish(first, kWelcome);
    ASSERT_EQ(first.fetchAndActivate(),
              RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote);
    ASSERT_TRUE(first.services.facts.apply(document(R"({"country": "DE"})")));
  }
  // Runs the key rules and then the template check, returning the first error message or "sound"
  // when both pass.
  const auto check = [this]() -> std::string {
    std::vector<KeptScopeRule> rules = RemoteConfigServices::keptRules();
    if (Result<> kept = checkKept(store(), rules); !kept) return kept.error().message;
    if (Result<> versions = RemoteConfigServices::checkKeptVersions(store()); !versions) {
      return versions.error().message;
    }
    return "sound";
  };
  ASSERT_EQ(check(), "sound");
  const struct {
    const char* sql;
    const char* says;
  } cases[] = {
      {"UPDATE kept SET value = '{\"values\": [1]}' WHERE scope = 'remoteConfig' AND key = "
       "'active'",
       "the kept remoteConfig/active must be a configuration"},
      {"UPDATE kept SET value = '\"sometimes\"' WHERE key = 'lastFetchStatus'",
       "the kept remoteConfig/lastFetchStatus must be a fetch status"},
      {"UPDATE kept SET value = '7' WHERE scope = 'device.facts' AND key = 'country'",
       "the kept device.facts/country must be a string, not a number"},
      {"UPDATE kept SET value = '\"yesterday\"' WHERE key = 'firstOpenTime'",
       "the kept remoteConfig.facts/firstOpenTime must be an RFC 3339 time or null"},
      {"UPDATE template_versions SET version = '{\"versionNumber\": \"9\"}'",
       "the kept template version 1 has the record of version 9"},
      {"UPDATE template_versions SET version = 'not json'",
       "the kept template version 1 has a record that is not JSON"},
      {"UPDATE template_versions SET template = '[]'",
       "the kept template version 1 has a template that is not a JSON object"},
  };
  // The sound copy is taken after close() so it holds the complete file; each case starts again
  // from it and damages one thing.
  const std::string sound = folder_.file("sound.db");
  close();
  std::filesystem::copy_file(file_, sound);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    close();
    std::filesystem::copy_file(sound, file_, std::filesystem::copy_options::overwrite_existing);
    {
      // Damages the file through a direct SQLite connection, outside the Store, which is closed at
      // this point.
      auto db = sql::Connection::open(file_);
      ASSERT_TRUE(db);
      ASSERT_TRUE((*db)->execute(c.sql));
      // Guards against an UPDATE that matches no row, which would leave the file sound and let the
      // case pass without testing anything.
      ASSERT_GT(*(*db)->queryInteger("SELECT changes()"), 0) << "nothing to damage";
    }
    // The message must name the file as damaged and say what the damaged value should have been.
    EXPECT_THAT(check(), HasSubstr(file_ + " is damaged: " + c.says));
  }
}

}  // namespace
}  // namespace host::services::remote_config
