/*
 * Tests the two settings readers of the composition root: loadPluginSettings against files written
 * into a per-test temporary directory, and readHostSettings against a fake getenv backed by a map
 * or by one name and value. The fixture makes the directory in its constructor and removes it,
 * with everything in it, in its destructor, so each TEST_F starts with an empty directory. The
 * settings tests check each default with only HOME set, each variable read when it is set, and
 * that each bad value gives an error whose message names its variable.
 */
#include "host/program/composition_root.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace host {
namespace {

using platform::JsObject;

class ConfigFileTest : public ::testing::Test {
 protected:
  ConfigFileTest() {
    // The process id and the test's name keep concurrent runs and different tests from sharing a
    // directory.
    dir_ = std::filesystem::temp_directory_path() /
           ("config_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  ~ConfigFileTest() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path write(const std::string& text) {
    auto file = dir_ / "config.json";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before loadPluginSettings reads it; each call overwrites the same config.json.
    std::ofstream(file) << text;
    return file;
  }

  std::filesystem::path dir_;
};

TEST_F(ConfigFileTest, AMissingFileOrNoPluginsMeansNoSettings) {
  // Both cases must give an empty object: a path that was never written, and a valid object that
  // has no "plugins".
  for (const auto& file : {dir_ / "absent.json", write(R"({"other":1})")}) {
    auto settings = loadPluginSettings(file);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_EQ(*settings, JsObject());
  }
}

TEST_F(ConfigFileTest, ReadsThePluginsObject) {
  auto settings =
      loadPluginSettings(write(R"({"plugins":{"P":{"presentationOptions":["badge"]}}})"));
  ASSERT_TRUE(settings) << settings.error().message;
  EXPECT_EQ(*settings,
            (JsObject{{"P", JsObject{{"presentationOptions", platform::JsArray{"badge"}}}}}));
}

TEST_F(ConfigFileTest, AMalformedFileIsAnErrorNamingTheFileAndTheFault) {
  const std::pair<std::string, std::string> cases[] = {
      {"{", "not valid JSON"},
      {"[1]", "the file must hold a JSON object"},
      {R"({"plugins":[]})", "\"plugins\" must be an object"},
  };
  for (const auto& [text, fault] : cases) {
    const auto file = write(text);
    auto settings = loadPluginSettings(file);
    ASSERT_FALSE(settings) << text;
    const std::string& error = settings.error().message;
    // Each fault message must hold the file's path as well as its own phrase.
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_NE(error.find(fault), std::string::npos) << error;
  }
}

TEST(HostSettings, DefaultsAndValues) {
  // Only HOME is set, so every APP_HOST_* variable takes its default; the expected state file
  // below lies under this HOME.
  std::map<std::string, std::string> vars = {{"HOME", "/home/u"}};
  auto getenv = [&vars](const char* name) -> const char* {
    auto it = vars.find(name);
    // An unset variable reads as null, as the C getenv does; the c_str pointer stays valid until
    // `vars` is reassigned below, after the first read has finished.
    return it == vars.end() ? nullptr : it->second.c_str();
  };
  auto settings = readHostSettings(getenv);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->transport, "websocket");
  EXPECT_EQ(settings->port, HostSettings::kDefaultPort);
  EXPECT_EQ(settings->configFile, settings->webDir / "config.json");
  EXPECT_EQ(settings->journal.maxEntries, JournalLimits::kDefaultEntries);
  EXPECT_EQ(settings->journal.maxBytes, JournalLimits::kDefaultBytes);
  EXPECT_EQ(settings->state.file, "/home/u/.local/state/app/demo-app/state.db");
  EXPECT_TRUE(settings->state.isDefault);
  EXPECT_EQ(settings->journalHistory, 1'000'000u);
  EXPECT_EQ(settings->projectId, "demo-app");

  // Assigning replaces the whole map, so HOME is unset for the second read; the lambda captures
  // `vars` by reference and sees the new contents.
  vars = {{"APP_HOST_TRANSPORT", "stdio"},
          {"APP_HOST_PORT", "0"},
          {"APP_HOST_TOKEN", "0123456789abcdef-_ABCDEFghijklmn"},
          {"APP_HOST_WEB_DIR", "/w"},
          {"APP_HOST_CONFIG", "/c.json"},
          {"APP_HOST_JOURNAL_ENTRIES", "500"},
          {"APP_HOST_JOURNAL_MIB", "3"},
          {"APP_HOST_STATE", ":memory:"},
          {"APP_HOST_JOURNAL_HISTORY", "2000"},
          {"APP_HOST_ALLOWED_ORIGINS", "http://localhost:5173,https://dev.test:8443"},
          {"APP_HOST_PROJECT_ID", "my-app-42"}};
  settings = readHostSettings(getenv);
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->transport, "stdio");
  EXPECT_EQ(settings->port, 0);
  EXPECT_EQ(settings->token, "0123456789abcdef-_ABCDEFghijklmn");
  EXPECT_EQ(settings->webDir, "/w");
  EXPECT_EQ(settings->configFile, "/c.json");
  EXPECT_EQ(settings->journal.maxEntries, 500u);
  // APP_HOST_JOURNAL_MIB counts mebibytes: 3 becomes 3 * 1024 * 1024 = 3145728 bytes.
  EXPECT_EQ(settings->journal.maxBytes, 3u * 1024 * 1024);
  EXPECT_EQ(settings->state.file, ":memory:");
  EXPECT_EQ(settings->journalHistory, 2000u);
  ASSERT_EQ(settings->allowedOrigins.size(), 2u);
  EXPECT_EQ(originText(settings->allowedOrigins[1]), "https://dev.test:8443");
  EXPECT_EQ(settings->projectId, "my-app-42");
}

TEST(HostSettings, BadValuesAreErrors) {
  // Each pair is the only variable set for its read, so the error can come only from that value.
  for (auto [name, value] :
       {std::pair{"APP_HOST_TRANSPORT", "pipe"}, std::pair{"APP_HOST_PORT", "65536"},
        std::pair{"APP_HOST_PORT", "80x"}, std::pair{"APP_HOST_PORT", "-1"},
        // A fixed token: under 32 characters, or with a character outside [0-9A-Za-z_-].
        std::pair{"APP_HOST_TOKEN", "a"},
        std::pair{"APP_HOST_TOKEN", "0123456789abcdef0123456789abcde"},
        std::pair{"APP_HOST_TOKEN", "0123456789abcdef0123456789abcde+"},
        std::pair{"APP_HOST_TOKEN", "0123456789abcdef 0123456789abcdef"},
        std::pair{"APP_HOST_TOKEN", "0123456789abcdef0123456789abcd\xc3\xa9"},
        std::pair{"APP_HOST_JOURNAL_ENTRIES", "0"}, std::pair{"APP_HOST_JOURNAL_ENTRIES", "1e5"},
        std::pair{"APP_HOST_JOURNAL_MIB", "0"}, std::pair{"APP_HOST_JOURNAL_MIB", "99999999"},
        std::pair{"APP_HOST_ALLOWED_ORIGINS", "http://localhost:5173/"},
        std::pair{"APP_HOST_STATE", ""}, std::pair{"APP_HOST_JOURNAL_HISTORY", "0"},
        std::pair{"APP_HOST_PROJECT_ID", "My-App"}, std::pair{"APP_HOST_PROJECT_ID", "a/b"},
        std::pair{"APP_HOST_PROJECT_ID", "a?b"}}) {
    // Both values point at string literals, so the returned pointer outlives the lambda.
    auto getenv = [name = name, value = value](const char* asked) -> const char* {
      return std::string_view(asked) == name ? value : nullptr;
    };
    auto settings = readHostSettings(getenv);
    ASSERT_FALSE(settings) << name << "=" << value;
    // The message must name the variable, as readHostSettings promises in its header.
    EXPECT_NE(settings.error().message.find(name), std::string::npos) << settings.error().message;
  }
}

}  // namespace
}  // namespace host
