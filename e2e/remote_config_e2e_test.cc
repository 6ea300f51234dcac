// The remote-configuration plugin through the built program over stdio: published templates and
// updates reaching kept listener calls, listener removal, listener errors, fetch failures and the
// defaults and template files read at start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "e2e/app_process.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Plugin name that every call and every expected log prefix in these tests uses; the log line the
// program writes reads "[ FirebaseRemoteConfig ]  " followed by the error's detail.
constexpr char kPlugin[] = "FirebaseRemoteConfig";

// The text must hold a JSON object at its top level, because the result is taken with as_object.
json::object parse(std::string_view text) { return json::parse(text).as_object(); }

// A template as the service exports it: a condition that does not hold on this iPhone, a value
// left to the app, a group and a version.
json::object exportedTemplate(std::string_view welcome) {
  // `welcome` is pasted into the JSON text as it stands, so it must not contain a quote or a
  // backslash. When this template is published, the reported updated keys are "welcome" and
  // "dark_mode" (the parameter inside the "flags" group). "limit" is not among them, because it
  // keeps the app's own default.
  return parse(R"({"conditions": [{"name": "beta", "expression": "device.os == 'android'"}],
                   "parameters": {
                     "welcome": {"defaultValue": {"value": ")" +
               std::string(welcome) + R"("},
                                 "conditionalValues": {"beta": {"value": "Hi"}}},
                     "limit": {"defaultValue": {"useInAppDefault": true}}},
                   "parameterGroups": {"flags": {"parameters": {
                     "dark_mode": {"defaultValue": {"value": "true"}, "valueType": "BOOLEAN"}}}},
                   "version": {"versionNumber": "3"}})");
}

// Turns a JSON array of strings into a vector, so gmock matchers such as UnorderedElementsAre can
// check the keys without caring about their order.
std::vector<std::string> texts(const json::value& array) {
  std::vector<std::string> out;
  for (const auto& item : array.as_array()) out.emplace_back(item.as_string());
  return out;
}

// Each test gets a fresh program, started by AppProcess's default constructor, so listeners and
// templates never carry over from one test to the next.
class RemoteConfigE2eTest : public ::testing::Test {
 protected:
  // Sends "addConfigUpdateListener" with `id`; it is not answered at registration.
  void addListener(const std::string& id) {
    // This uses send and not call because a listener gets no answer when it registers; call would
    // wait for one. The id becomes the key under which later updates, rejections and the
    // "released" message arrive.
    app_.send(
        {{"type", "call"}, {"id", id}, {"plugin", kPlugin}, {"method", "addConfigUpdateListener"}});
  }
  // Calls are handled in arrival order on one thread: once this answer is in, every call sent
  // before it has been handled.
  void settleCalls() { ASSERT_TRUE(app_.call(kPlugin, "getString", {{"key", "sync"}})); }

  // Expects a resolved answer. With no answer it returns an empty object, so the comparison that
  // follows fails instead of the test crashing on a missing value.
  json::object value(std::string_view method, std::string_view key) {
    auto answer = app_.call(kPlugin, method, {{"key", key}});
    EXPECT_TRUE(answer && answer->at("type") == "resolve") << app_.errorOutput();
    return answer ? answer->at("data").as_object() : json::object{};
  }

  AppProcess app_;
};

TEST_F(RemoteConfigE2eTest, APublishedTemplateReachesTwoListenersAndActivates) {
  // These defaults supply "limit", which the template leaves to the app. It later reads back as
  // the number 10 with source 1.
  ASSERT_TRUE(app_.device("remoteConfig.setDefaults", {{"values", {{"limit", "10"}}}}));
  addListener("l1");
  addListener("l2");
  settleCalls();
  // A wait of 0ms only looks at what has already arrived, and settleCalls has made sure both
  // registrations were handled.
  EXPECT_FALSE(app_.waitForId("l1", 0ms));  // nothing at registration

  auto published = app_.device("remoteConfig.publish", {{"template", exportedTemplate("Hello")}});
  ASSERT_TRUE(published && published->at("ok") == true) << app_.errorOutput();
  EXPECT_THAT(texts(published->at("data").at("updatedKeys")),
              UnorderedElementsAre("welcome", "dark_mode"));
  for (const char* id : {"l1", "l2"}) {
    auto update = app_.waitForId(id);
    ASSERT_TRUE(update) << id;
    EXPECT_EQ(update->at("type"), "resolve");
    // The update carries "updatedKeys" and nothing else.
    EXPECT_EQ(update->at("data").as_object().size(), 1u);
    EXPECT_THAT(texts(update->at("data").at("updatedKeys")),
                UnorderedElementsAre("welcome", "dark_mode"));
  }

  // Before activation, the fetched template's value is not served: "welcome" reads as an empty
  // string with source 0.
  EXPECT_EQ(value("getString", "welcome"), parse(R"({"value": "", "source": 0})"));
  auto activated = app_.call(kPlugin, "activate");
  ASSERT_TRUE(activated);
  EXPECT_EQ(activated->at("type"), "resolve");
  // activate resolves without any data.
  EXPECT_FALSE(activated->contains("data"));
  EXPECT_EQ(value("getString", "welcome"), parse(R"({"value": "Hello", "source": 2})"));
  EXPECT_EQ(value("getBoolean", "dark_mode"), parse(R"({"value": true, "source": 2})"));
  EXPECT_EQ(value("getNumber", "limit"), parse(R"({"value": 10, "source": 1})"));
}

TEST_F(RemoteConfigE2eTest, ARemovedListenerIsReleasedAndHearsNothingMore) {
  addListener("l1");
  addListener("l2");
  // Removing l1 answers this call and also ends l1's kept call with a separate "released" message.
  auto removed = app_.call(kPlugin, "removeConfigUpdateListener", {{"callbackId", "l1"}});
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->at("type"), "resolve");
  auto released = app_.waitForId("l1");
  ASSERT_TRUE(released);
  EXPECT_EQ(released->at("type"), "released");

  ASSERT_TRUE(app_.device("remoteConfig.pushUpdate", {{"updatedKeys", {"a", "b"}}}));
  auto update = app_.waitForId("l2");
  ASSERT_TRUE(update);
  EXPECT_THAT(texts(update->at("data").at("updatedKeys")), UnorderedElementsAre("a", "b"));
  // l1 would have been called before l2.
  EXPECT_FALSE(app_.waitForId("l1", 0ms));

  std::vector<std::string> ops;
  // The service journal shows the two listener registrations and the single removal that the
  // plugin made.
  for (const auto& entry : app_.journal("remoteConfig")) {
    ops.emplace_back(entry.at("op").as_string());
  }
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "addUpdateListener"), 2);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "removeUpdateListener"), 1);
}

TEST_F(RemoteConfigE2eTest, AListenerErrorIsLoggedAndRejectedAndTheNextUpdateArrives) {
  addListener("l1");
  settleCalls();
  // The listener error rejects the kept call with the description, and logs only the detail, once,
  // with the plugin prefix.
  ASSERT_TRUE(app_.device("remoteConfig.listenerError",
                          {{"description", "The stream broke."}, {"detail", "StreamError(7)"}}));
  auto rejected = app_.waitForId("l1");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->at("type"), "reject");
  EXPECT_EQ(rejected->at("message"), "The stream broke.");
  auto logs = app_.journal("bridge");
  auto logged = std::count_if(logs.begin(), logs.end(), [](const json::value& entry) {
    return entry.at("op") == "log" &&
           entry.at("args").at("line") == "[ FirebaseRemoteConfig ]  StreamError(7)\n";
  });
  EXPECT_EQ(logged, 1);

  // A rejection does not drop the listener: the next pushed update still resolves l1.
  ASSERT_TRUE(app_.device("remoteConfig.pushUpdate", {{"updatedKeys", {"k"}}}));
  auto update = app_.waitForId("l1");
  ASSERT_TRUE(update);
  EXPECT_EQ(update->at("type"), "resolve");
  EXPECT_EQ(update->at("data"), parse(R"({"updatedKeys": ["k"]})"));
}

TEST_F(RemoteConfigE2eTest, RemoveAllListenersReleasesEveryListenerAndResolves) {
  addListener("l1");
  addListener("l2");
  auto answer = app_.call(kPlugin, "removeAllListeners");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("type"), "resolve");
  for (const char* id : {"l1", "l2"}) {
    auto released = app_.waitForId(id);
    ASSERT_TRUE(released) << id;
    EXPECT_EQ(released->at("type"), "released");
  }
  // This update goes out while no listener is registered. The later checks show that neither l1
  // nor l2 hears it.
  ASSERT_TRUE(app_.device("remoteConfig.pushUpdate", {{"updatedKeys", {"k"}}}));
  addListener("l3");
  // settleCalls makes sure l3 is registered before the second push, otherwise the push could
  // arrive before anyone is listening.
  settleCalls();
  ASSERT_TRUE(app_.device("remoteConfig.pushUpdate", {{"updatedKeys", {"k"}}}));
  ASSERT_TRUE(app_.waitForId("l3"));
  EXPECT_FALSE(app_.waitForId("l1", 0ms));
  EXPECT_FALSE(app_.waitForId("l2", 0ms));
}

TEST_F(RemoteConfigE2eTest, FetchFailuresRejectAndOnlyTheServiceErrorIsLogged) {
  // Two failures are queued: one for fetchAndActivate, given only a status, and one for fetch,
  // given a description and a detail. The call without a detail is not logged, so only "NetError"
  // ends up in the bridge log.
  ASSERT_TRUE(
      app_.device("remoteConfig.failNext", {{"op", "fetchAndActivate"}, {"status", "error"}}));
  ASSERT_TRUE(app_.device("remoteConfig.failNext",
                          {{"op", "fetch"}, {"description", "Offline."}, {"detail", "NetError"}}));
  auto status = app_.call(kPlugin, "fetchAndActivate");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->at("message"), "fetchAndActivate failed.");
  auto fetched = app_.call(kPlugin, "fetchConfig", {{"minimumFetchIntervalInSeconds", "60"}});
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->at("type"), "reject");
  EXPECT_EQ(fetched->at("message"), "Offline.");

  std::vector<std::string> lines;
  for (const auto& entry : app_.journal("bridge")) {
    if (entry.at("op") == "log") lines.emplace_back(entry.at("args").at("line").as_string());
  }
  EXPECT_EQ(lines, std::vector<std::string>{"[ FirebaseRemoteConfig ]  NetError\n"});
  auto fetches = app_.journal("remoteConfig");
  auto fetch = std::find_if(fetches.begin(), fetches.end(),
                            [](const json::value& entry) { return entry.at("op") == "fetch"; });
  ASSERT_NE(fetch, fetches.end());
  // The fetch the plugin made is journaled with expirationDuration 43200, even though fetchConfig
  // was passed 60.
  EXPECT_EQ(fetch->at("args"), parse(R"({"expirationDuration": 43200})"));
}

TEST_F(RemoteConfigE2eTest, ATemplateOutOfFormatIsRefusedAndThePreviousOneStays) {
  // Template "A" is installed directly, so fetchAndActivate below serves it once the refused
  // publish has left it in place.
  ASSERT_TRUE(app_.device("remoteConfig.setServerTemplate", {{"template", exportedTemplate("A")}}));
  auto refused = app_.device(
      "remoteConfig.publish",
      {{"template", parse(R"({"parameters": {"welcome": {"defaultValue": {"value": 1}}}})")}});
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->at("ok"), false);
  EXPECT_EQ(refused->at("message"),
            R"(parameters["welcome"].defaultValue.value: must be a string)");
  ASSERT_TRUE(app_.call(kPlugin, "fetchAndActivate"));
  EXPECT_EQ(value("getString", "welcome"), parse(R"({"value": "A", "source": 2})"));
}

// The directory name uses the process id. It is removed in the fixture's destructor, which runs
// after each test body's own AppProcess has already been destroyed.
class RemoteConfigFilesE2eTest : public ::testing::Test {
 protected:
  ~RemoteConfigFilesE2eTest() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(dir_);
    const auto path = (dir_ / name).string();
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the program is started.
    std::ofstream(path) << content;
    return path;
  }
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("remote_config_e2e_" + std::to_string(::getpid()));
};

TEST_F(RemoteConfigFilesE2eTest, TheProgramServesTheFilesNamedByTheVariables) {
  AppProcess::Options options;
  options.env["APP_HOST_REMOTE_CONFIG_DEFAULTS"] = write("defaults.json", R"({"a": "1"})");
  options.env["APP_HOST_REMOTE_CONFIG_TEMPLATE"] =
      write("template.json", R"({"parameters": {"b": {"defaultValue": {"value": "2"}}}})");
  AppProcess app(options);
  // "a" comes from the defaults file (source 1) and "b" from the template file (source 2).
  // getNumber turns the strings "1" and "2" into the numbers 1 and 2.
  ASSERT_TRUE(app.call(kPlugin, "fetchAndActivate"));
  auto a = app.call(kPlugin, "getNumber", {{"key", "a"}});
  auto b = app.call(kPlugin, "getNumber", {{"key", "b"}});
  ASSERT_TRUE(a && b) << app.errorOutput();
  EXPECT_EQ(a->at("data"), parse(R"({"value": 1, "source": 1})"));
  EXPECT_EQ(b->at("data"), parse(R"({"value": 2, "source": 2})"));
}

TEST_F(RemoteConfigFilesE2eTest, ATemplateFileOutOfFormatStopsTheProgramAtStart) {
  // Here "parameters" is an array, but it must be an object. The program exits with a nonzero
  // status and names both the file and the offending field on stderr.
  const auto path = write("bad.json", R"({"parameters": []})");
  AppProcess::Options options;
  options.env["APP_HOST_REMOTE_CONFIG_TEMPLATE"] = path;
  AppProcess app(options);
  auto status = app.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_THAT(app.errorOutput(), HasSubstr(path));
  EXPECT_THAT(app.errorOutput(), HasSubstr("parameters: must be an object"));
}

}  // namespace
}  // namespace e2e
