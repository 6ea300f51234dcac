// The built program over stdio: protocol errors, the start-up sequence, URL hand-over, the
// settings file and stopping.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "e2e/app_process.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Joins component and op with a space and appends args.name when args has one, so a storyboard
// load reads "uikit loadStoryboard Main"; an entry without a name gives two words.
std::string opName(const json::value& entry) {
  const auto& object = entry.as_object();
  std::string text = std::string(object.at("component").as_string()) + " " +
                     std::string(object.at("op").as_string());
  if (const auto* name = object.at("args").as_object().if_contains("name")) {
    text += ' ' + std::string(name->as_string());
  }
  return text;
}

// name becomes the test's name suffix, line is written raw as one input line, code is the expected
// error code, and hasId says whether the error answer must carry an id.
struct ErrorCase {
  std::string name;
  std::string line;
  std::string code;
  bool hasId;
};

class ProtocolErrors : public ::testing::TestWithParam<ErrorCase> {};

// After the bad line the program must still answer a device action, which shows that one malformed
// input does not stop it from reading the next.
TEST_P(ProtocolErrors, AreAnsweredAndTheProgramGoesOnAnswering) {
  AppProcess app;
  app.sendLine(GetParam().line);
  auto error = app.waitForType("error");
  ASSERT_TRUE(error) << app.errorOutput();
  EXPECT_EQ(error->at("code"), json::value(GetParam().code)) << json::serialize(*error);
  EXPECT_EQ(error->contains("id"), GetParam().hasId) << json::serialize(*error);
  EXPECT_TRUE(error->at("message").is_string());
  auto result = app.device("journal.read");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), true);
}

// Nests depth empty arrays as the value of options.a, so deep(2) gives "options":{"a":[[]]}; the
// whole message then nests depth plus two levels.
std::string deep(int depth) {
  std::string options;
  for (int i = 0; i < depth; ++i) options += "[";
  for (int i = 0; i < depth; ++i) options += "]";
  return R"({"type":"call","id":"deep","plugin":"X","method":"m","options":{"a":)" + options + "}}";
}

// BadJson and NotAnObject parse to no object, so no id can come back; the other cases parsed far
// enough for the id to be echoed. OptionsNotObject names an unknown plugin yet expects
// BAD_MESSAGE, so the shape of options is checked before the plugin lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolErrors,
    ::testing::Values(
        ErrorCase{"BadJson", R"({"type":"call",)", "BAD_MESSAGE", false},
        ErrorCase{"NotAnObject", R"(["call"])", "BAD_MESSAGE", false},
        ErrorCase{"NoType", R"({"id":"x"})", "BAD_MESSAGE", true},
        ErrorCase{"UnknownType", R"({"type":"cast","id":"x"})", "UNKNOWN_TYPE", true},
        ErrorCase{"UnknownPlugin",
                  R"({"type":"call","id":"x","plugin":"NoSuchPlugin","method":"m"})",
                  "UNKNOWN_PLUGIN", true},
        ErrorCase{"OptionsNotObject",
                  R"({"type":"call","id":"x","plugin":"NoSuchPlugin","method":"m","options":3})",
                  "BAD_MESSAGE", true},
        ErrorCase{"OverSize",
                  R"({"type":"call","id":"big","plugin":"X","method":"m","options":{"a":")" +
                      std::string(1024 * 1024, 'a') + "\"}}",
                  "BAD_MESSAGE", true},
        // Refused before it could be read whole, and answered with its id all the same.
        ErrorCase{"OverDeep", deep(70), "BAD_MESSAGE", true}),
    [](const auto& info) { return info.param.name; });

// A plugin that the program registered, for the checks that need one; empty when it has none.
std::string anyPlugin(AppProcess& app) {
  // removeAllListeners is used as a probe: the first plugin that resolves it counts as registered,
  // and one that answers otherwise, or not at all, is passed over.
  for (const char* name : {"FirebaseAnalytics", "FirebaseMessaging", "FirebaseRemoteConfig"}) {
    auto answer = app.call(name, "removeAllListeners");
    if (answer && answer->at("type") == "resolve") return name;
  }
  return {};
}

TEST(ProtocolErrorsWithAPlugin, UnknownMethodAndDuplicateId) {
  AppProcess app;
  const std::string plugin = anyPlugin(app);
  if (plugin.empty()) GTEST_SKIP() << "the program registers no plugin";

  app.send({{"type", "call"}, {"id", "u1"}, {"plugin", plugin}, {"method", "noSuchMethod"}});
  auto unknown = app.waitForId("u1");
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->at("code"), "UNKNOWN_METHOD");

  // A listener is a kept call: its id stays taken until it is removed.
  app.send({{"type", "call"},
            {"id", "l1"},
            {"plugin", plugin},
            {"method", "addListener"},
            {"options", {{"eventName", "e2eEvent"}}}});
  // The id l1 is still held by the listener's kept call, so reusing it is refused with
  // DUPLICATE_ID and the removeAllListeners is not run.
  app.send({{"type", "call"}, {"id", "l1"}, {"plugin", plugin}, {"method", "removeAllListeners"}});
  auto duplicate = app.waitForId("l1");
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->at("type"), "error");
  EXPECT_EQ(duplicate->at("code"), "DUPLICATE_ID");

  // Removing the listener resolves this removeListener call and also ends the kept call l1 with
  // its own "released" message.
  auto removed =
      app.call(plugin, "removeListener", {{"eventName", "e2eEvent"}, {"callbackId", "l1"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->at("type"), "resolve");
  auto released = app.waitForId("l1");
  ASSERT_TRUE(released);
  EXPECT_EQ(released->at("type"), "released");
}

TEST(StartUp, TheJournalShowsLaunchSceneStoryboardAndWindowInOrder) {
  AppProcess app;
  std::vector<std::string> ops;
  for (const auto& entry : app.journal("uikit")) ops.push_back(opName(entry));
  // ElementsAre needs exactly these seven uikit entries in this order, so an extra or reordered
  // start-up step fails the test.
  EXPECT_THAT(ops, ::testing::ElementsAre("uikit applicationCallback didFinishLaunching",
                                          "uikit createWindow", "uikit loadStoryboard Main",
                                          "uikit instantiateInitialViewController",
                                          "uikit setRootViewController", "uikit makeKeyAndVisible",
                                          "uikit applicationCallback didBecomeActive"));
}

TEST(OpenUrl, ReachesTheProxyUnchangedAndAnswersWhatTheProxySays) {
  AppProcess app;
  // The unknown key holds nested values of mixed types, so comparing the journaled args with these
  // options shows they reach the proxy unchanged.
  json::object options{{"sourceApplication", "com.example"},
                       {"unknownKey", {{"nested", json::array{1, "two", nullptr}}}}};
  auto first = app.device("app.openUrl", {{"url", "demo://open?x=1"}, {"options", options}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("data"), (json::object{{"answer", true}}));

  // The proxy's answer changes only for later openUrl calls; both calls are still journaled, which
  // is why two entries are expected below.
  ASSERT_TRUE(app.device("app.setProxyAnswers", {{"openUrl", false}}));
  auto second = app.device("app.openUrl", {{"url", "demo://second"}, {"options", json::object{}}});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->at("data"), (json::object{{"answer", false}}));

  auto entries = app.journal("appDelegateProxy");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].at("op"), "openUrl");
  EXPECT_EQ(entries[0].at("args"),
            (json::object{{"url", "demo://open?x=1"}, {"options", options}}));
  EXPECT_EQ(entries[1].at("args").at("url"), "demo://second");
}

TEST(ContinueActivity, AnswersWhatTheProxySays) {
  AppProcess app;
  ASSERT_TRUE(app.device("app.setProxyAnswers", {{"continueActivity", false}}));
  auto answer = app.device("app.continueActivity", {{"activityType", "com.example.browse"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("data"), (json::object{{"answer", false}}));
  auto entries = app.journal("appDelegateProxy");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].at("args"), (json::object{{"activityType", "com.example.browse"}}));
}

class SettingsFile : public ::testing::Test {
 protected:
  // The process id in the file name keeps separate test processes from sharing a file; the
  // destructor removes it, and each write replaces the file's text.
  SettingsFile()
      : file_(std::filesystem::temp_directory_path() /
              ("e2e_settings_" + std::to_string(::getpid()) + ".json")) {}
  ~SettingsFile() override { std::filesystem::remove(file_); }
  void write(const std::string& text) { std::ofstream(file_) << text; }

  std::filesystem::path file_;
};

TEST_F(SettingsFile, AMalformedFileStopsTheProgramWithAMessage) {
  // Three distinct faults: truncated JSON, a top-level array, and "plugins" that is a string. The
  // error output must name both the file's path and the fault.
  for (const auto& [text, fault] :
       {std::pair{"{\"plugins\":", "not valid JSON"}, std::pair{"[]", "must hold a JSON object"},
        std::pair{"{\"plugins\":\"x\"}", "\"plugins\" must be an object"}}) {
    write(text);
    AppProcess app({.env = {{"APP_HOST_CONFIG", file_.string()}}});
    auto status = app.waitForExit();
    ASSERT_TRUE(status) << text;
    EXPECT_NE(*status, 0) << text;
    EXPECT_THAT(app.errorOutput(), HasSubstr(file_.string()));
    EXPECT_THAT(app.errorOutput(), HasSubstr(fault));
  }
}

TEST_F(SettingsFile, AMissingFileOrOneWithoutPluginsStartsNormally) {
  // The first run has no file at all; the second has an object with no "plugins" key. Both must
  // start and answer a journal read.
  for (bool exists : {false, true}) {
    if (exists) write(R"({"name":"demo"})");
    AppProcess app({.env = {{"APP_HOST_CONFIG", file_.string()}}});
    auto result = app.device("journal.read", {{"component", "uikit"}});
    ASSERT_TRUE(result) << app.errorOutput();
    EXPECT_EQ(result->at("ok"), true);
  }
}

// "a" fails the 32-character rule, so the program exits 2; the dev console prompt must never be
// printed, which shows it stopped before serving.
TEST(StartUp, AWeakFixedTokenStopsTheProgramBeforeItServes) {
  AppProcess app(
      {.env = {
           {"APP_HOST_TRANSPORT", "websocket"}, {"APP_HOST_PORT", "0"}, {"APP_HOST_TOKEN", "a"}}});
  auto status = app.waitForExit();
  ASSERT_TRUE(status) << app.errorOutput();
  EXPECT_EQ(*status, 2);
  EXPECT_THAT(app.errorOutput(), HasSubstr("APP_HOST_TOKEN must be at least 32 characters"));
  EXPECT_THAT(app.errorOutput(), Not(HasSubstr("open the dev console")));
}

// The journal holds the newest entries within its bound and says how many it no longer holds;
// a subscriber gets the newest page of it, never the whole journal in one message.
TEST(JournalOverStdio, KeepsTheNewestEntriesAndAnswersInPages) {
  // The journal keeps at most 10 entries here, so the 30 calls below push out every earlier entry.
  AppProcess app(AppProcess::Options{{{"APP_HOST_JOURNAL_ENTRIES", std::string("10")}}});
  // The start-up entries are done once the application is active; later ones are the calls'.
  bool active = false;
  // Polls up to 200 times, 10 ms apart, for the didBecomeActive entry, so that all start-up
  // entries are older than the logEvent entries and fall outside the newest ten.
  for (int attempt = 0; attempt < 200 && !active; ++attempt) {
    auto read = app.device("journal.read", {{"text", "didBecomeActive"}});
    ASSERT_TRUE(read && read->at("ok") == true) << app.errorOutput();
    active = !read->at("data").at("entries").as_array().empty();
    if (!active) std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(active) << "the application never became active";
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(app.call("FirebaseAnalytics", "logEvent", {{"name", 'e' + std::to_string(i)}}));
  }
  auto read = app.device("journal.read");
  ASSERT_TRUE(read && read->at("ok") == true) << app.errorOutput();
  const json::array& held = read->at("data").at("entries").as_array();
  ASSERT_EQ(held.size(), 10u);
  EXPECT_EQ(held.front().at("args").at("name"), "e20");
  EXPECT_EQ(held.back().at("args").at("name"), "e29");
  // dropped must equal the first held sequence minus one: if the oldest kept entry is number 37,
  // then 36 entries are no longer held, so sequences start at 1 and leave no gap.
  EXPECT_EQ(read->at("data").at("dropped").to_number<std::int64_t>(),
            held.front().at("sequence").to_number<std::int64_t>() - 1);

  // Entries of 700 kB: two of them would be over a page's megabyte.
  const std::string large(700'000, 'x');
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(app.call("FirebaseAnalytics", "logEvent",
                         {{"name", "large"}, {"params", {{"text", large}}}}));
  }
  auto subscribed = app.device("journal.subscribe");
  ASSERT_TRUE(subscribed && subscribed->at("ok") == true) << app.errorOutput();
  const json::object& page = subscribed->at("data").as_object();
  // The newest 700 kB entry fills the page by itself, so the page holds one entry and says there
  // are more.
  ASSERT_EQ(page.at("entries").as_array().size(), 1u);
  EXPECT_EQ(page.at("more"), true);
  const std::int64_t newest =
      page.at("entries").as_array()[0].at("sequence").to_number<std::int64_t>();
  // Reading before the newest sequence with a limit of 5 still returns one entry, the next older
  // one, because a second large entry would be over a page's size.
  auto older = app.device("journal.read", {{"before", newest}, {"limit", 5}});
  ASSERT_TRUE(older && older->at("ok") == true);
  ASSERT_EQ(older->at("data").at("entries").as_array().size(), 1u);
  EXPECT_EQ(older->at("data").at("entries").as_array()[0].at("sequence").to_number<std::int64_t>(),
            newest - 1);
}

// Calls written all at once, faster than the bridge handles them: the program reads them only as
// it has room, and every one is answered, in order.
TEST(PipelinedInput, EveryCallWrittenAtOnceIsAnsweredInOrder) {
  AppProcess app;
  constexpr int kCalls = 5000;
  std::string batch;
  for (int i = 0; i < kCalls; ++i) {
    batch += R"({"type":"call","id":"p)" + std::to_string(i) +
             R"(","plugin":"FirebaseAnalytics","method":"logEvent","options":{"name":"e"}})"
             "\n";
  }
  // The 5000 calls are joined by newlines; the trailing newline is removed because sendLine adds
  // one, and the whole batch is written in one go.
  batch.pop_back();  // sendLine ends the last line
  app.sendLine(batch);
  ASSERT_TRUE(app.waitForId('p' + std::to_string(kCalls - 1), 60s)) << app.errorOutput();
  // waitForId takes the last call's answer, so the 4999 that remain untaken must all be resolves
  // in the order of their ids.
  const std::vector<json::object> answers = app.untaken();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kCalls - 1));
  for (int i = 0; i < kCalls - 1; ++i) {
    EXPECT_EQ(answers[i].at("type"), "resolve");
    EXPECT_EQ(answers[i].at("id"), json::value('p' + std::to_string(i)));
  }
}

TEST(Stopping, EndOfInputExitsZeroAfterAnsweringWhatWasSent) {
  AppProcess app;
  app.send({{"type", "device"}, {"id", "last"}, {"action", "journal.read"}});
  // Closing input after the device action must let the program answer it first and then exit zero;
  // the answer must already be there, so it is waited for with no time at all.
  app.closeInput();
  auto status = app.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << app.errorOutput();
  EXPECT_TRUE(app.waitForId("last", 0ms));
}

TEST(Stopping, SigtermAndSigintExitZero) {
  // Each signal gets a fresh process, and a journal read answered first shows it is running before
  // the signal is sent.
  for (int signal : {SIGTERM, SIGINT}) {
    AppProcess app;
    ASSERT_TRUE(app.device("journal.read"));  // running
    app.signal(signal);
    auto status = app.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << "signal " << signal << ": " << app.errorOutput();
  }
}

}  // namespace
}  // namespace e2e
