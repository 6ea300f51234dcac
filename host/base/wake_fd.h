// An eventfd that one thread signals to wake another out of poll(2).
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace host {

class WakeFd {
 public:
  // Throws std::system_error when no eventfd can be had.
  WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~WakeFd() { ::close(fd_); }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  // The descriptor to poll for POLLIN.
  int fd() const { return fd_; }
  // Makes the descriptor readable. Any thread; a full counter still wakes, so nothing is lost.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(fd_, &one, sizeof one);
  }
  // Makes it unreadable again, taking every wake-up so far.
  void drain() const {
    std::uint64_t count;
    [[maybe_unused]] auto drained = ::read(fd_, &count, sizeof count);
  }

 private:
  const int fd_;
};

}  // namespace host
