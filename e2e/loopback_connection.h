// One TCP connection to the program's loopback server, with every wait bounded: raw bytes out,
// HTTP answers and WebSocket frames in.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "host/testing/websocket_frames.h"

namespace e2e {

// One TCP connection to the server, with every wait bounded.
class Connection {
 public:
  explicit Connection(std::uint16_t port, int family = AF_INET) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const timeval timeout{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int result = -1;
    if (family == AF_INET) {
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
      sockaddr_in6 address{};
      address.sin6_family = AF_INET6;
      address.sin6_port = htons(port);
      address.sin6_addr = in6addr_loopback;
      result = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (result != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  bool connected() const { return fd_ >= 0; }
  // Ends the connection both ways: a read waiting on another thread returns.
  void shutdown() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }

  // Sends what the server takes of `bytes`; a server that refused and closed takes less.
  void send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `count` bytes are held or the connection ends; what is held.
  const std::string& readAtLeast(std::size_t count) {
    char buffer[64 * 1024];
    while (fd_ >= 0 && received_.size() < count) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return received_;
  }

  // The head of the next answer ("HTTP/1.1 200 OK\r\n...\r\n\r\n"), taken out of what was read;
  // empty when the connection ended first.
  std::string readHead() {
    char buffer[4096];
    std::size_t end;
    while ((end = received_.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = fd_ >= 0 ? ::recv(fd_, buffer, sizeof buffer, 0) : -1;
      if (n <= 0) return {};
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    std::string head = received_.substr(0, end + 4);
    received_.erase(0, end + 4);
    return head;
  }

  // The next WebSocket frame from the server; nothing when the connection ended first.
  std::optional<host::testing::ServerFrame> readFrame() {
    char buffer[64 * 1024];
    std::optional<host::testing::ServerFrame> frame;
    while (!(frame = host::testing::takeServerFrame(received_))) {
      const ssize_t n = fd_ >= 0 ? ::recv(fd_, buffer, sizeof buffer, 0) : -1;
      if (n <= 0) return std::nullopt;
      received_.append(buffer, static_cast<std::size_t>(n));
    }
    return frame;
  }

  // The body of an answer whose head was read: its Content-Length bytes.
  std::string readBody(const std::string& head) {
    constexpr std::string_view kLength = "content-length: ";
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find(kLength);
    if (at == std::string::npos) return {};
    const std::size_t length = std::stoul(head.substr(at + kLength.size()));
    readAtLeast(length);
    std::string body = received_.substr(0, length);
    received_.erase(0, body.size());
    return body;
  }

  // The status of the next answer; 0 when the connection ended without one.
  unsigned readStatus() {
    const std::string head = readHead();
    return head.starts_with("HTTP/1.1 ") ? static_cast<unsigned>(std::stoul(head.substr(9, 3))) : 0;
  }

 private:
  int fd_ = -1;
  std::string received_;
};

}  // namespace e2e
