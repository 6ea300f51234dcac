// A loopback server started for a test, with the clients that play browsers and web layers
// against it: what the transport reported (Recorder), one HTTP request on a fresh connection, a
// Beast WebSocket client, and a raw socket for bytes no well-behaved client sends. Every blocking
// read ends after a deadline, so that a failing test fails instead of hanging.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/testing/websocket_frames.h"
#include "host/transport/websocket_transport.h"

namespace host::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

inline constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
inline constexpr auto kWait = std::chrono::seconds(10);

// What the transport reported, in order, with a way to wait for it.
class Recorder {
 public:
  Transport::Handlers handlers() {
    return {
        [this](ConnectionId id) { add("open " + std::to_string(id)); },
        [this](ConnectionId id, std::string m) { add("message " + std::to_string(id) + " " + m); },
        [this](ConnectionId id) { add("close " + std::to_string(id)); },
        [this] { add("end"); },
        [this](ConnectionId id) { add("inspector open " + std::to_string(id)); },
        [this](ConnectionId id) { add("inspector close " + std::to_string(id)); },
    };
  }
  void log(std::string_view line) { add("log " + std::string(line)); }

  bool waitFor(std::string_view entry) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return containsLocked(entry); });
  }
  bool contains(std::string_view entry) {
    std::lock_guard lock(mutex_);
    return containsLocked(entry);
  }
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  void add(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  bool containsLocked(std::string_view entry) const {
    return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Shuts a socket down after a deadline, so that a blocking read in a failing test ends.
class Watchdog {
 public:
  explicit Watchdog(int fd)
      : thread_([this, fd] {
          std::unique_lock lock(mutex_);
          if (!done_.wait_for(lock, kWait, [this] { return stopped_; })) ::shutdown(fd, SHUT_RDWR);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    done_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_;
  bool stopped_ = false;
  std::thread thread_;
};

struct HttpReply {
  unsigned status = 0;
  http::fields headers;
  std::string body;
};

// The server's next answer on `socket`; `headOnly`: one without a body (to HEAD).
inline HttpReply readReply(tcp::socket& socket, bool headOnly = false) {
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.skip(headOnly);
  parser.body_limit(64 * 1024 * 1024);
  http::read(socket, buffer, parser);
  HttpReply reply;
  reply.status = parser.get().result_int();
  reply.body = parser.get().body();
  for (const auto& field : parser.get()) reply.headers.set(field.name_string(), field.value());
  return reply;
}

// One HTTP request on a fresh connection. `host` nothing: no Host header at all.
inline HttpReply httpRequest(std::uint16_t port, std::string_view target,
                             std::optional<std::string> host, http::verb verb = http::verb::get,
                             std::vector<std::pair<std::string, std::string>> extra = {}) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  Watchdog watchdog(socket.native_handle());
  http::request<http::empty_body> request{verb, target, 11};
  if (host) request.set(http::field::host, *host);
  for (const auto& [name, value] : extra) request.set(name, value);
  http::write(socket, request);
  return readReply(socket, verb == http::verb::head);
}

// A web layer played by a Beast client.
class Client {
 public:
  // Performs the upgrade, offering the subprotocols `protocols` (none when empty); the result is
  // the HTTP status the server answered (101 on success).
  unsigned connect(std::uint16_t port, std::string target, std::string host,
                   std::optional<std::string> origin = std::nullopt,
                   std::string protocols = bridgeOffer(kToken)) {
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    watchdog_.emplace(ws_.next_layer().native_handle());
    ws_.set_option(
        websocket::stream_base::decorator([origin, protocols](websocket::request_type& request) {
          if (origin) request.set(http::field::origin, *origin);
          if (!protocols.empty()) request.set(http::field::sec_websocket_protocol, protocols);
        }));
    beast::error_code error;
    ws_.handshake(response_, host, target, error);
    return response_.result_int();
  }
  unsigned connect(std::uint16_t port) {
    return connect(port, "/bridge", "127.0.0.1:" + std::to_string(port));
  }

  void send(std::string_view text) { ws_.write(net::buffer(text)); }
  // The next message, or nothing when the connection ended (see closeReason()).
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  // Reads until the server closes and returns its close frame.
  websocket::close_reason readClose() {
    while (read()) {
    }
    return ws_.reason();
  }
  void vanish() { ws_.next_layer().close(); }
  const websocket::response_type& response() const { return response_; }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_{ioc_};
  websocket::response_type response_;
  std::optional<Watchdog> watchdog_;
};

// A WebSocket client on a plain socket, for bytes no well-behaved client library sends.
class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(ioc_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    watchdog_.emplace(socket_.native_handle());
  }
  void send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
  void end() { socket_.close(); }
  // The status of the server's answer to the upgrade.
  unsigned status() {
    const std::size_t end = net::read_until(socket_, net::dynamic_buffer(received_), "\r\n\r\n");
    const unsigned status = static_cast<unsigned>(std::stoul(received_.substr(9, 3)));
    received_.erase(0, end);
    return status;
  }
  // The server's whole answer to a request (with a Content-Length).
  HttpReply reply() { return readReply(socket_); }
  // The server's next frame.
  ServerFrame frame() {
    std::optional<ServerFrame> frame;
    while (!(frame = takeServerFrame(received_))) {
      net::read(socket_, net::dynamic_buffer(received_), net::transfer_at_least(1));
    }
    return *frame;
  }

 private:
  net::io_context ioc_;
  tcp::socket socket_;
  std::optional<Watchdog> watchdog_;
  std::string received_;
};

class WebSocketTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ws_transport_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "web");
    std::ofstream(dir_ / "web" / "index.html") << "<!doctype html><title>console</title>";
    std::ofstream(dir_ / "web" / "app.js") << "export const x = 1;\n";
    std::ofstream(dir_ / "outside.txt") << "outside";
  }
  void TearDown() override {
    if (transport_) transport_->stop();
    for (const std::string& entry : recorder_.entries()) {
      EXPECT_EQ(entry.find(kToken), std::string::npos) << "the token leaked: " << entry;
    }
    std::filesystem::remove_all(dir_);
  }

  void start(WebSocketOptions options = {}) { start(std::move(options), recorder_.handlers()); }
  void start(WebSocketOptions options, Transport::Handlers handlers) {
    start(std::move(options), std::move(handlers), clock_);
  }
  // With a clock of the test's: `clock` must outlive the transport.
  void start(WebSocketOptions options, Transport::Handlers handlers, const Clock& clock) {
    options.port = 0;
    options.token = std::string(kToken);
    options.webDir = dir_ / "web";
    options.log = [this](std::string_view line) { recorder_.log(line); };
    transport_ = std::make_unique<WebSocketTransport>(std::move(options), clock, random_);
    transport_->start(std::move(handlers));
    port_ = transport_->port();
  }
  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(port_); }
  HttpReply get(std::string_view target) { return httpRequest(port_, target, hostHeader()); }

  std::filesystem::path dir_;
  Recorder recorder_;
  // Which connection has been idle longest is a matter of real time here: the connections are
  // real sockets served by a real I/O thread.
  SystemClock clock_;
  OpenSslRandom random_;
  std::unique_ptr<WebSocketTransport> transport_;
  std::uint16_t port_ = 0;
};

}  // namespace host::testing
