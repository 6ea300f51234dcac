// The program's command line: flags beside the APP_HOST_* variables, a flag winning over its
// variable. Reading it only sorts the words; the values are checked where the variables are.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

struct CommandLine {
  enum class Action { kRun, kHelp, kVersion };

  Action action = Action::kRun;
  // --new-token: the kept bridge token is replaced with a fresh one, which is kept in its place.
  bool newToken = false;
  // The variables the flags set: name -> value. Repeated --allow-origin flags are joined with
  // commas, as APP_HOST_ALLOWED_ORIGINS takes them.
  std::map<std::string, std::string, std::less<>> variables;

  // The value of `name`: the flag's when a flag set it, else `getenv`'s.
  const char* value(const char* name, const std::function<const char*(const char*)>& getenv) const;

  // `message` (an error about the settings) with the variable a flag set renamed to that flag, so
  // that "APP_HOST_PORT must be a port number" reads "--port must be a port number".
  std::string inFlagTerms(std::string message) const;
};

// Reads the words after the program's name. Fails, naming the word, for an unknown flag, a flag
// without its value, an empty value or a word that is not a flag.
Result<CommandLine> readCommandLine(std::span<const char* const> words);

// What --help prints: every flag with its variable.
std::string usageText(std::string_view program);

// What --version prints.
std::string versionText(std::string_view program);

}  // namespace host
