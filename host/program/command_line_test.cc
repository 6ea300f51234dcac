/*
 * Checks readCommandLine through a vector wrapper, with getenv replaced by plain functions. The
 * tests cover both value forms, a flag's precedence over its variable, joined origins, the help
 * and version actions, exact error messages, renaming in inFlagTerms and the usage listing.
 */
#include "host/program/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

Result<CommandLine> read(std::vector<const char*> words) { return readCommandLine(words); }

// getenv replacements: one where no variable is set and one where every name reads "9", so any
// other answer must come from a flag.
const char* noVariables(const char*) { return nullptr; }
const char* everyVariableIsNine(const char*) { return "9"; }

TEST(CommandLine, FlagsSetTheirVariablesInEitherForm) {
  auto line = read({"--port", "0", "--web-dir=/srv/www", "--transport", "stdio", "--token", "t",
                    "--config=c.json", "--state", ":memory:", "--project-id=p"});
  ASSERT_TRUE(line) << line.error().message;
  EXPECT_EQ(line->action, CommandLine::Action::kRun);
  const std::map<std::string, std::string, std::less<>> expected{
      {"APP_HOST_PORT", "0"},          {"APP_HOST_WEB_DIR", "/srv/www"},
      {"APP_HOST_TRANSPORT", "stdio"}, {"APP_HOST_TOKEN", "t"},
      {"APP_HOST_CONFIG", "c.json"},   {"APP_HOST_STATE", ":memory:"},
      {"APP_HOST_PROJECT_ID", "p"}};
  EXPECT_EQ(line->variables, expected);
}

TEST(CommandLine, AFlagWinsOverItsVariable) {
  auto line = read({"--port=1234"});
  ASSERT_TRUE(line);
  // The flag's "1234" beats the environment's "9". A name no flag set falls through to getenv,
  // null included.
  EXPECT_STREQ(line->value("APP_HOST_PORT", everyVariableIsNine), "1234");
  EXPECT_STREQ(line->value("APP_HOST_TOKEN", everyVariableIsNine), "9");
  EXPECT_EQ(line->value("APP_HOST_TOKEN", noVariables), nullptr);
}

TEST(CommandLine, RepeatedOriginsAreJoined) {
  auto line = read({"--allow-origin", "http://localhost:5173", "--allow-origin=http://[::1]:3000"});
  ASSERT_TRUE(line);
  EXPECT_EQ(line->variables.at("APP_HOST_ALLOWED_ORIGINS"),
            "http://localhost:5173,http://[::1]:3000");
}

TEST(CommandLine, NewTokenIsASwitchWithoutValue) {
  EXPECT_FALSE(read({"--port", "1"})->newToken);
  auto line = read({"--new-token", "--port", "1"});
  ASSERT_TRUE(line);
  EXPECT_TRUE(line->newToken);
  EXPECT_EQ(line->variables.at("APP_HOST_PORT"), "1");
  EXPECT_EQ(read({"--new-token=yes"}).error().message, "--new-token takes no value");
  EXPECT_EQ(read({"--new-tokens"}).error().message, "unknown flag --new-tokens");
}

TEST(CommandLine, HelpAndVersionAreActions) {
  // --help after valid flags still sets the action; the flags before it are read as usual.
  EXPECT_EQ(read({"--port", "1", "--help"})->action, CommandLine::Action::kHelp);
  EXPECT_EQ(read({"-h"})->action, CommandLine::Action::kHelp);
  EXPECT_EQ(read({"--version"})->action, CommandLine::Action::kVersion);
}

TEST(CommandLine, BadWordsAreNamed) {
  struct Case {
    std::vector<const char*> words;
    std::string error;
  };
  // Each case pins the message word for word; runHost prints it and returns exit status 2.
  for (const Case& c : std::vector<Case>{
           {{"--prot", "1"}, "unknown flag --prot"},
           {{"--port-number=1"}, "unknown flag --port-number"},
           {{"-p", "1"}, "unknown flag -p"},
           {{"serve"}, "unexpected argument \"serve\""},
           {{"--port"}, "--port needs a value (PORT)"},
           {{"--token="}, "--token must not be empty"},
           {{"--port", "1", "--port=2"}, "--port is given twice"},
           {{"--allow-origin", "http://a:1,http://b:2"},
            "--allow-origin takes one origin; repeat the flag for more"},
       }) {
    auto line = read(c.words);
    ASSERT_FALSE(line) << c.error;
    EXPECT_EQ(line.error().message, c.error);
  }
}

TEST(CommandLine, SettingErrorsNameTheFlagThatGaveTheValue) {
  auto line = read({"--port", "x"});
  ASSERT_TRUE(line);
  // The flag gave "x", so the variable's name in the error becomes --port.
  EXPECT_EQ(line->inFlagTerms("APP_HOST_PORT must be a port number, not \"x\""),
            "--port must be a port number, not \"x\"");
  // A value from the environment keeps its variable's name.
  EXPECT_EQ(line->inFlagTerms("APP_HOST_TOKEN must be longer"), "APP_HOST_TOKEN must be longer");
}

TEST(CommandLine, UsageNamesEveryFlagAndItsVariable) {
  const std::string usage = usageText("app");
  // Finding each word anywhere in the text is enough: the layout, and which variable sits beside
  // which flag, are not checked.
  for (const char* word :
       {"--port", "APP_HOST_PORT", "--web-dir", "APP_HOST_WEB_DIR", "--transport",
        "APP_HOST_TRANSPORT", "--token", "APP_HOST_TOKEN", "--config", "APP_HOST_CONFIG", "--state",
        "APP_HOST_STATE", "--project-id", "APP_HOST_PROJECT_ID", "--allow-origin",
        "APP_HOST_ALLOWED_ORIGINS", "--help", "--version"}) {
    EXPECT_NE(usage.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace host
