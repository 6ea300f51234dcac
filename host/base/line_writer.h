// Whole lines to a file descriptor (the process's standard output), never interleaved.
#pragma once

#include <mutex>
#include <string_view>

namespace host {

class LineWriter final {
 public:
  // `fd` is not owned and must stay open while the writer is used.
  explicit LineWriter(int fd) : fd_(fd) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes `line` and a line feed in one piece. Safe from any thread. A reader that has gone
  // (EPIPE) loses the line; the program goes on.
  void writeLine(std::string_view line);

 private:
  const int fd_;
  std::mutex mutex_;
};

}  // namespace host
