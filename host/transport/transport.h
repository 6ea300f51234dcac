// A transport carries protocol messages (one JSON text each) between the bridge and one web layer
// at a time, and may carry the device channel of inspectors beside it (connections that watch the
// web layer's traffic and never take its place). It runs its own I/O thread(s) and never runs
// plugin code: it hands what it reads to the handlers and sends what it is given.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// Identifies one connection, of a web layer or an inspector; a new connection gets a new id, never
// 0, and the two kinds never share one.
using ConnectionId = std::uint64_t;

class Transport {
 public:
  struct Handlers {
    // A web layer connected. Any earlier web layer has been closed (and reported) before.
    std::function<void(ConnectionId)> onOpen;
    // One message from the connection (the web layer's or an inspector's), in arrival order. May
    // wait until the bridge has room for it: the transport's reading waits with it, which slows a
    // peer that writes too fast.
    std::function<void(ConnectionId, std::string message)> onMessage;
    // The web layer is gone; nothing more arrives from it and what is sent to it is dropped.
    std::function<void(ConnectionId)> onClose;
    // The transport's input has ended for good (end of standard input): the program should stop.
    std::function<void()> onEnd;
    // An inspector connected, or went away. An inspector speaks the device channel only; what
    // is sent to it does not reach the web layer. A transport without inspectors never calls them.
    std::function<void(ConnectionId)> onInspectorOpen;
    std::function<void(ConnectionId)> onInspectorClose;
    // Optional, and called by a transport that reads many messages at once (stdio): before and
    // after the onMessage calls of one read that ends several lines, on the same thread, so that
    // the bridge hands a run of messages on together.
    std::function<void()> onBatchBegin = nullptr;
    std::function<void()> onBatchEnd = nullptr;
  };

  Transport() = default;
  virtual ~Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;
  // Starts the I/O thread(s). Handlers run on them, one at a time per connection.
  virtual void start(Handlers handlers) = 0;
  // Sends one message to the connection; dropped when that connection is no longer open. Safe
  // from any thread; messages to one connection keep their order.
  virtual void send(ConnectionId connection, std::string message) = 0;
  // Sends several messages to one connection, in order, as send() would one by one; a transport
  // that can write them in one piece does.
  virtual void sendAll(ConnectionId connection, std::vector<std::string> messages) {
    for (std::string& message : messages) send(connection, std::move(message));
  }
  // Closes every connection and joins the I/O thread(s). No handler runs once this returns.
  virtual void stop() = 0;
};

}  // namespace host
