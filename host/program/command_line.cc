/*
 * Sorts the words after the program's name against one table of flags, each tied to the
 * environment variable it sets, and stores each value under that variable's name. value() looks a
 * name up among those before asking the caller's getenv, and inFlagTerms() maps a variable back to
 * its flag in a settings error. usageText() prints the same table, so a row added to kFlags is
 * read, looked up and listed with no other change.
 */
#include "host/program/command_line.h"

#include <algorithm>
#include <array>

namespace host {

namespace {

// One row of the table: the word as typed, the variable it sets, the placeholder shown in errors
// and help, and the help line. A repeatable flag gathers its values instead of failing on a second
// one.
struct Flag {
  std::string_view name;
  std::string_view variable;
  std::string_view valueName;
  std::string_view meaning;
  bool repeatable = false;
};

constexpr std::array kFlags{
    Flag{"--port", "APP_HOST_PORT", "PORT",
         "loopback port of the HTTP/WebSocket server; 0 picks a free one (default 8417)"},
    Flag{"--web-dir", "APP_HOST_WEB_DIR", "DIR", "the folder of web content to serve"},
    Flag{"--transport", "APP_HOST_TRANSPORT", "NAME", "websocket (default) or stdio"},
    Flag{"--token", "APP_HOST_TOKEN", "TOKEN",
         "a fixed bridge token: 32 to 1024 letters, digits, '-' or '_', 8 or more of them distinct "
         "(default: random)"},
    Flag{"--config", "APP_HOST_CONFIG", "FILE",
         "the web application's configuration file (default: config.json in the web folder)"},
    Flag{"--state", "APP_HOST_STATE", "FILE",
         "the device's state database; :memory: keeps nothing"},
    Flag{"--project-id", "APP_HOST_PROJECT_ID", "ID",
         "the project the emulated services answer for (default demo-app)"},
    Flag{"--allow-origin", "APP_HOST_ALLOWED_ORIGINS", "ORIGIN",
         "a page origin (scheme://host:port) beside the host's own that may open the bridge; "
         "repeatable",
         true},
};

// Matches whole names only, so "--port-number" finds nothing rather than --port.
const Flag* findFlag(std::string_view name) {
  auto found = std::find_if(kFlags.begin(), kFlags.end(),
                            [name](const Flag& flag) { return flag.name == name; });
  return found == kFlags.end() ? nullptr : &*found;
}

}  // namespace

const char* CommandLine::value(const char* name,
                               const std::function<const char*(const char*)>& getenv) const {
  auto found = variables.find(std::string_view(name));
  // Only flags given on this command line are in variables; any other name goes to getenv, whose
  // null passes through.
  return found != variables.end() ? found->second.c_str() : getenv(name);
}

std::string CommandLine::inFlagTerms(std::string message) const {
  for (const Flag& flag : kFlags) {
    // Variables that came from the environment are skipped, so their errors keep the variable's
    // name. Only the first occurrence is renamed.
    if (!variables.contains(flag.variable)) continue;
    std::size_t at = message.find(flag.variable);
    if (at != std::string::npos) message.replace(at, flag.variable.size(), flag.name);
  }
  return message;
}

Result<CommandLine> readCommandLine(std::span<const char* const> words) {
  CommandLine line;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--help" || word == "-h") {
      line.action = CommandLine::Action::kHelp;
      continue;
    }
    if (word == "--version") {
      line.action = CommandLine::Action::kVersion;
      continue;
    }
    // For "--port=1" equals is 6 and name is "--port"; without '=' the name is the whole word and
    // the value is the next word.
    const std::size_t equals = word.find('=');
    const std::string_view name = word.substr(0, equals);
    // Only words starting with "--" are looked up, so "-p" fails as an unknown flag and a word
    // without a dash fails as an unexpected argument.
    const Flag* flag = word.starts_with("--") ? findFlag(name) : nullptr;
    if (flag == nullptr) {
      if (!word.starts_with("-")) return fail("unexpected argument \"" + std::string(word) + "\"");
      return fail("unknown flag " + std::string(name));
    }
    std::string_view value;
    if (equals != std::string_view::npos) {
      value = word.substr(equals + 1);
    } else if (i + 1 < words.size()) {
      // Takes the next word whatever it is, so "--port --help" gives --port the value "--help".
      value = words[++i];
    } else {
      return fail(std::string(flag->name) + " needs a value (" + std::string(flag->valueName) +
                  ")");
    }
    if (value.empty()) return fail(std::string(flag->name) + " must not be empty");
    if (flag->repeatable && value.find(',') != std::string_view::npos) {
      return fail(std::string(flag->name) + " takes one origin; repeat the flag for more");
    }
    // operator[] creates an empty entry on first use, which is why empty values are refused above:
    // an empty stored string means the flag was not seen yet. A second --allow-origin turns "a"
    // into "a,b", while a second --port fails.
    std::string& stored = line.variables[std::string(flag->variable)];
    if (flag->repeatable && !stored.empty()) {
      stored += ',';
    } else if (!stored.empty()) {
      return fail(std::string(flag->name) + " is given twice");
    }
    stored += value;
  }
  return line;
}

std::string usageText(std::string_view program) {
  std::string text = "Usage: " + std::string(program) +
                     " [FLAG]...\n"
                     "Runs the app on this machine with emulated services, a loopback server for "
                     "its web content and the dev console.\nEach flag wins over the variable named "
                     "beside it.\n\n";
  for (const Flag& flag : kFlags) {
    std::string head = "  " + std::string(flag.name) + " " + std::string(flag.valueName);
    // Pads the head to column 27 so the variable names line up, keeping at least one space when
    // the head is longer. "  --port PORT" is 13 characters and gets 14 spaces.
    head.resize(std::max<std::size_t>(head.size() + 1, 27), ' ');
    text += head + std::string(flag.variable) + "\n" + std::string(27, ' ') +
            std::string(flag.meaning) + "\n";
  }
  text +=
      "  -h, --help               this text\n"
      "  --version                the program's version\n\n"
      "A flag's value follows it as the next word or after '='. A bad flag or value stops "
      "the program with exit status 2.\n";
  return text;
}

std::string versionText(std::string_view program) {
  return std::string(program) + " " + APP_VERSION + "\n";
}

}  // namespace host
