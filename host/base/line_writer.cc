#include "host/base/line_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace host {

namespace {

// Writes every byte of `parts` (at most IOV_MAX of them); false when the reader has gone.
bool writeAll(int fd, iovec* parts, int count) {
  while (count > 0) {
    const ssize_t n = ::writev(fd, parts, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto written = static_cast<std::size_t>(n);
    while (count > 0 && written >= parts->iov_len) {
      written -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + written;
      parts->iov_len -= written;
    }
  }
  return true;
}

constexpr char kLineFeed = '\n';
// writev only reads what it is given; iovec's base is not const all the same.
char* lineFeed() { return const_cast<char*>(&kLineFeed); }

}  // namespace

void LineWriter::writeLine(std::string_view line) {
  // The line and its line feed in one writev, without copying the line.
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {lineFeed(), 1}};
  MutexLock lock(mutex_);
  writeAll(fd_, parts, 2);
}

void LineWriter::writeLines(const std::vector<std::string>& lines) {
  constexpr std::size_t kLinesPerWrite = IOV_MAX / 2;
  std::vector<iovec> parts;
  parts.reserve(2 * std::min(lines.size(), kLinesPerWrite));
  MutexLock lock(mutex_);
  for (std::size_t first = 0; first < lines.size(); first += kLinesPerWrite) {
    parts.clear();
    for (std::size_t i = first; i < std::min(lines.size(), first + kLinesPerWrite); ++i) {
      parts.push_back({const_cast<char*>(lines[i].data()), lines[i].size()});
      parts.push_back({lineFeed(), 1});
    }
    if (!writeAll(fd_, parts.data(), static_cast<int>(parts.size()))) return;
  }
}

}  // namespace host
