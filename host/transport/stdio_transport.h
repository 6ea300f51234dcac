// The stdio transport: one JSON message per line on standard input and output. The whole run is one
// connection. Every line that is not blank is a message; the program's own standard output lines
// share the same writer, so they never land inside a protocol line.
#pragma once

#include <cstddef>
#include <thread>

#include "host/base/line_writer.h"
#include "host/base/wake_fd.h"
#include "host/transport/transport.h"

namespace host {

class StdioTransport final : public Transport {
 public:
  static constexpr ConnectionId kConnection = 1;

  // Reads `inFd` and writes through `out`; neither is owned. A line longer than `maxLineBytes` is
  // cut to maxLineBytes + 1 bytes (the rest up to its line feed is skipped), so that the bridge
  // sees it as over its size limit without the transport holding more.
  StdioTransport(int inFd, LineWriter& out, std::size_t maxLineBytes);
  ~StdioTransport() override;

  // Opens the connection, then reads lines until the end of input (onEnd) or stop().
  void start(Handlers handlers) override;
  void send(ConnectionId connection, std::string message) override;
  // In one write, as far as the system takes it.
  void sendAll(ConnectionId connection, std::vector<std::string> messages) override;
  void stop() override;

 private:
  void readLoop();

  const int inFd_;
  LineWriter& out_;
  const std::size_t maxLineBytes_;
  WakeFd wake_;  // makes the reader stop
  Handlers handlers_;
  std::thread reader_;
};

}  // namespace host
