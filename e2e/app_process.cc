/*
 * Starts the program with posix_spawn behind three pipes and runs three threads around it: one
 * splits standard output into lines, filing JSON objects in inbox_ and the rest in outputLines_,
 * one appends standard error to errors_, and one waits for the exit status. All three share mutex_
 * and wake changed_ on each change, so every waiting method is a wait_for on changed_ with a
 * predicate over that state. Requests carry ids from nextId and are matched to their answers by
 * id, whatever order answers arrive in. Writes take inputMutex_ alone, so a blocked write never
 * holds up the readers.
 */
#include "e2e/app_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

// The test process's environment, copied into the child's.
extern char** environ;

namespace e2e {

namespace {

// O_CLOEXEC keeps each pipe end out of the child except where dup2 places it on 0, 1 or 2, so the
// child holds no stray ends and the readers still see end of file.
void makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe: " + std::string(strerror(errno)));
}

}  // namespace

AppProcess::AppProcess(Options options) {
  // A program that has gone must not take the test with it when the test writes to it.
  ::signal(SIGPIPE, SIG_IGN);
  // A map, so later settings replace earlier ones; entries without '=' are dropped.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) {
      env[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
  }
  env["APP_HOST_TRANSPORT"] = "stdio";
  // A test keeps no device across runs unless it names a file: never the user's state folder.
  env["APP_HOST_STATE"] = ":memory:";
  // Order matters: the options' env overrides the two defaults above, then unset removes names
  // whether inherited or set here.
  for (const auto& [name, value] : options.env) env[name] = value;
  for (const std::string& name : options.unset) env.erase(name);
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  // envp points into envText's strings, so envText must live until posix_spawn has run.
  std::vector<char*> envp;
  for (auto& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);

  // Index 0 is each pipe's read end and index 1 its write end.
  int in[2], out[2], err[2];
  makePipe(in);
  makePipe(out);
  makePipe(err);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  std::string binary = options.binary;
  std::vector<std::string> args = {binary};
  if (options.maxOpenFiles > 0) {
    // The limit is set in the child before the program starts, so that it sees it from the first.
    args = {"/bin/sh", "-c",
            "ulimit -n " + std::to_string(options.maxOpenFiles) + " && exec \"$0\" \"$@\"", binary};
  }
  // Extra arguments follow the binary either way: directly in argv, or as the shell's "$@", which
  // exec passes on.
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number instead of setting errno, hence strerror(failed) below;
  // argv[0] is used as a path, not looked up in PATH.
  const int failed = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
  // The child's ends are closed in the parent right after the spawn, so out and err reach end of
  // file once the child and its descendants let go of them.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (failed != 0) {
    // The parent's ends are closed here too, because a constructor that throws gets no destructor.
    for (int fd : {in[1], out[0], err[0]}) ::close(fd);
    throw std::runtime_error("cannot start " + binary + ": " + strerror(failed));
  }
  input_ = in[1];
  // The threads start only after a successful spawn; each reader owns and closes its descriptor.
  outputReader_ = std::thread([this, fd = out[0]] { readOutput(fd); });
  errorReader_ = std::thread([this, fd = err[0]] { readErrors(fd); });
  waiter_ = std::thread([this] { awaitExit(); });
}

AppProcess::~AppProcess() {
  // Closing input first gives the program end of file; if it has not ended and been fully read
  // within kDefaultTimeout, it is killed and waited for again.
  closeInput();
  if (!waitForExit(kDefaultTimeout)) {
    ::kill(pid_, SIGKILL);
    waitForExit(kDefaultTimeout);
  }
  // waiter_ returns once waitpid does, and the readers once their pipes reach end of file.
  waiter_.join();
  outputReader_.join();
  errorReader_.join();
}

void AppProcess::sendLine(std::string_view line) {
  std::string text(line);
  text.push_back('\n');
  // Not under mutex_: the write may wait for the program to read, which it does only as the
  // output reader (which takes mutex_) takes its answers.
  std::lock_guard lock(inputMutex_);
  // After closeInput, lines are dropped without a write.
  if (input_ < 0) return;
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the program has gone; the test sees no answer
    // Partial writes continue where they stopped, so a line larger than the pipe buffer still goes
    // out whole.
    done += static_cast<std::size_t>(n);
  }
}

std::string AppProcess::nextId() {
  std::lock_guard lock(mutex_);
  // Pre-increment under mutex_ makes the first id "e2e-1".
  return "e2e-" + std::to_string(++nextId_);
}

std::optional<json::object> AppProcess::call(std::string_view plugin, std::string_view method,
                                             json::object options,
                                             std::chrono::milliseconds timeout) {
  // The id is fixed before sending so waitForId can match the answer whenever it arrives; answers
  // to other ids stay in inbox_.
  const std::string id = nextId();
  send({{"type", "call"},
        {"id", id},
        {"plugin", plugin},
        {"method", method},
        {"options", std::move(options)}});
  return waitForId(id, timeout);
}

std::optional<json::object> AppProcess::device(std::string_view action, json::object args,
                                               std::chrono::milliseconds timeout) {
  const std::string id = nextId();
  send({{"type", "device"}, {"id", id}, {"action", action}, {"args", std::move(args)}});
  return waitForId(id, timeout);
}

json::array AppProcess::journal(const std::optional<std::string>& component) {
  json::object args;
  if (component) args["component"] = *component;
  auto result = device("journal.read", std::move(args));
  // A missing answer and an ok that is not true both fail the test without stopping it, and give
  // an empty array.
  if (!result || result->at("ok") != true) {
    ADD_FAILURE() << "journal.read failed: "
                  << (result ? json::serialize(*result) : std::string("no answer"));
    return {};
  }
  return result->at("data").at("entries").as_array();
}

std::optional<json::object> AppProcess::waitFor(
    const std::function<bool(const json::object&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<json::object> found;
  // The predicate runs under the lock once at the start and on each wake, so messages already in
  // inbox_ are found without waiting; only the first match is taken, leaving later ones for other
  // waits.
  changed_.wait_for(lock, timeout, [&] {
    for (auto it = inbox_.begin(); it != inbox_.end(); ++it) {
      if (match(*it)) {
        found = std::move(*it);
        inbox_.erase(it);
        return true;
      }
    }
    return false;
  });
  // found stays empty on timeout.
  return found;
}

std::optional<json::object> AppProcess::waitForId(std::string_view id,
                                                  std::chrono::milliseconds timeout) {
  return waitFor(
      [id](const json::object& m) {
        const auto* value = m.if_contains("id");
        // Messages without a string id never match.
        return value != nullptr && value->is_string() && value->get_string() == id;
      },
      timeout);
}

std::optional<json::object> AppProcess::waitForType(std::string_view type,
                                                    std::chrono::milliseconds timeout) {
  return waitFor(
      [type](const json::object& m) {
        const auto* value = m.if_contains("type");
        return value != nullptr && value->is_string() && value->get_string() == type;
      },
      timeout);
}

std::vector<json::object> AppProcess::untaken() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller reads it after the lock is released.
  return {inbox_.begin(), inbox_.end()};
}

void AppProcess::closeInput() {
  std::lock_guard lock(inputMutex_);
  // Setting -1 under inputMutex_ makes a second close do nothing and stops sendLine from writing
  // to a reused descriptor.
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

// Only sends the signal; waitForExit reports how the program ended.
void AppProcess::signal(int signal) { ::kill(pid_, signal); }

std::optional<int> AppProcess::waitForExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The exit can be seen before the readers have taken the last of standard output and error.
  changed_.wait_for(lock, timeout, [this] { return exitStatus_.has_value() && readersDone_ == 2; });
  // If both readers finished but the exit is not seen yet, exitStatus_ is still empty and nothing
  // is returned.
  if (readersDone_ < 2) return std::nullopt;
  return exitStatus_;
}

std::vector<std::string> AppProcess::outputLines() const {
  std::lock_guard lock(mutex_);
  return outputLines_;
}

std::string AppProcess::errorOutput() const {
  std::lock_guard lock(mutex_);
  return errors_;
}

std::optional<std::uint16_t> AppProcess::waitForServerPort(std::chrono::milliseconds timeout) {
  // The dev console's URL goes to standard error; "/#token=" shows the line has been written past
  // the port.
  const std::optional<std::string> errors = waitForErrorOutput("/#token=", timeout);
  constexpr std::string_view kUrl = "open the dev console at http://127.0.0.1:";
  const std::size_t at = errors ? errors->find(kUrl) : std::string::npos;
  if (at == std::string::npos) return std::nullopt;
  // stoul reads the leading digits and stops at the '/': "...127.0.0.1:5173/#token=..." gives
  // 5173.
  return static_cast<std::uint16_t>(std::stoul(errors->substr(at + kUrl.size())));
}

std::optional<std::string> AppProcess::waitForErrorOutput(std::string_view text,
                                                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [&] { return errors_.find(text) != std::string::npos; })) {
    return std::nullopt;
  }
  return errors_;
}

void AppProcess::readOutput(int fd) {
  // A read may end mid-line or hold many lines; pending keeps the part after the last line feed
  // for the next read.
  std::string pending;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Example: pending "{"a":1}\nab" files one object and leaves "ab" for the next read.
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      std::string line = pending.substr(start, end - start);
      std::lock_guard lock(mutex_);
      json::error_code ec;
      // Only lines starting with '{' are parsed, and with an error code, so a bad JSON line
      // becomes an output line instead of throwing in this thread.
      json::value parsed = line.starts_with("{") ? json::parse(line, ec) : json::value();
      if (parsed.is_object()) {
        inbox_.push_back(std::move(parsed.as_object()));
      } else {
        outputLines_.push_back(std::move(line));
      }
      changed_.notify_all();
    }
    // Drops the handled lines, keeping the unfinished one.
    pending.erase(0, start);
  }
  ::close(fd);
  // Counted after the pipe has ended, so waitForExit knows this stream holds everything written.
  readerDone();
}

void AppProcess::readErrors(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    // Standard error is kept as raw bytes, not split, so waitForErrorOutput can search across line
    // breaks.
    errors_.append(buffer, static_cast<std::size_t>(n));
    changed_.notify_all();
  }
  ::close(fd);
  readerDone();
}

void AppProcess::readerDone() {
  std::lock_guard lock(mutex_);
  ++readersDone_;
  changed_.notify_all();
}

void AppProcess::awaitExit() {
  int status = 0;
  // waitpid is retried only on EINTR; the loop has an empty body.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  // Example: exit(3) gives 3, and a SIGKILL gives 128 + 9 = 137.
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  changed_.notify_all();
}

}  // namespace e2e
