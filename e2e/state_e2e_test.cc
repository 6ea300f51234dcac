// The device over time: what one launch of the program keeps is there in the next, a kill loses
// no answered change, and a state file that cannot be used stops the program.
#include <signal.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/app_process.h"
#include "e2e/loopback_connection.h"
#include "host/store/sqlite.h"
#include "host/testing/scratch_folder.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// folder_ is declared before file_, so it exists when file_'s initialiser asks it for a path; each
// test gets its own folder, and all launches within one test share one state file.
class StateTest : public ::testing::Test {
 protected:
  // Each call builds fresh options naming file_ as APP_HOST_STATE.
  AppProcessOptions options() const { return {.env = {{"APP_HOST_STATE", file_}}}; }

  host::testing::ScratchFolder folder_;
  const std::string file_ = folder_.file("state.db");
};

// A missing answer becomes the text "no answer", so comparisons fail with a readable value instead
// of dereferencing nothing; an answer without "data" is compared whole.
json::value data(const std::optional<json::object>& answer) {
  if (!answer) return "no answer";
  const json::value* data = answer->if_contains("data");
  return data != nullptr ? *data : json::value(*answer);
}

// Each kept item is set in one launch and read back, unchanged, in the next.
TEST_F(StateTest, EachKeptItemIsThereInTheNextLaunch) {
  using Read = std::function<json::value(AppProcess&)>;
  // Each analytics read returns one key of analytics.state; at() throws if the key is missing.
  const auto analytics = [](const char* key) -> Read {
    return [key](AppProcess& app) { return data(app.device("analytics.state")).at(key); };
  };
  const auto messaging = [](const char* key) -> Read {
    // Polls up to 100 times with 10 ms sleeps, about one second, for a value that is set after
    // launch; a still-null value is returned as null.
    return [key](AppProcess& app) {
      // The APNs token arrives shortly after launch.
      for (int i = 0; i < 100; ++i) {
        json::value value = data(app.device("messaging.state")).at(key);
        if (!value.is_null()) return value;
        std::this_thread::sleep_for(10ms);
      }
      return json::value();
    };
  };
  // Only the listed keys are copied, so the comparison covers those keys and nothing else of the
  // state.
  const auto remoteConfig = [](std::vector<const char*> keys) -> Read {
    return [keys](AppProcess& app) {
      const json::value state = data(app.device("remoteConfig.state"));
      json::object picked;
      for (const char* key : keys) picked[key] = state.at(key);
      return json::value(picked);
    };
  };
  // Cases whose set does nothing check values the program makes by itself, which must still be the
  // same in the next launch.
  const struct {
    const char* name;
    std::function<void(AppProcess&)> set;
    Read read;
  } cases[] = {
      {"the app instance id", [](AppProcess&) {},
       [](AppProcess& app) { return data(app.call("FirebaseAnalytics", "getAppInstanceId")); }},
      {"the user id",
       [](AppProcess& app) {
         app.call("FirebaseAnalytics", "setUserId", {{"userId", "u-17"}});
       },
       analytics("userId")},
      {"a user property",
       [](AppProcess& app) {
         app.call("FirebaseAnalytics", "setUserProperty", {{"key", "tier"}, {"value", "gold"}});
       },
       analytics("userProperties")},
      {"the session timeout",
       [](AppProcess& app) {
         app.call("FirebaseAnalytics", "setSessionTimeoutDuration", {{"duration", 90}});
       },
       analytics("sessionTimeout")},
      {"the collection switch",
       [](AppProcess& app) {
         app.call("FirebaseAnalytics", "setEnabled", {{"enabled", false}});
       },
       analytics("collectionEnabled")},
      {"the registration token", [](AppProcess&) {},
       [](AppProcess& app) { return data(app.call("FirebaseMessaging", "getToken")); }},
      {"the APNs token", [](AppProcess&) {}, messaging("apnsToken")},
      {"the server's topic subscriptions",
       [](AppProcess& app) {
         app.call("FirebaseMessaging", "subscribeToTopic", {{"topic", "news"}});
       },
       messaging("topics")},
      {"the notification authorization",
       [](AppProcess& app) { app.call("FirebaseMessaging", "requestPermissions"); },
       [](AppProcess& app) { return data(app.call("FirebaseMessaging", "checkPermissions")); }},
      {"the delivered notifications",
       [](AppProcess& app) {
         app.device("notifications.setDelivered",
                    {{"notifications", json::array{{{"id", "n1"}, {"title", "Hello"}}}}});
       },
       [](AppProcess& app) { return data(app.device("notifications.delivered")); }},
      {"consent",
       [](AppProcess& app) {
         app.call("FirebaseAnalytics", "setConsent",
                  {{"type", "ANALYTICS_STORAGE"}, {"status", "DENIED"}});
       },
       analytics("consent")},
      {"the remote-config defaults",
       [](AppProcess& app) {
         app.device("remoteConfig.setDefaults", {{"values", {{"welcome", "Hello"}}}});
       },
       remoteConfig({"defaults"})},
      {"the remote-config settings",
       [](AppProcess& app) {
         app.call("FirebaseRemoteConfig", "setSettings", {{"minimumFetchIntervalInSeconds", 5}});
       },
       remoteConfig({"settings"})},
      {"the fetched and active configurations, their versions and the last fetch",
       [](AppProcess& app) {
         // The first template is fetched and activated, then a second one is only fetched, so the
         // fetched and active configurations and their versions differ and both must be kept.
         app.device("remoteConfig.setServerTemplate",
                    {{"template",
                      {{"parameters", {{"welcome", {{"defaultValue", {{"value", "Hi"}}}}}}}}}});
         app.call("FirebaseRemoteConfig", "fetchAndActivate");
         app.device("remoteConfig.setServerTemplate",
                    {{"template",
                      {{"parameters", {{"welcome", {{"defaultValue", {{"value", "Hey"}}}}}}}}}});
         app.call("FirebaseRemoteConfig", "fetchConfig", {{"minimumFetchIntervalInSeconds", 0}});
       },
       remoteConfig({"fetched", "active", "fetchedVersion", "activeVersion", "lastFetchStatus",
                     "lastFetchTime"})},
      {"the active value the app reads", [](AppProcess&) {},  // fetched and activated above
       [](AppProcess& app) {
         return data(app.call("FirebaseRemoteConfig", "getString", {{"key", "welcome"}}));
       }},
      {"the device's facts",
       [](AppProcess& app) {
         app.device("device.setFacts",
                    {{"facts", {{"country", "DE"}, {"customSignals", {{"flag", "on"}}}}}});
       },
       [](AppProcess& app) { return data(app.device("device.facts")); }},
  };
  // Reads start only after all sets, so the value read for one case includes what later cases'
  // sets did, and the case with no set sees the activation of the one before it.
  std::vector<json::value> first;
  {
    // The block ends this launch before the next one opens the same file.
    AppProcess app(options());
    for (const auto& c : cases) c.set(app);
    for (const auto& c : cases) first.push_back(c.read(app));
  }
  AppProcess app(options());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].read(app), first[i]) << cases[i].name;
  }
  // What the first launch set is not what a fresh install holds.
  AppProcess fresh({.env = {{"APP_HOST_STATE", ":memory:"}}});
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_NE(cases[i].read(fresh), first[i]) << cases[i].name << " is a fresh install's";
  }
}

TEST_F(StateTest, TheJournalFollowsOnAndReachesEarlierRuns) {
  {
    AppProcess app(options());
    app.call("FirebaseAnalytics", "logEvent", {{"name", "in_the_first_run"}});
  }
  AppProcess app(options());
  // The first page of this run's journal must say more lies beyond, since the first run's entries
  // come earlier.
  const json::object thisRun = data(app.device("journal.read")).as_object();
  EXPECT_TRUE(thisRun.at("more").as_bool()) << "earlier runs lie beyond this run's page";
  const auto first = thisRun.at("entries").as_array().front().at("sequence").to_number<double>();
  EXPECT_GT(first, 1) << "this run's sequence numbers follow the first run's";
  // The search text is upper case while the event name was lower case, and only entries before
  // this page's first sequence are searched; exactly one must match.
  auto found = data(app.device("journal.read", {{"text", "IN_THE_FIRST_RUN"}, {"before", first}}));
  ASSERT_EQ(found.at("entries").as_array().size(), 1u) << found;
}

// A stream of changes to one kept item, SIGKILL at a seeded point of it: every change that was
// answered is there after a restart, and the database is sound.
TEST_F(StateTest, AKillLosesNoAnsweredChange) {
  // The number in a kept text that ends in "-<n>".
  const auto numberIn = [](const json::value& value) {
    // E.g. "user-2999": the last '-' is at 4, so the number is stoi("2999") = 2999.
    const std::string text(value.as_string());
    return std::stoi(text.substr(text.rfind('-') + 1));
  };
  // The counts differ by case; each change's number ends the text it sets, and read returns every
  // number that got kept.
  const struct {
    const char* name;
    int changes;
    std::function<json::object(int)> change;            // the n-th change, without its id
    std::function<std::vector<int>(AppProcess&)> read;  // the numbers of the changes kept
  } cases[] = {
      {"the analytics user id", 3000,
       [](int n) -> json::object {
         return {{"type", "call"},
                 {"plugin", "FirebaseAnalytics"},
                 {"method", "setUserId"},
                 {"options", {{"userId", "user-" + std::to_string(n)}}}};
       },
       [&](AppProcess& app) {
         return std::vector{numberIn(data(app.device("analytics.state")).at("userId"))};
       }},
      {"the remote-config defaults", 2000,
       [](int n) -> json::object {
         return {{"type", "device"},
                 {"action", "remoteConfig.setDefaults"},
                 {"args", {{"values", {{"n", "n-" + std::to_string(n)}}}}}};
       },
       [&](AppProcess& app) {
         return std::vector{
             numberIn(data(app.device("remoteConfig.state")).at("defaults").at("n"))};
       }},
      {"the device's facts, the install's and the phone's in one change", 2000,
       [](int n) -> json::object {
         const std::string text = "n-" + std::to_string(n);
         return {{"type", "device"},
                 {"action", "device.setFacts"},
                 {"args", {{"facts", {{"appBuild", text}, {"customSignals", {{"n", text}}}}}}}};
       },
       [&](AppProcess& app) {
         const json::value facts = data(app.device("device.facts"));
         return std::vector{numberIn(facts.at("appBuild")),
                            numberIn(facts.at("customSignals").at("n"))};
       }},
      {"the template server's versions", 300,
       [](int n) -> json::object {
         return {{"type", "device"},
                 {"action", "remoteConfig.setServerTemplate"},
                 {"args",
                  {{"template",
                    {{"parameters",
                      {{"n", {{"defaultValue", {{"value", "n-" + std::to_string(n)}}}}}}}}}}}};
       },
       [&](AppProcess& app) {
         return std::vector{
             numberIn(data(app.device("remoteConfig.state")).at("serverTemplate").at("n"))};
       }},
  };
  // A new seed each run, shown in every failure through SCOPED_TRACE, so a failing kill point can
  // be replayed by fixing the seed.
  const unsigned seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no file, so numbers left by the previous case cannot count.
    std::filesystem::remove(file_);
    int answered = -1;
    {
      AppProcess app(options());
      // All changes are sent before any answer is awaited, so the program still has work queued
      // when it is killed.
      for (int i = 0; i < c.changes; ++i) {
        json::object message = c.change(i);
        // 'c' + std::to_string(i) joins a char and a string, giving ids "c0", "c1" and so on.
        message["id"] = 'c' + std::to_string(i);
        app.send(message);
      }
      // Answers come in order: wait for a seeded part of them, then kill at once.
      const int waited = std::uniform_int_distribution<int>(1, c.changes * 3 / 4)(random);
      for (int i = 0; i < waited; ++i) {
        ASSERT_TRUE(app.waitForId('c' + std::to_string(i))) << i;
        answered = i;
      }
      // SIGKILL gives the program no chance to finish writing, so only what it committed before
      // answering can be there.
      app.signal(SIGKILL);
      ASSERT_TRUE(app.waitForExit());
      // Answers that arrived but were not taken by the waits count too: a resolve or an ok answer
      // raises answered to its id's number, e.g. "c2310" gives 2310.
      for (const json::object& message : app.untaken()) {
        const json::value* ok = message.if_contains("ok");
        if (message.at("type") == "resolve" || (ok != nullptr && *ok == true)) {
          answered =
              std::max(answered, std::stoi(std::string(message.at("id").as_string()).substr(1)));
        }
      }
    }
    {
      auto db = host::sql::Connection::open(file_);
      ASSERT_TRUE(db);
      // SQLite's integrity_check returns a single row "ok" when it finds no damage.
      auto check = (*db)->prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check && check->step());
      EXPECT_EQ(check->text(0), "ok");
    }
    AppProcess app(options());
    // Changes after the last answered one may have been kept as well, so each kept number need
    // only be at least answered.
    for (const int kept : c.read(app)) EXPECT_GE(kept, answered) << "an answered change was lost";
  }
}

// The services' REST APIs change what their servers keep: the template versions and the topic
// subscriptions are there after a restart, and starting again with the same template file adds no
// version.
TEST_F(StateTest, WhatTheRestApisChangedIsThereAfterARestart) {
  constexpr std::string_view kToken = "e2e-state-token-0123456789abcdefghijk";
  const std::string kConfig = "/v1/projects/demo-app/remoteConfig";
  const std::string tmpl = folder_.file("template.json");
  std::ofstream(tmpl) << R"({"parameters": {"welcome": {"defaultValue": {"value": "Hi"}}}})";
  // One launch over WebSocket with its REST API: `requests` are sent in turn, their answers'
  // statuses and bodies kept.
  struct Request {
    std::string method, target, body;
  };
  // Each request goes on its own connection with the bearer token and If-Match: *; the status is
  // the three characters after "HTTP/1.1 ", e.g. "HTTP/1.1 200 OK" gives 200, and any other head
  // gives 0.
  const auto served = [&](const std::vector<Request>& requests) {
    AppProcess app({.env = {{"APP_HOST_STATE", file_},
                            {"APP_HOST_TRANSPORT", "websocket"},
                            {"APP_HOST_PORT", "0"},
                            {"APP_HOST_TOKEN", std::string(kToken)},
                            {"APP_HOST_REMOTE_CONFIG_TEMPLATE", tmpl}}});
    const std::optional<std::uint16_t> port = app.waitForServerPort();
    EXPECT_TRUE(port) << app.errorOutput();
    std::vector<std::pair<unsigned, json::value>> replies;
    for (const Request& request : requests) {
      // Without a port no request is sent, and the size assertions below catch the short list.
      if (!port) break;
      Connection connection(*port);
      connection.send(request.method + " " + request.target + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                      std::to_string(*port) + "\r\nAuthorization: Bearer " + std::string(kToken) +
                      "\r\nIf-Match: *\r\nContent-Length: " + std::to_string(request.body.size()) +
                      "\r\n\r\n" + request.body);
      const std::string head = connection.readHead();
      const unsigned status = head.starts_with("HTTP/1.1 ") ? std::stoul(head.substr(9, 3)) : 0;
      boost::system::error_code ec;
      // The error_code form of parse keeps a body that is not JSON from throwing.
      replies.emplace_back(status, json::parse(connection.readBody(head), ec));
    }
    // SIGTERM and status 0 end the launch cleanly before the next one opens the file.
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(), 0) << app.errorOutput();
    return replies;
  };
  // Version numbers as strings, in the order the list gives them.
  const auto versions = [](const json::value& list) {
    std::vector<std::string> numbers;
    for (const json::value& version : list.at("versions").as_array()) {
      numbers.emplace_back(version.at("versionNumber").as_string());
    }
    return numbers;
  };

  // The registration token the server's API subscribes.
  {
    // The device must hold this registration token before the topic API can subscribe it.
    AppProcess app(options());
    const auto refreshed = app.device("messaging.refreshToken", {{"token", "device-token-1"}});
    ASSERT_TRUE(refreshed && refreshed->at("ok") == true);
  }
  // The template file gives version 1 at start and the PUT makes version 2; news and sport are
  // subscribed and sport removed again.
  const auto first = served(
      {{"PUT", kConfig, R"({"parameters": {"welcome": {"defaultValue": {"value": "Hey"}}}})"},
       {"POST", "/iid/v1:batchAdd",
        R"({"to": "/topics/news", "registration_tokens": ["device-token-1"]})"},
       {"POST", "/iid/v1:batchAdd",
        R"({"to": "/topics/sport", "registration_tokens": ["device-token-1"]})"},
       {"POST", "/iid/v1:batchRemove",
        R"({"to": "/topics/sport", "registration_tokens": ["device-token-1"]})"},
       {"GET", kConfig + ":listVersions", ""}});
  ASSERT_EQ(first.size(), 5u);
  for (const auto& [status, body] : first) ASSERT_EQ(status, 200u) << body;
  // Lists come newest first.
  EXPECT_EQ(versions(first.back().second), (std::vector<std::string>{"2", "1"}));

  // Started again with the template file: not the template served, so it is published again.
  const auto second = served({{"GET", kConfig + ":listVersions", ""}});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(versions(second[0].second), (std::vector<std::string>{"3", "2", "1"}));
  // Once more: now it is the one served, and nothing is added.
  const auto third = served({{"GET", kConfig + ":listVersions?pageSize=2", ""},
                             {"GET", kConfig + "?versionNumber=2", ""}});
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(versions(third[0].second), (std::vector<std::string>{"3", "2"}));
  EXPECT_EQ(third[0].second.at("nextPageToken"), "1");
  EXPECT_EQ(third[1].second.at("parameters").at("welcome").at("defaultValue").at("value"), "Hey");

  // A launch without the REST API still sees the topics kept: news only, since sport was removed.
  AppProcess app(options());
  EXPECT_EQ(data(app.device("messaging.state")).at("topics"), json::array{"news"});
}

// Deleting the app forgets what its install made and set of the device's facts, and keeps the
// phone's own; what is left is kept across a restart.
TEST_F(StateTest, AReinstallForgetsTheInstallsFactsAndKeepsThePhones) {
  // These facts belong to the phone and must survive the reinstall unchanged, while customSignals
  // and user properties belong to the install.
  const json::object phone{{"platform", "android"},
                           {"osVersion", "15"},
                           {"country", "DE"},
                           {"language", "de-DE"},
                           {"appVersion", "2.0"},
                           {"appBuild", "7"},
                           {"audiences", json::array{"beta"}}};
  json::object after;
  {
    AppProcess app(options());
    json::object facts = phone;
    facts["customSignals"] = {{"flag", "on"}};
    app.device("device.setFacts", {{"facts", facts}});
    app.call("FirebaseAnalytics", "setUserProperty", {{"key", "tier"}, {"value", "gold"}});
    const json::object before = data(app.device("device.facts")).as_object();
    ASSERT_EQ(before.at("userProperties"), (json::object{{"tier", "gold"}}));
    ASSERT_TRUE(before.at("installationId").is_string());

    // The reinstall answer comes first; waitForType then waits for the "app" message sent when the
    // running app was ended.
    ASSERT_TRUE(app.device("app.reinstall"));
    ASSERT_TRUE(app.waitForType("app"));  // the running app was terminated
    after = data(app.device("device.facts")).as_object();
    for (const auto& [key, value] : phone) EXPECT_EQ(after.at(key), value) << key;
    EXPECT_EQ(after.at("appId"), before.at("appId"));
    EXPECT_TRUE(after.at("installationId").is_string());
    EXPECT_NE(after.at("installationId"), before.at("installationId"));
    EXPECT_TRUE(after.at("firstOpenTime").is_string());
    EXPECT_EQ(after.at("userProperties"), json::object());
    EXPECT_EQ(after.at("customSignals"), json::object());
  }
  // What was left after the reinstall is what the next launch reads.
  AppProcess app(options());
  EXPECT_EQ(data(app.device("device.facts")), after);
}

TEST_F(StateTest, AFileItCannotUseStopsTheProgram) {
  const struct {
    const char* name;
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"not a database", [this] { std::ofstream(file_) << "just text\n"; },
       " is not a database of this program"},
      {"a newer schema",
       [this] {
         // A short launch creates a file of the current schema; then its user_version is raised to
         // 999, past what the program accepts.
         AppProcess(options()).closeInput();
         auto db = host::sql::Connection::open(file_);
         ASSERT_TRUE((*db)->execute("PRAGMA user_version = 999"));
       },
       " has schema version 999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file_);
    c.make();
    AppProcess app(options());
    EXPECT_EQ(app.waitForExit(), 2);
    EXPECT_THAT(app.errorOutput(), HasSubstr("app: " + file_ + c.says));
  }
}

// Every path under `folder` with what it holds: a file's size and a hash of its bytes, a link's
// target.
std::map<std::string, std::string> contents(const std::filesystem::path& folder) {
  // Keyed by path, so a map compares whole trees regardless of listing order; folders get an empty
  // entry, so an added folder shows up too.
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string& held = found[entry.path().string()];
    // is_symlink is asked first because is_regular_file follows the link and would report its
    // target instead.
    if (entry.is_symlink()) {
      held = "-> " + std::filesystem::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      held = std::to_string(bytes.size()) + " bytes, hash " +
             std::to_string(std::hash<std::string>()(bytes));
    }
  }
  return found;
}

// A state path that another user could swap, or that is no file, is refused before anything is
// made or written: no file at a link's target, nothing beside /dev/null.
TEST_F(StateTest, AStatePathThatIsNotAFileOfItsOwnStopsTheProgram) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    // Lays out the scratch folder; gives the program's environment and what it must say.
    std::function<std::pair<AppProcessOptions, std::string>(const fs::path&)> make;
  } cases[] = {
      {"a dangling link",
       [](const fs::path& at) {
         // The target is not created here; the unchanged contents check below shows the program
         // did not create it either.
         fs::create_symlink(at / "elsewhere.db", at / "state.db");
         return std::pair(AppProcessOptions{.env = {{"APP_HOST_STATE", at / "state.db"}}},
                          (at / "state.db").string() + " is a symbolic link");
       }},
      {"a link to a state file",
       [](const fs::path& at) {
         // A launch makes a real state file first, so even a link to a usable file is refused.
         AppProcess({.env = {{"APP_HOST_STATE", at / "real.db"}}}).closeInput();
         fs::create_symlink(at / "real.db", at / "state.db");
         return std::pair(AppProcessOptions{.env = {{"APP_HOST_STATE", at / "state.db"}}},
                          (at / "state.db").string() + " is a symbolic link");
       }},
      {"a folder others may write to",
       [](const fs::path& at) {
         fs::create_directory(at / "open");
         // perms::all is 0777: others may write and the sticky bit is not set.
         fs::permissions(at / "open", fs::perms::all);
         return std::pair(AppProcessOptions{.env = {{"APP_HOST_STATE", at / "open" / "state.db"}}},
                          (at / "open" / "state.db").string() + " lies in " +
                              (at / "open").string() +
                              ", a folder that others may write to without the sticky bit");
       }},
      {"the default file in a folder others may write to",
       [](const fs::path& at) {
         fs::create_directories(at / "app");
         fs::permissions(at / "app", fs::perms::all);
         // With APP_HOST_STATE unset the program takes its default file under XDG_STATE_HOME, here
         // at/app/state.db; only the start of the message is matched.
         return std::pair(
             AppProcessOptions{.env = {{"XDG_STATE_HOME", at}}, .unset = {"APP_HOST_STATE"}},
             (at / "app" / "state.db").string() + " lies in");
       }},
      {"the default file as a dangling link",
       [](const fs::path& at) {
         fs::create_directories(at / "app");
         fs::create_symlink(at / "elsewhere.db", at / "app" / "state.db");
         return std::pair(
             AppProcessOptions{.env = {{"XDG_STATE_HOME", at}}, .unset = {"APP_HOST_STATE"}},
             (at / "app" / "state.db").string() + " is a symbolic link");
       }},
      {"/dev/null",
       [](const fs::path&) {
         return std::pair(
             AppProcessOptions{.env = {{"APP_HOST_STATE", "/dev/null"}}},
             std::string("/dev/null is not a regular file (it is a character device)"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::testing::ScratchFolder scratch;
    // The scratch folder's own path may pass through a link: the program names the file as given.
    auto [options, says] = c.make(scratch.path());
    // The tree is taken before and after the launch; any difference means the program made or
    // changed something before refusing.
    const auto before = contents(scratch.path());
    AppProcess app(options);
    EXPECT_EQ(app.waitForExit(), 2);
    EXPECT_THAT(app.errorOutput(), HasSubstr("app: " + says));
    EXPECT_EQ(contents(scratch.path()), before) << "something was made or written";
  }
  // SQLite places these companion files beside a database; none may appear next to /dev/null.
  for (const char* beside : {"/dev/null-journal", "/dev/null-wal", "/dev/null-shm"}) {
    EXPECT_FALSE(fs::exists(beside)) << beside;
  }
}

// Each value that a launch keeps, kept as another kind than its part of the phone writes (an
// array of an array, which none takes), and a journal sequence that a page could not carry as an
// exact number, make the file damaged: the next launch is refused, naming the file and what is
// wrong, and leaves it as it is.
TEST_F(StateTest, AKeptValueOfAnotherKindOrASequenceOutOfRangeStopsTheProgram) {
  {
    // This launch sets every kind of kept item, so the kept table holds a row for each to damage
    // below.
    AppProcess app(options());
    app.call("FirebaseAnalytics", "getAppInstanceId");
    app.call("FirebaseAnalytics", "setUserId", {{"userId", "u-17"}});
    app.call("FirebaseAnalytics", "setUserProperty", {{"key", "tier"}, {"value", "gold"}});
    app.call("FirebaseAnalytics", "setConsent",
             {{"type", "ANALYTICS_STORAGE"}, {"status", "DENIED"}});
    app.call("FirebaseAnalytics", "setSessionTimeoutDuration", {{"duration", 90}});
    app.call("FirebaseAnalytics", "setEnabled", {{"enabled", false}});
    app.call("FirebaseMessaging", "getToken");
    app.call("FirebaseMessaging", "subscribeToTopic", {{"topic", "news"}});
    app.call("FirebaseMessaging", "requestPermissions");
    app.device("notifications.setDelivered",
               {{"notifications", json::array{{{"id", "n1"}, {"title", "Hello"}}}}});
    app.device("remoteConfig.setDefaults", {{"values", {{"welcome", "Hello"}}}});
    app.device(
        "remoteConfig.setServerTemplate",
        {{"template", {{"parameters", {{"welcome", {{"defaultValue", {{"value", "Hi"}}}}}}}}}});
    app.call("FirebaseRemoteConfig", "setSettings", {{"minimumFetchIntervalInSeconds", 5}});
    app.call("FirebaseRemoteConfig", "fetchAndActivate");
    app.device("device.setFacts",
               {{"facts", {{"country", "DE"}, {"audiences", json::array{"b"}}}}});
    // Waits up to about a second for the token that arrives after launch, so it is kept before the
    // launch ends.
    for (int i = 0; i < 100 && data(app.device("messaging.state")).at("apnsToken").is_null(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  // With no write-ahead log left, the main file holds all the state, so copying it alone carries
  // everything.
  ASSERT_FALSE(std::filesystem::exists(file_ + "-wal")) << "the first launch left its log";
  std::vector<std::array<std::string, 3>> kept;
  {
    auto db = host::sql::Connection::open(file_);
    ASSERT_TRUE(db);
    // Rows in insertion order, so the damages below follow that order.
    auto rows = (*db)->prepare("SELECT keeper, scope, key FROM kept ORDER BY rowid");
    ASSERT_TRUE(rows);
    while (rows->step().value()) kept.push_back({rows->text(0), rows->text(1), rows->text(2)});
  }
  // The userId row must be among them, so the table has the shape the damages assume.
  ASSERT_THAT(kept,
              ::testing::Contains(std::array<std::string, 3>{"device", "analytics", "userId"}));

  struct Damage {
    std::function<host::Result<>(host::sql::Connection&)> apply;
    std::string says;  // after "<file> is damaged: "
  };
  std::vector<Damage> damages;
  // One damage per kept row: its value becomes an array of an array, and the message names that
  // row's scope and key.
  for (const std::array<std::string, 3>& row : kept) {
    const std::string& scope = row[1];
    const std::string& key = row[2];
    damages.push_back({[keeper = row[0], scope, key](host::sql::Connection& db) -> host::Result<> {
                         auto update = db.prepare(
                             "UPDATE kept SET value = '[[]]' WHERE keeper = ?1 AND scope = ?2 AND "
                             "key = ?3");
                         if (!update) return update.error();
                         return update->bind(1, keeper).bind(2, scope).bind(3, key).run();
                       },
                       "the kept " + scope + "/" + key + " must be "});
  }
  damages.push_back({[](host::sql::Connection& db) {
                       return db.execute("UPDATE template_versions SET template = '[[]]'");
                     },
                     "the kept template version 1 has a template that is not a JSON object"});
  // int64 max, 2^53 = 9007199254740992, one past the largest integer a double holds exactly, and
  // 0, one below the first allowed sequence.
  for (const std::int64_t sequence :
       {std::numeric_limits<std::int64_t>::max(), std::int64_t{1} << 53, std::int64_t{0}}) {
    damages.push_back({[sequence](host::sql::Connection& db) -> host::Result<> {
                         auto insert = db.prepare(
                             "INSERT INTO journal (sequence, component, entry) VALUES (?1, 'x', "
                             "'{}')");
                         if (!insert) return insert.error();
                         return insert->bind(1, sequence).run();
                       },
                       "its journal holds the sequence " + std::to_string(sequence) +
                           ", outside 1 to 9007199254740991"});
  }
  // Each damage is applied to its own copy in its own scratch folder, so damages never stack and
  // the original stays usable for the next copy.
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.says);
    host::testing::ScratchFolder scratch;
    const std::string copy = scratch.file("state.db");
    std::filesystem::copy_file(file_, copy);
    {
      auto db = host::sql::Connection::open(copy);
      ASSERT_TRUE(db);
      ASSERT_TRUE(damage.apply(**db));
    }
    const auto before = contents(scratch.path());
    AppProcess app({.env = {{"APP_HOST_STATE", copy}}});
    EXPECT_EQ(app.waitForExit(), 2);
    EXPECT_THAT(app.errorOutput(), HasSubstr("app: " + copy + " is damaged: " + damage.says));
    // The refused launch must leave the damaged copy and its folder byte for byte as they were.
    EXPECT_EQ(contents(scratch.path()), before) << "the file was changed";
  }
}

TEST_F(StateTest, ASecondProgramOnTheSameFileIsRefused) {
  AppProcess first(options());
  // The second launch starts only once the first reports it is keeping state in the file.
  ASSERT_TRUE(first.waitForErrorOutput("keeping the device's state in " + file_));
  AppProcess second(options());
  EXPECT_EQ(second.waitForExit(), 2);
  EXPECT_THAT(second.errorOutput(), HasSubstr(file_ + " is in use by another running program"));
  // The refusal must not disturb the first program, which still answers calls.
  EXPECT_TRUE(first.call("FirebaseAnalytics", "logEvent", {{"name", "still_here"}}));
}

}  // namespace
}  // namespace e2e
