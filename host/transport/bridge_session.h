// One WebSocket at "/bridge", a web layer's or an inspector's, from the accepted upgrade to its
// end: it reads text messages up to the size limit and hands them to the server, writes what the
// bridge sends in order without ever waiting for a peer that does not read, and closes with a code
// that says why.
#pragma once

#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "host/transport/bridge_stream.h"
#include "host/transport/http_request_reader.h"
#include "host/transport/http_security.h"
#include "host/transport/loopback_server.h"
#include "host/transport/transport.h"

namespace host {

class BridgeSession final : public LoopbackServer::Session,
                            public std::enable_shared_from_this<BridgeSession> {
 public:
  // `ahead`: what the peer sent after the upgrade request, read with it. `role`: a web layer, or
  // an inspector that watches the web layer and never is one.
  BridgeSession(LoopbackServer& server, boost::beast::tcp_stream stream, std::string ahead,
                BridgeRole role);

  BridgeRole role() const { return role_; }
  ConnectionId id() const { return id_; }
  bool inspector() const { return role_ == BridgeRole::kInspector; }
  // Accepted and not ended: messages queued now are written.
  bool live() const { return opened_ && !closed_ && !closing_ && !finished_; }
  // What the server reported of this session: opened under `id`, then closed once.
  void markOpened(ConnectionId id) {
    id_ = id;
    opened_ = true;
  }
  // Whether the close is to be reported now: opened and not reported closed yet.
  bool markClosed() {
    if (!opened_ || closed_) return false;
    closed_ = true;
    return true;
  }
  bool reportedClosed() const { return closed_; }

  // Answers the upgrade `request`; once it is accepted, the server takes the session over.
  void accept(RequestReader::Request request);

  // Queues a message; drops the connection when the peer has stopped taking them. Only the bytes
  // waiting behind the message being written count: that one is the socket's already, so a
  // single message of any size reaches a page that reads, while behind a page that does not
  // read the waiting bytes pile up until the limit drops it.
  void enqueue(std::string message);
  // Queues a copy of the web layer's traffic for an inspector. Unlike enqueue(), a copy that would
  // make more than maxInspectCopyBytes wait is dropped, and counted: an
  // {"type":"inspect-dropped","count":N} goes out once the queue has room again.
  void enqueueCopy(std::string message);

  // Sends what is queued, then a close frame with `reason`; the peer's reply ends the session.
  void closeWith(boost::beast::websocket::close_reason reason);

  bool open() const override;
  std::optional<LoopbackServer::EvictionRank> evictionRank() const override { return std::nullopt; }
  void evict() override {}
  void shutdown() override;
  void kill() override;

 private:
  void read();
  void onRead(boost::beast::error_code error);
  void writeNext();
  void onWrite(boost::beast::error_code error);
  void startClose();
  void abort();
  void finish();
  // "the web layer" or "an inspector", for the log.
  std::string peer() const;
  // Queues the notice of the copies dropped, when some were and it fits.
  void noticeDropped();
  // The notice of the copies dropped so far.
  std::string droppedNotice() const;

  LoopbackServer& server_;
  const BridgeRole role_;
  boost::beast::websocket::stream<BridgeStream> ws_;
  RequestReader::Request request_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  // Bytes of the queued messages behind the one being written.
  std::size_t waitingBytes_ = 0;
  // Copies dropped since the last notice of them (inspectors only).
  std::uint64_t droppedCopies_ = 0;
  boost::beast::websocket::close_reason reason_;
  ConnectionId id_ = 0;
  bool opened_ = false;
  bool closed_ = false;
  // The handshake's answer is written: until then nothing else may be written, a close included.
  bool accepted_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace host
