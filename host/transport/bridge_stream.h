// The bridge's connection as its WebSocket stream sees it: first the bytes that came in the same
// read as the upgrade request (a client may send its first frame at once), then the socket; every
// byte passes the frame-length guard.
#pragma once

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "host/transport/frame_length_guard.h"

namespace host {

class BridgeStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  using next_layer_type = boost::beast::tcp_stream;

  BridgeStream(boost::beast::tcp_stream next, std::string ahead)
      : next_(std::move(next)), ahead_(std::move(ahead)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
    namespace net = boost::asio;
    namespace beast = boost::beast;
    return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
        [this](auto done, const MutableBuffers& into) {
          if (!ahead_.empty()) {
            const std::size_t n = net::buffer_copy(into, net::buffer(ahead_));
            ahead_.erase(0, n);
            guard(into, n);
            net::post(next_.get_executor(),
                      beast::bind_front_handler(std::move(done), beast::error_code(), n));
            return;
          }
          next_.async_read_some(into, [this, into, done = std::move(done)](beast::error_code error,
                                                                           std::size_t n) mutable {
            guard(into, n);
            std::move(done)(error, n);
          });
        },
        handler, buffers);
  }

  template <class ConstBuffers, class Handler>
  auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
    return next_.async_write_some(buffers, std::forward<Handler>(handler));
  }

 private:
  template <class MutableBuffers>
  void guard(const MutableBuffers& buffers, std::size_t count) {
    namespace net = boost::asio;
    for (auto it = net::buffer_sequence_begin(buffers);
         count > 0 && it != net::buffer_sequence_end(buffers); ++it) {
      const net::mutable_buffer buffer = *it;
      const std::size_t n = std::min(count, buffer.size());
      lengths_.pass({static_cast<char*>(buffer.data()), n});
      count -= n;
    }
  }

  boost::beast::tcp_stream next_;
  std::string ahead_;
  FrameLengthGuard lengths_;
};

// How Beast's WebSocket stream ends a BridgeStream: as it ends the socket under it.
template <class Handler>
void async_teardown(boost::beast::role_type role, BridgeStream& stream, Handler&& handler) {
  using boost::beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

}  // namespace host
