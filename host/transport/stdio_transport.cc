#include "host/transport/stdio_transport.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

namespace host {

namespace {

bool isBlank(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

StdioTransport::StdioTransport(int inFd, LineWriter& out, std::size_t maxLineBytes)
    : inFd_(inFd), out_(out), maxLineBytes_(maxLineBytes) {}

StdioTransport::~StdioTransport() { stop(); }

void StdioTransport::start(Handlers handlers) {
  handlers_ = std::move(handlers);
  reader_ = std::thread([this] { readLoop(); });
}

void StdioTransport::send(ConnectionId connection, std::string message) {
  if (connection == kConnection) out_.writeLine(message);
}

void StdioTransport::sendAll(ConnectionId connection, std::vector<std::string> messages) {
  if (connection == kConnection) out_.writeLines(messages);
}

void StdioTransport::stop() {
  if (!reader_.joinable()) return;
  wake_.wake();
  reader_.join();
}

void StdioTransport::readLoop() {
  if (handlers_.onOpen) handlers_.onOpen(kConnection);
  std::string line;
  bool skipping = false;  // past maxLineBytes_ + 1 bytes of the current line
  char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{inFd_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) return;  // stop(): no handler runs any more
    const ssize_t n = ::read(inFd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    const char* next = buffer;
    const char* const end = buffer + n;
    // A read that ends more than one line is a batch; a lone message goes on without the hooks.
    const auto* firstFeed = static_cast<const char*>(std::memchr(next, '\n', std::size_t(n)));
    const bool batch =
        firstFeed != nullptr &&
        std::memchr(firstFeed + 1, '\n', static_cast<std::size_t>(end - firstFeed - 1)) != nullptr;
    if (batch && handlers_.onBatchBegin) handlers_.onBatchBegin();
    while (next < end) {
      const auto* lineFeed =
          static_cast<const char*>(std::memchr(next, '\n', static_cast<std::size_t>(end - next)));
      const char* const stop = lineFeed != nullptr ? lineFeed : end;
      if (!skipping) {
        // Up to maxLineBytes_ + 1 bytes of a line are kept; the rest is skipped.
        const std::size_t room = maxLineBytes_ + 1 - line.size();
        line.append(next, std::min(room, static_cast<std::size_t>(stop - next)));
        skipping = line.size() > maxLineBytes_;
      }
      if (lineFeed == nullptr) break;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!isBlank(line) && handlers_.onMessage) handlers_.onMessage(kConnection, std::move(line));
      line.clear();
      skipping = false;
      next = lineFeed + 1;
    }
    if (batch && handlers_.onBatchEnd) handlers_.onBatchEnd();
  }
  // A last line without its line feed still counts.
  if (!isBlank(line) && handlers_.onMessage) handlers_.onMessage(kConnection, std::move(line));
  if (handlers_.onEnd) handlers_.onEnd();
}

}  // namespace host
