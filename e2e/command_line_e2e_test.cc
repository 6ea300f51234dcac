// The program's command line, run as a user runs it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/app_process.h"
#include "host/testing/scratch_folder.h"

namespace {

using e2e::AppProcess;
using e2e::AppProcessOptions;

// The usage text is joined from every output line so each flag and its environment variable can be
// found anywhere in it; only their presence is checked, not layout or order.
TEST(CommandLineE2e, HelpListsEveryFlagWithItsVariableAndVersionNamesTheProgram) {
  AppProcess help({.args = {"--help"}});
  ASSERT_EQ(help.waitForExit(), 0) << help.errorOutput();
  std::string usage;
  for (const std::string& line : help.outputLines()) usage += line + "\n";
  for (const char* word :
       {"--port", "APP_HOST_PORT", "--web-dir", "APP_HOST_WEB_DIR", "--transport",
        "APP_HOST_TRANSPORT", "--token", "APP_HOST_TOKEN", "--config", "APP_HOST_CONFIG", "--state",
        "APP_HOST_STATE", "--project-id", "APP_HOST_PROJECT_ID", "--allow-origin",
        "APP_HOST_ALLOWED_ORIGINS", "--version"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word << " in\n" << usage;
  }

  // --version must exit zero and print exactly one line, and that line must begin with "app " and
  // the program's name.
  AppProcess version({.args = {"--version"}});
  ASSERT_EQ(version.waitForExit(), 0) << version.errorOutput();
  ASSERT_EQ(version.outputLines().size(), 1u);
  EXPECT_TRUE(version.outputLines()[0].starts_with("app ")) << version.outputLines()[0];
}

// Each case must end with exit status 2 and an error output that contains the expected text as a
// substring, which is why the allow-origin case only needs to match the start of its message.
TEST(CommandLineE2e, AnUnknownFlagOrABadValueStopsTheProgramNamingIt) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--prot", "8080"}, "app: unknown flag --prot"},
      {{"--port", "70000"}, "app: --port must be a port number from 0 to 65535, not \"70000\""},
      {{"--transport=pipe"}, "app: --transport must be \"websocket\" or \"stdio\", not \"pipe\""},
      {{"--token", "short"}, "app: --token must be at least 32 characters"},
      {{"--allow-origin", "localhost:3000"}, "app: --allow-origin: \"localhost:3000\" is not"},
      {{"--web-dir"}, "app: --web-dir needs a value"},
  };
  for (const Case& c : cases) {
    AppProcess app({.args = c.args});
    EXPECT_EQ(app.waitForExit(), 2) << c.message;
    EXPECT_NE(app.errorOutput().find(c.message), std::string::npos) << app.errorOutput();
  }
}

// A token that is easily guessed, or too long for a request head, stops the program before it
// keeps or serves anything, whichever way it is given.
TEST(CommandLineE2e, AWeakOrOverlongTokenStopsTheProgramNamingItsSetting) {
  // The state path sits in a scratch folder and the test never creates it, so its absence after
  // each run shows the program stopped before it made the file.
  host::testing::ScratchFolder folder;
  const std::string state = folder.file("state.db");
  struct Case {
    AppProcessOptions options;
    std::string message;
  };
  // Forty zeros and forty 'a's pass the 32-character length rule but have one distinct character
  // each; the third token has ten distinct digits but is 17010 characters long, past 1024. The
  // message names --token or APP_HOST_TOKEN, whichever way the token was given.
  const Case cases[] = {
      {{.env = {{"APP_HOST_STATE", state}}, .args = {"--token", std::string(40, '0')}},
       "app: --token must have at least 8 distinct characters"},
      {{.env = {{"APP_HOST_STATE", state}, {"APP_HOST_TOKEN", std::string(40, 'a')}}},
       "app: APP_HOST_TOKEN must have at least 8 distinct characters"},
      {{.env = {{"APP_HOST_STATE", state},
                {"APP_HOST_TOKEN", "0123456789" + std::string(17000, 'a')}}},
       "app: APP_HOST_TOKEN must be at most 1024 characters"},
  };
  for (const Case& c : cases) {
    AppProcess app(c.options);
    EXPECT_EQ(app.waitForExit(), 2) << c.message;
    EXPECT_NE(app.errorOutput().find(c.message), std::string::npos) << app.errorOutput();
    EXPECT_FALSE(std::filesystem::exists(state)) << "the state file was made";
  }
}

TEST(CommandLineE2e, AFlagWinsOverItsVariable) {
  // The variable alone would stop the program.
  AppProcess app({.env = {{"APP_HOST_TRANSPORT", "pipe"}}, .args = {"--transport", "stdio"}});
  // A resolved answer shows the program started on stdio; with only the variable's "pipe" it would
  // have stopped with status 2, like the --transport=pipe case above.
  const auto answer = app.call("FirebaseAnalytics", "getAppInstanceId");
  ASSERT_TRUE(answer) << app.errorOutput();
  EXPECT_EQ(answer->at("type"), "resolve") << *answer;
}

}  // namespace
