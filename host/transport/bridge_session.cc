/*
 * Drives one bridge WebSocket from the upgrade answer to its end, with all work done in the
 * stream's completion handlers. accept() answers the upgrade; once the answer is written, it hands
 * the session to the server and starts the read loop (read/onRead), which checks each message
 * against the text-only and size rules before server_.deliver(). Outgoing messages pass through
 * queue_ one at a time (writeNext/onWrite), and waitingBytes_ counts those behind the one in
 * flight. closeWith() sets closing_, and the close frame goes out only after the handshake answer
 * and the queue are written; finish() runs once and releases the session to the server.
 */
#include "host/transport/bridge_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <iterator>
#include <utility>

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

// Beast's handshake timeout, which bounds the opening and the closing handshake alike.
constexpr std::chrono::seconds kHandshakeTimeout{5};

}  // namespace

// `ahead` goes into the stream together with the socket, so frames that arrived in the same read
// as the upgrade request are not lost.
BridgeSession::BridgeSession(LoopbackServer& server, beast::tcp_stream stream, std::string ahead,
                             BridgeRole role)
    : server_(server), role_(role), ws_(std::move(stream), std::move(ahead)) {}

std::string BridgeSession::peer() const { return inspector() ? "an inspector" : "the web layer"; }

bool BridgeSession::open() const { return beast::get_lowest_layer(ws_).socket().is_open(); }

void BridgeSession::accept(RequestReader::Request request) {
  // The tcp_stream's own deadline is lifted: from here on, the websocket timeout option set below
  // is what ends a stalled peer, and Beast asks for only one of the two to be active.
  beast::get_lowest_layer(ws_).expires_never();
  websocket::stream_base::timeout timeout =
      websocket::stream_base::timeout::suggested(beast::role_type::server);
  timeout.handshake_timeout = kHandshakeTimeout;
  timeout.idle_timeout = server_.options().idleTimeout;
  // With keep-alive pings, Beast pings a quiet peer before idle_timeout runs out, so a page that
  // stays connected but sends nothing is not dropped.
  timeout.keep_alive_pings = true;
  ws_.set_option(timeout);
  // The size limit is checked here, so that the close can say why.
  ws_.read_message_max(0);
  ws_.set_option(websocket::stream_base::decorator(
      [protocol = bridgeRoleProtocol(role_)](websocket::response_type& response) {
        response.set(http::field::server, kServerName);
        response.set(http::field::sec_websocket_protocol, protocol);
      }));
  // Kept as a member because async_accept reads the request until it completes.
  request_ = std::move(request);
  // `self` keeps the session alive until the handler runs; the same holds for every completion
  // below.
  ws_.async_accept(request_, [self = shared_from_this()](beast::error_code error) {
    if (error) {
      self->server_.log("WebSocket handshake failed: " + error.message());
      self->finish();
      return;
    }
    self->accepted_ = true;
    if (self->closing_) {
      // Closed during the handshake (the server stopping, say): the close goes out now.
      self->startClose();
      return;
    }
    // The server takes the session over before the first write or read starts; messages queued
    // before the answer went out wait in queue_ until here.
    self->server_.takeOver(self);
    if (!self->queue_.empty() && !self->writing_ && !self->closing_) self->writeNext();
    if (!self->closing_) self->read();
  });
}

void BridgeSession::enqueue(std::string message) {
  if (closing_ || finished_) return;
  // Only bytes queued while a write is in flight count, because with no write running the message
  // is written at once. Example: maxPendingSendBytes is 1 MiB and a write is in flight; 600 KiB is
  // queued, then another 600 KiB, so 1.2 MiB waits, which is over the limit, and the peer is
  // dropped.
  if (writing_) {
    waitingBytes_ += message.size();
    if (waitingBytes_ > server_.options().maxPendingSendBytes) {
      server_.log("dropping " + peer() + ": " + std::to_string(waitingBytes_) +
                  " bytes wait to be sent and it does not read them");
      abort();
      return;
    }
  }
  queue_.push_back(std::move(message));
  if (accepted_ && !writing_) writeNext();
}

void BridgeSession::enqueueCopy(std::string message) {
  if (closing_ || finished_) return;
  // A copy that would push the waiting bytes over maxInspectCopyBytes is counted instead of
  // queued, and the inspector itself stays connected.
  if (writing_ && waitingBytes_ + message.size() > server_.options().maxInspectCopyBytes) {
    ++droppedCopies_;
    return;
  }
  // The notice goes first, so the inspector learns of the gap before it sees the copies that
  // follow it.
  noticeDropped();
  enqueue(std::move(message));
}

void BridgeSession::noticeDropped() {
  if (droppedCopies_ == 0) return;
  std::string notice = droppedNotice();
  // If the notice does not fit either, droppedCopies_ is kept and goes on growing until a later
  // copy or onWrite() sends it.
  if (writing_ && waitingBytes_ + notice.size() > server_.options().maxInspectCopyBytes) return;
  droppedCopies_ = 0;
  enqueue(std::move(notice));
}

std::string BridgeSession::droppedNotice() const {
  // With 3 copies dropped, this gives {"type":"inspect-dropped","count":3}.
  return R"({"type":"inspect-dropped","count":)" + std::to_string(droppedCopies_) + "}";
}

void BridgeSession::closeWith(websocket::close_reason reason) {
  // A second close, or one after the end, keeps the first reason.
  if (closing_ || finished_) return;
  closing_ = true;
  reason_ = std::move(reason);
  // A close during the handshake would be a second write beside its answer: the handshake's end
  // sends it.
  if (accepted_ && !writing_) startClose();
}

void BridgeSession::shutdown() {
  closeWith({websocket::close_code::going_away, "the application is stopping"});
}

// Closing the socket makes pending reads and writes complete with an error, and their handlers
// then call finish().
void BridgeSession::kill() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void BridgeSession::read() {
  const std::size_t limit = server_.options().maxMessageBytes;
  // At most limit+1 bytes are held for one message, so a message over the limit is caught by its
  // size without reading it whole. Example: with a limit of 1000 and an empty buffer, up to 1001
  // bytes are read; a 1001-byte message leaves 1001 > 1000 and closes with 1009.
  ws_.async_read_some(
      buffer_, limit + 1 - buffer_.size(),
      [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
}

void BridgeSession::onRead(beast::error_code error) {
  if (error) {
    // A completed close handshake and a cancelled read are ordinary ends, so they are not logged.
    if (error != websocket::error::closed && error != net::error::operation_aborted) {
      server_.log(peer() + " connection ended: " + error.message());
    }
    finish();
    return;
  }
  if (ws_.got_binary()) {
    // The buffered bytes are dropped so that nothing of the message is delivered.
    buffer_.consume(buffer_.size());
    server_.log("closing " + peer() + ": it sent a binary message");
    closeWith({websocket::close_code::unknown_data, "the bridge takes text messages only"});
    return;
  }
  const std::size_t limit = server_.options().maxMessageBytes;
  if (buffer_.size() > limit) {
    buffer_.consume(buffer_.size());
    server_.log("closing " + peer() + ": it sent a message over " + std::to_string(limit) +
                " bytes");
    closeWith({websocket::close_code::too_big,
               "message too big: the limit is " + std::to_string(limit) + " bytes"});
    return;
  }
  // A message sent in several frames stays in buffer_ across reads until its last part arrives.
  if (ws_.is_message_done()) {
    std::string message = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    // A close started meanwhile, by shutdown() for example, means the message is not delivered.
    if (!closing_) server_.deliver(*this, std::move(message));
  }
  // deliver() can itself start a close (a throwing handler ends its connection with 1011), so the
  // loop stops then, and the close handshake reads the peer's reply.
  if (!closing_ && !finished_) read();
}

void BridgeSession::writeNext() {
  writing_ = true;
  // Every outgoing message is sent as a text frame.
  ws_.text(true);
  ws_.async_write(
      net::buffer(queue_.front()),
      [self = shared_from_this()](beast::error_code error, std::size_t) { self->onWrite(error); });
}

void BridgeSession::onWrite(beast::error_code error) {
  writing_ = false;
  // Dropped meanwhile: its completion may already have been on its way.
  if (error || finished_) {
    finish();
    // No write uses the front message any more, so it can go as well.
    queue_.clear();
    return;
  }
  queue_.pop_front();
  if (queue_.empty() && droppedCopies_ > 0 && !closing_) {
    // Counted as waiting, as enqueue() would have, so that writing it evens the count.
    std::string notice = droppedNotice();
    droppedCopies_ = 0;
    waitingBytes_ += notice.size();
    queue_.push_back(std::move(notice));
  }
  if (!queue_.empty()) {
    // The next message moves from waiting to being written, so it leaves the count.
    waitingBytes_ -= queue_.front().size();
    writeNext();
  } else if (closing_) {
    // The queue is drained and a close was asked for, so the close frame goes now.
    startClose();
  }
}

void BridgeSession::startClose() {
  if (!queue_.empty()) {
    writeNext();  // onWrite comes back here once the queue is empty
    return;
  }
  // The session ends whether or not the close succeeded.
  ws_.async_close(reason_, [self = shared_from_this()](beast::error_code) { self->finish(); });
}

void BridgeSession::abort() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  // The closed socket's pending handlers then find finished_ already set.
  finish();
}

void BridgeSession::finish() {
  if (finished_) return;
  finished_ = true;
  // A write in flight still reads the front message; onWrite lets go of it.
  queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
  // The guard above means the server is told only once, however many paths reach here.
  server_.release(*this);
}

}  // namespace host
