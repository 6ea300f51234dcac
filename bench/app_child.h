// The built program as a child process with all three standard streams on pipes, for the
// whole-process benchmarks (memory_bench, pipeline_bench). Header-only: each benchmark is one
// executable.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace bench {

struct Child {
  pid_t pid = -1;
  int in = -1;   // the child's standard input
  int out = -1;  // its standard output
  int err = -1;  // its standard error
};

// Starts `binary` with `env` added to this process's environment; nothing, with the reason on
// standard error, when no pipe can be had.
inline std::optional<Child> spawn(const std::string& binary,
                                  const std::map<std::string, std::string>& env) {
  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    std::perror("bench: pipe");
    return std::nullopt;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    std::perror("bench: exec");
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  return Child{pid, in[1], out[0], err[0]};
}

// Waits for the child; its exit status and peak resident set in KiB.
inline std::pair<int, long> reap(pid_t pid) {
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {exit, usage.ru_maxrss};
}

inline bool writeAll(int fd, std::string_view text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads `fd` to its end, handing each whole line to `line`.
template <typename OnLine>
void readLines(int fd, OnLine line) {
  std::string pending;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
      line(std::string_view(pending).substr(start, end - start));
    }
    pending.erase(0, start);
  }
}

// One analytics logEvent call as the web layer sends it over stdio: call `i` of a run, with its
// line feed. The whole-process benchmarks feed the program these.
inline std::string logEventLine(int i) {
  return R"({"type":"call","id":"c)" + std::to_string(i) +
         R"(","plugin":"FirebaseAnalytics","method":"logEvent","options":{"name":"select_item",)"
         R"("params":{"item_id":"sku-)" +
         std::to_string(i) + R"(","item_list_name":"related products","quantity":)" +
         std::to_string(i % 7 + 1) + R"(,"price":12.5}}})" + "\n";
}

}  // namespace bench
