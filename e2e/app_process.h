// Runs the built program (bin/app) in stdio mode for end-to-end tests: sends protocol lines, waits
// with a timeout for the messages that answer them, plays the device channel and reads the
// journal. Protocol messages are parsed as they arrive; the program's other standard output lines
// and its standard error are kept for the test to look at.
#pragma once

#include <sys/types.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;
namespace json = boost::json;

// How long a test waits for an answer before it fails.
inline constexpr std::chrono::milliseconds kDefaultTimeout = 10s;

struct AppProcessOptions {
  // Set in the program's environment beside the test's own; APP_HOST_TRANSPORT is "stdio" unless
  // given.
  std::map<std::string, std::string> env = {};
  // Left out of the program's environment (APP_HOST_STATE, say, for the default state file).
  std::vector<std::string> unset = {};
  // The program; by default the one this build made.
  std::string binary = APP_BINARY_PATH;
  // The words after the program's name.
  std::vector<std::string> args = {};
  // The program's limit of open file descriptors (RLIMIT_NOFILE); 0 leaves the test's own.
  unsigned maxOpenFiles = 0;
};

class AppProcess {
 public:
  using Options = AppProcessOptions;

  // Starts the program; throws std::runtime_error when it cannot be started.
  explicit AppProcess(Options options = {});
  // Closes the program's input and waits for it to end (killing it after kDefaultTimeout).
  ~AppProcess();
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // Writes `line` and a line feed to the program's standard input.
  void sendLine(std::string_view line);
  void send(const json::object& message) { sendLine(json::serialize(message)); }
  // A fresh id ("e2e-1", "e2e-2", ...).
  std::string nextId();

  // Sends a call with a fresh id and waits for its first answer; nothing on timeout.
  std::optional<json::object> call(std::string_view plugin, std::string_view method,
                                   json::object options = {},
                                   std::chrono::milliseconds timeout = kDefaultTimeout);
  // Runs a device action and returns its device-result; nothing on timeout.
  std::optional<json::object> device(std::string_view action, json::object args = {},
                                     std::chrono::milliseconds timeout = kDefaultTimeout);
  // The journal's entries (of one component), read through journal.read. Fails the test when
  // the read fails.
  json::array journal(const std::optional<std::string>& component = std::nullopt);

  // Waits for the first message not yet taken that `match` accepts, and takes it.
  std::optional<json::object> waitFor(const std::function<bool(const json::object&)>& match,
                                      std::chrono::milliseconds timeout = kDefaultTimeout);
  std::optional<json::object> waitForId(std::string_view id,
                                        std::chrono::milliseconds timeout = kDefaultTimeout);
  std::optional<json::object> waitForType(std::string_view type,
                                          std::chrono::milliseconds timeout = kDefaultTimeout);
  // Messages received and not taken yet.
  std::vector<json::object> untaken() const;

  // Ends the program's standard input.
  void closeInput();
  void signal(int signal);
  // The exit status once the program has ended (128 + signal when killed) and what it wrote has
  // been read; nothing on timeout.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kDefaultTimeout);

  // Standard output lines that were not protocol messages, in order.
  std::vector<std::string> outputLines() const;
  // Everything written to standard error so far.
  std::string errorOutput() const;
  // Waits until standard error holds `text`; what it holds then, or nothing on timeout.
  std::optional<std::string> waitForErrorOutput(
      std::string_view text, std::chrono::milliseconds timeout = kDefaultTimeout);
  // The port of the WebSocket server, read from the dev console's start line once it is written;
  // nothing when it is not written in time.
  std::optional<std::uint16_t> waitForServerPort(
      std::chrono::milliseconds timeout = kDefaultTimeout);

 private:
  void readOutput(int fd);
  void readErrors(int fd);
  void readerDone();
  void awaitExit();

  pid_t pid_ = -1;
  std::mutex inputMutex_;  // guards input_ and the writes to it
  int input_ = -1;
  int nextId_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<json::object> inbox_;
  std::vector<std::string> outputLines_;
  std::string errors_;
  std::optional<int> exitStatus_;
  // Readers that have reached the end of their pipe: the program's last words are in.
  int readersDone_ = 0;
  std::thread outputReader_;
  std::thread errorReader_;
  std::thread waiter_;
};

}  // namespace e2e
