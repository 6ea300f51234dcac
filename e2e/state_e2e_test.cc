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
#include <string>
#include <vector>

#include "e2e/app_process.h"
#include "host/store/sqlite.h"
#include "host/testing/scratch_folder.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

class StateTest : public ::testing::Test {
 protected:
  AppProcessOptions options() const { return {.env = {{"APP_HOST_STATE", file_}}}; }

  host::testing::ScratchFolder folder_;
  const std::string file_ = folder_.file("state.db");
};

json::value data(const std::optional<json::object>& answer) {
  if (!answer) return "no answer";
  const json::value* data = answer->if_contains("data");
  return data != nullptr ? *data : json::value(*answer);
}

// Each kept item is set in one launch and read back, unchanged, in the next.
TEST_F(StateTest, EachKeptItemIsThereInTheNextLaunch) {
  using Read = std::function<json::value(AppProcess&)>;
  const auto analytics = [](const char* key) -> Read {
    return [key](AppProcess& app) { return data(app.device("analytics.state")).at(key); };
  };
  const auto messaging = [](const char* key) -> Read {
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
  };
  std::vector<json::value> first;
  {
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
  const json::object thisRun = data(app.device("journal.read")).as_object();
  EXPECT_TRUE(thisRun.at("more").as_bool()) << "earlier runs lie beyond this run's page";
  const auto first = thisRun.at("entries").as_array().front().at("sequence").to_number<double>();
  EXPECT_GT(first, 1) << "this run's sequence numbers follow the first run's";
  auto found = data(app.device("journal.read", {{"text", "IN_THE_FIRST_RUN"}, {"before", first}}));
  ASSERT_EQ(found.at("entries").as_array().size(), 1u) << found;
}

// A stream of state changes, SIGKILL partway: every change that was answered is there after a
// restart, and the database is sound.
TEST_F(StateTest, AKillLosesNoAnsweredChange) {
  int answered = -1;
  {
    AppProcess app(options());
    constexpr int kCalls = 3000;
    for (int i = 0; i < kCalls; ++i) {
      app.send({{"type", "call"},
                {"id", 'c' + std::to_string(i)},
                {"plugin", "FirebaseAnalytics"},
                {"method", "setUserId"},
                {"options", {{"userId", "user-" + std::to_string(i)}}}});
    }
    // Answers come in order: wait for a good part of them, then kill at once.
    for (int i = 0; i < kCalls / 3; ++i) {
      ASSERT_TRUE(app.waitForId('c' + std::to_string(i))) << i;
      answered = i;
    }
    app.signal(SIGKILL);
    ASSERT_TRUE(app.waitForExit());
    for (const json::object& message : app.untaken()) {
      if (message.at("type") == "resolve") {
        answered =
            std::max(answered, std::stoi(std::string(message.at("id").as_string()).substr(1)));
      }
    }
  }
  {
    auto db = host::sql::Connection::open(file_);
    ASSERT_TRUE(db);
    auto check = (*db)->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check && check->step());
    EXPECT_EQ(check->text(0), "ok");
  }
  AppProcess app(options());
  const std::string userId(data(app.device("analytics.state")).at("userId").as_string());
  ASSERT_THAT(userId, ::testing::StartsWith("user-"));
  EXPECT_GE(std::stoi(userId.substr(5)), answered) << "an answered change was lost";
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
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string& held = found[entry.path().string()];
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
         fs::create_symlink(at / "elsewhere.db", at / "state.db");
         return std::pair(AppProcessOptions{.env = {{"APP_HOST_STATE", at / "state.db"}}},
                          (at / "state.db").string() + " is a symbolic link");
       }},
      {"a link to a state file",
       [](const fs::path& at) {
         AppProcess({.env = {{"APP_HOST_STATE", at / "real.db"}}}).closeInput();
         fs::create_symlink(at / "real.db", at / "state.db");
         return std::pair(AppProcessOptions{.env = {{"APP_HOST_STATE", at / "state.db"}}},
                          (at / "state.db").string() + " is a symbolic link");
       }},
      {"a folder others may write to",
       [](const fs::path& at) {
         fs::create_directory(at / "open");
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
    const auto before = contents(scratch.path());
    AppProcess app(options);
    EXPECT_EQ(app.waitForExit(), 2);
    EXPECT_THAT(app.errorOutput(), HasSubstr("app: " + says));
    EXPECT_EQ(contents(scratch.path()), before) << "something was made or written";
  }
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
    for (int i = 0; i < 100 && data(app.device("messaging.state")).at("apnsToken").is_null(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
  }
  ASSERT_FALSE(std::filesystem::exists(file_ + "-wal")) << "the first launch left its log";
  std::vector<std::array<std::string, 3>> kept;
  {
    auto db = host::sql::Connection::open(file_);
    ASSERT_TRUE(db);
    auto rows = (*db)->prepare("SELECT keeper, scope, key FROM kept ORDER BY rowid");
    ASSERT_TRUE(rows);
    while (rows->step().value()) kept.push_back({rows->text(0), rows->text(1), rows->text(2)});
  }
  ASSERT_THAT(kept,
              ::testing::Contains(std::array<std::string, 3>{"device", "analytics", "userId"}));

  struct Damage {
    std::function<host::Result<>(host::sql::Connection&)> apply;
    std::string says;  // after "<file> is damaged: "
  };
  std::vector<Damage> damages;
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
    EXPECT_EQ(contents(scratch.path()), before) << "the file was changed";
  }
}

TEST_F(StateTest, ASecondProgramOnTheSameFileIsRefused) {
  AppProcess first(options());
  ASSERT_TRUE(first.waitForErrorOutput("keeping the device's state in " + file_));
  AppProcess second(options());
  EXPECT_EQ(second.waitForExit(), 2);
  EXPECT_THAT(second.errorOutput(), HasSubstr(file_ + " is in use by another running program"));
  EXPECT_TRUE(first.call("FirebaseAnalytics", "logEvent", {{"name", "still_here"}}));
}

}  // namespace
}  // namespace e2e
