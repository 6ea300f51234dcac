#include "host/base/line_writer.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace host {

void LineWriter::writeLine(std::string_view line) {
  // The line and its line feed in one writev, without copying the line.
  char lineFeed = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&lineFeed, 1}};
  iovec* next = parts;
  int count = 2;
  MutexLock lock(mutex_);
  while (count > 0) {
    const ssize_t n = ::writev(fd_, next, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto written = static_cast<std::size_t>(n);
    while (count > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --count;
    }
    if (count > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
}

}  // namespace host
