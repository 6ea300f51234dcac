// Whole lines to a file descriptor (the process's standard output), never interleaved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/base/thread_annotations.h"

namespace host {

class LineWriter final {
 public:
  // `fd` is not owned and must stay open while the writer is used.
  explicit LineWriter(int fd) : fd_(fd) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes `line` and a line feed in one piece. Safe from any thread. A reader that has gone
  // (EPIPE) loses the line; the program goes on.
  void writeLine(std::string_view line) EXCLUDES(mutex_);
  // Writes each of `lines` with its line feed, in order, with as few writes as the system allows.
  void writeLines(const std::vector<std::string>& lines) EXCLUDES(mutex_);

 private:
  const int fd_;
  // A leaf lock, held across the write itself: it is what keeps lines whole.
  Mutex mutex_;
};

}  // namespace host
