/*
 * Runs readStateSetting with project id news over a table of environments, each read through a
 * lambda over a map in place of the process's own. A case that names a file must give that exact
 * path and default flag; for the default place it must also give the earlier default paths around
 * the project's folder. A case without a file must fail with its words.
 */
#include "host/store/state_setting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace host {
namespace {

using ::testing::HasSubstr;

TEST(StateSetting, NamesTheFileFromTheEnvironment) {
  // A relative APP_HOST_STATE is made absolute against the working folder, read here so that the
  // expected path matches.
  const std::string cwd = std::filesystem::current_path().string();
  const struct {
    std::map<std::string, std::string> environment;
    std::string file;  // empty: an error that holds `error`
    bool isDefault;
    std::string error;
  } cases[] = {
      {{{"APP_HOST_STATE", ":memory:"}, {"HOME", "/home/u"}}, ":memory:", false, ""},
      {{{"APP_HOST_STATE", "/var/tmp/a/../device.db"}}, "/var/tmp/device.db", false, ""},
      {{{"APP_HOST_STATE", "device.db"}}, cwd + "/device.db", false, ""},
      {{{"APP_HOST_STATE", ""}, {"HOME", "/home/u"}}, "", false, "APP_HOST_STATE is empty"},
      {{{"XDG_STATE_HOME", "/x/state"}, {"HOME", "/home/u"}},
       "/x/state/app/news/state.db",
       true,
       ""},
      // A relative XDG_STATE_HOME is ignored, as the XDG base directories say.
      {{{"XDG_STATE_HOME", "x/state"}, {"HOME", "/home/u"}},
       "/home/u/.local/state/app/news/state.db",
       true,
       ""},
      {{{"XDG_STATE_HOME", ""}, {"HOME", "/home/u/"}},
       "/home/u/.local/state/app/news/state.db",
       true,
       ""},
      {{}, "", false, "neither HOME nor XDG_STATE_HOME is set"},
  };
  for (const auto& c : cases) {
    auto setting = readStateSetting(
        [&c](const char* name) -> const char* {
          // An absent key gives nullptr, as getenv does for an unset variable.
          auto found = c.environment.find(name);
          return found != c.environment.end() ? found->second.c_str() : nullptr;
        },
        "news");
    if (c.file.empty()) {
      // On an unexpected success, the message shows the file it named.
      ASSERT_FALSE(setting) << setting->file;
      EXPECT_THAT(setting.error().message, HasSubstr(c.error));
      continue;
    }
    ASSERT_TRUE(setting) << setting.error().message;
    EXPECT_EQ(setting->file, c.file);
    EXPECT_EQ(setting->isDefault, c.isDefault) << c.file;
    if (c.isDefault) {
      // The folder before /news/: for /x/state/app/news/state.db it is /x/state/app.
      const std::string folder = c.file.substr(0, c.file.find("/news/"));
      EXPECT_EQ(setting->earlierDefault, folder + "/state.db");
      EXPECT_EQ(setting->earlierDefaultMovesTo, folder + "/demo-app/state.db");
    }
  }
}

}  // namespace
}  // namespace host
