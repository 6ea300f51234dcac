#include "host/transport/websocket_transport.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <iostream>
#include <iterator>
#include <optional>
#include <span>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "host/base/ascii.h"
#include "host/transport/http_api.h"
#include "host/transport/http_request_reader.h"
#include "host/transport/http_security.h"
#include "platform/crypto.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::string_view kServerName = "app-host";
constexpr std::string_view kBridgePath = "/bridge";
constexpr std::chrono::seconds kHandshakeTimeout{5};
constexpr std::chrono::seconds kStopGrace{2};
constexpr std::chrono::milliseconds kAcceptRetry{100};
// Most connections open at once, and the descriptors left for the rest of the program when the
// cap comes from the process's limit of open files.
constexpr std::size_t kMaxConnections = 1024;
constexpr rlim_t kReservedDescriptors = 64;
// Free ports tried when 127.0.0.1 picks one that [::1] does not have free.
constexpr int kPortAttempts = 8;
// How long, and for how many bytes, a refused request's connection is read on before it closes.
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kLingerBytes = 1024 * 1024;

// Percent-encodes everything but unreserved characters, so that any token survives a URL.
std::string urlEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (ascii::isLetterOrDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%' + platform::upperHex(std::span<const std::uint8_t>(&c, 1));
    }
  }
  return out;
}

// Watches the frame headers that a web layer sends go by. Beast takes a 64-bit payload length
// with its top bit set, which the WebSocket protocol forbids; such a length is handed on as zero,
// a length that is not the shortest form, which Beast refuses with close 1002 as it should the
// original.
class FrameLengthGuard {
 public:
  // Passes bytes in the order they arrived, changing a forbidden length in place.
  void pass(std::span<char> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      if (state_ == State::payload) {
        const std::size_t skip =
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
        i += skip;
        remaining_ -= skip;
        if (remaining_ == 0) state_ = State::first;
        continue;
      }
      step(bytes[i++]);
    }
  }

 private:
  enum class State { first, second, length, mask, payload };

  void step(char& c) {
    const auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case State::first:
        state_ = State::second;
        return;
      case State::second:
        masked_ = (byte & 0x80) != 0;
        remaining_ = byte & 0x7f;
        if (remaining_ < 126) return headerLengthDone();
        lengthLeft_ = remaining_ == 126 ? 2 : 8;
        remaining_ = 0;
        forbidden_ = false;
        state_ = State::length;
        return;
      case State::length:
        if (lengthLeft_ == 8 && (byte & 0x80) != 0) forbidden_ = true;
        if (forbidden_) c = 0;
        remaining_ = (remaining_ << 8) | static_cast<unsigned char>(c);
        if (--lengthLeft_ == 0) headerLengthDone();
        return;
      case State::mask:
        if (--maskLeft_ == 0) payloadStarts();
        return;
      case State::payload:
        return;
    }
  }

  void headerLengthDone() {
    maskLeft_ = masked_ ? 4 : 0;
    if (maskLeft_ > 0) {
      state_ = State::mask;
    } else {
      payloadStarts();
    }
  }

  void payloadStarts() { state_ = remaining_ > 0 ? State::payload : State::first; }

  State state_ = State::first;
  bool masked_ = false;
  bool forbidden_ = false;
  int lengthLeft_ = 0;
  int maskLeft_ = 0;
  std::uint64_t remaining_ = 0;
};

// The bridge's connection as its WebSocket stream sees it: first the bytes that came in the same
// read as the upgrade request (a client may send its first frame at once), then the socket; every
// byte passes the frame-length guard.
class BridgeStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;
  using next_layer_type = beast::tcp_stream;

  BridgeStream(beast::tcp_stream next, std::string ahead)
      : next_(std::move(next)), ahead_(std::move(ahead)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }

  template <class MutableBuffers, class Handler>
  auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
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
    for (auto it = net::buffer_sequence_begin(buffers);
         count > 0 && it != net::buffer_sequence_end(buffers); ++it) {
      const net::mutable_buffer buffer = *it;
      const std::size_t n = std::min(count, buffer.size());
      lengths_.pass({static_cast<char*>(buffer.data()), n});
      count -= n;
    }
  }

  beast::tcp_stream next_;
  std::string ahead_;
  FrameLengthGuard lengths_;
};

// How Beast's WebSocket stream ends a BridgeStream: as it ends the socket under it.
template <class Handler>
void async_teardown(beast::role_type role, BridgeStream& stream, Handler&& handler) {
  using beast::websocket::async_teardown;
  async_teardown(role, stream.next_layer(), std::forward<Handler>(handler));
}

// The most connections to keep open: `configured`, or what the limit of open files leaves.
std::size_t connectionCap(std::size_t configured) {
  if (configured > 0) return configured;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMaxConnections;
  }
  const rlim_t files = limit.rlim_cur;
  const rlim_t left = files > 2 * kReservedDescriptors ? files - kReservedDescriptors : files / 2;
  return static_cast<std::size_t>(std::clamp<rlim_t>(left, 1, kMaxConnections));
}

// Whether `text` (not empty) occurs in `file`, read from its start in pieces, which leaves the
// file at its end.
Result<bool> holds(beast::file& file, std::string_view text) {
  constexpr std::size_t kPiece = 64 * 1024;
  if (text.empty()) return false;
  std::vector<char> buffer(kPiece + text.size());
  std::size_t kept = 0;  // the end of the piece before, where `text` may begin
  for (;;) {
    beast::error_code error;
    const std::size_t n = file.read(buffer.data() + kept, kPiece, error);
    if (error) return fail(error.message());
    if (n == 0) return false;
    const std::string_view seen(buffer.data(), kept + n);
    if (seen.find(text) != std::string_view::npos) return true;
    kept = std::min(seen.size(), text.size() - 1);
    std::copy(seen.end() - static_cast<std::ptrdiff_t>(kept), seen.end(), buffer.begin());
  }
}

// How readily a connection gives way when the server is full: idle HTTP connections go first,
// the longest idle first, then HTTP connections that are answering.
struct EvictionRank {
  bool answering = false;
  std::chrono::steady_clock::time_point since;
  bool operator<(const EvictionRank& other) const {
    return std::tie(answering, since) < std::tie(other.answering, other.since);
  }
};

// A connection the server must be able to end when it stops or needs room. I/O thread only,
// but for kill().
class Session {
 public:
  virtual ~Session() = default;
  // Whether the session holds an open socket.
  virtual bool open() const = 0;
  // Its rank when the server needs room; nothing when it never gives way (a bridge connection).
  virtual std::optional<EvictionRank> evictionRank() const = 0;
  // Closes the connection at once to make room for another.
  virtual void evict() = 0;
  // Ends the session in an orderly way.
  virtual void shutdown() = 0;
  // Once the I/O thread has stopped: closes the socket at once.
  virtual void kill() = 0;
};

}  // namespace

class WebSocketTransport::Server {
 public:
  class BridgeSession;
  class HttpSession;

  Server(WebSocketOptions options, const Clock& clock, RandomSource& random);
  ~Server();

  void start(Handlers handlers);
  void send(ConnectionId connection, std::string message);
  void stop();

  std::uint16_t port() const { return listening_.port; }
  const Listening& listening() const { return listening_; }
  const std::string& token() const { return options_.token; }
  const WebSocketOptions& options() const { return options_; }
  const Clock& clock() const { return clock_; }
  const std::filesystem::path& root() const { return root_; }
  // The canonical bridgeModuleDir; empty when there is none.
  const std::filesystem::path& bridgeModuleRoot() const { return bridgeModuleRoot_; }
  void log(std::string_view line) const { options_.log(line); }
  // Posts to the I/O thread from any thread, as long as the server exists; afterwards what is
  // posted is dropped.
  class Poster {
   public:
    explicit Poster(std::weak_ptr<net::io_context> ioc) : ioc_(std::move(ioc)) {}
    void post(std::function<void()> task) const {
      if (std::shared_ptr<net::io_context> ioc = ioc_.lock()) net::post(*ioc, std::move(task));
    }

   private:
    std::weak_ptr<net::io_context> ioc_;
  };
  Poster executorWhileRunning() const { return Poster(ioc_); }

  // Room for bytes that are read only to be dropped; I/O thread only.
  net::mutable_buffer scratch() { return net::buffer(scratch_); }

  // I/O thread only, from here on.
  void track(std::weak_ptr<Session> session);
  void takeOver(const std::shared_ptr<BridgeSession>& session);
  void deliver(BridgeSession& session, std::string message);
  void release(BridgeSession& session);

 private:
  // One listening socket and its accept loop.
  struct Listener {
    tcp::acceptor acceptor;
    net::steady_timer retry;
  };

  void listen();
  void accept(Listener& listener);
  // Closes the connection that gives way most readily; false when none does.
  bool makeRoom();
  // Out of descriptors with nothing to close: takes the next waiting connection with the spare
  // descriptor and closes it at once, so that its client is not left hanging.
  bool turnAway(tcp::acceptor& acceptor);
  std::size_t openConnections();
  void shutdown();

  WebSocketOptions options_;
  const Clock& clock_;
  std::filesystem::path root_;
  std::filesystem::path bridgeModuleRoot_;
  // Shared with the posters of answers that may come from other threads after the server is gone.
  std::shared_ptr<net::io_context> ioc_ = std::make_shared<net::io_context>(1);
  std::vector<std::unique_ptr<Listener>> listeners_;
  Listening listening_;
  std::size_t maxConnections_ = 0;
  // A descriptor held in reserve for turnAway(); -1 while it is not.
  int spare_ = -1;
  // Set while the server is short of descriptors or full, so that this is logged once a time.
  bool short_ = false;
  Handlers handlers_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> work_;
  std::thread thread_;
  std::future<void> finished_;

  std::shared_ptr<BridgeSession> current_;
  std::vector<std::weak_ptr<Session>> sessions_;
  ConnectionId nextId_ = 1;
  bool stopping_ = false;
  std::array<char, 4096> scratch_{};
};

// One web layer's WebSocket at "/bridge", from the accepted upgrade to its end.
class WebSocketTransport::Server::BridgeSession final
    : public Session,
      public std::enable_shared_from_this<BridgeSession> {
 public:
  // `ahead`: what the peer sent after the upgrade request, read with it.
  BridgeSession(Server& server, beast::tcp_stream stream, std::string ahead)
      : server_(server), ws_(std::move(stream), std::move(ahead)) {}

  ConnectionId id() const { return id_; }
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

  void accept(RequestReader::Request request) {
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout =
        websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeout.handshake_timeout = kHandshakeTimeout;
    timeout.idle_timeout = server_.options().idleTimeout;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    // The size limit is checked here, so that the close can say why.
    ws_.read_message_max(0);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
      response.set(http::field::server, kServerName);
    }));
    request_ = std::move(request);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code error) {
      if (error) {
        self->server_.log("WebSocket handshake failed: " + error.message());
        self->finished_ = true;
        return;
      }
      self->server_.takeOver(self);
      if (!self->closing_) self->read();
    });
  }

  // Queues a message; drops the connection when the peer has stopped taking them. Only the bytes
  // waiting behind the message being written count: that one is the socket's already, so a
  // single message of any size reaches a page that reads, while behind a page that does not
  // read the waiting bytes pile up until the limit drops it.
  void enqueue(std::string message) {
    if (closing_ || finished_) return;
    if (writing_) {
      waitingBytes_ += message.size();
      if (waitingBytes_ > server_.options().maxPendingSendBytes) {
        server_.log("dropping the web layer: " + std::to_string(waitingBytes_) +
                    " bytes wait to be sent and it does not read them");
        abort();
        return;
      }
    }
    queue_.push_back(std::move(message));
    if (!writing_) writeNext();
  }

  // Sends what is queued, then a close frame with `reason`; the peer's reply ends the session.
  void closeWith(websocket::close_reason reason) {
    if (closing_ || finished_) return;
    closing_ = true;
    reason_ = std::move(reason);
    if (!writing_) startClose();
  }

  bool open() const override { return beast::get_lowest_layer(ws_).socket().is_open(); }
  std::optional<EvictionRank> evictionRank() const override { return std::nullopt; }
  void evict() override {}
  void shutdown() override {
    closeWith({websocket::close_code::going_away, "the application is stopping"});
  }
  void kill() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read() {
    const std::size_t limit = server_.options().maxMessageBytes;
    ws_.async_read_some(
        buffer_, limit + 1 - buffer_.size(),
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->onRead(error); });
  }

  void onRead(beast::error_code error) {
    if (error) {
      if (error != websocket::error::closed && error != net::error::operation_aborted) {
        server_.log("web layer connection ended: " + error.message());
      }
      finish();
      return;
    }
    if (ws_.got_binary()) {
      buffer_.consume(buffer_.size());
      server_.log("closing the web layer: it sent a binary message");
      closeWith({websocket::close_code::unknown_data, "the bridge takes text messages only"});
      return;
    }
    const std::size_t limit = server_.options().maxMessageBytes;
    if (buffer_.size() > limit) {
      buffer_.consume(buffer_.size());
      server_.log("closing the web layer: it sent a message over " + std::to_string(limit) +
                  " bytes");
      closeWith({websocket::close_code::too_big,
                 "message too big: the limit is " + std::to_string(limit) + " bytes"});
      return;
    }
    if (ws_.is_message_done()) {
      std::string message = beast::buffers_to_string(buffer_.data());
      buffer_.consume(buffer_.size());
      if (!closing_) server_.deliver(*this, std::move(message));
    }
    if (!closing_ && !finished_) read();
  }

  void writeNext() {
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()),
                    [self = shared_from_this()](beast::error_code error, std::size_t) {
                      self->onWrite(error);
                    });
  }

  void onWrite(beast::error_code error) {
    writing_ = false;
    // Dropped meanwhile: its completion may already have been on its way.
    if (error || finished_) {
      finish();
      queue_.clear();
      return;
    }
    queue_.pop_front();
    if (!queue_.empty()) {
      waitingBytes_ -= queue_.front().size();
      writeNext();
    } else if (closing_) {
      startClose();
    }
  }

  void startClose() {
    if (!queue_.empty()) {
      writeNext();  // onWrite comes back here once the queue is empty
      return;
    }
    ws_.async_close(reason_, [self = shared_from_this()](beast::error_code) { self->finish(); });
  }

  void abort() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    finish();
  }

  void finish() {
    if (finished_) return;
    finished_ = true;
    // A write in flight still reads the front message; onWrite lets go of it.
    queue_.erase(writing_ ? std::next(queue_.begin()) : queue_.begin(), queue_.end());
    server_.release(*this);
  }

  Server& server_;
  websocket::stream<BridgeStream> ws_;
  RequestReader::Request request_;
  beast::flat_buffer buffer_;
  std::deque<std::string> queue_;
  // Bytes of the queued messages behind the one being written.
  std::size_t waitingBytes_ = 0;
  websocket::close_reason reason_;
  ConnectionId id_ = 0;
  bool opened_ = false;
  bool closed_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

// One HTTP connection: serves files, refuses what the rules refuse, hands a good upgrade on.
class WebSocketTransport::Server::HttpSession final
    : public Session,
      public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(Server& server, tcp::socket socket)
      : server_(server),
        stream_(std::move(socket)),
        reader_(server.options().requestLimits,
                [this](const RequestReader::Request& head) { return checkHead(head); }) {}

  void run() { readRequest(); }

  bool open() const override { return stream_.socket().is_open(); }
  std::optional<EvictionRank> evictionRank() const override {
    if (!open()) return std::nullopt;
    return EvictionRank{answering_, since_};
  }
  void evict() override { close(); }

  void shutdown() override {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }
  void kill() override {
    stream_.close();
    awaiting_.reset();
  }

 private:
  // The whole request, head and body, must arrive within the idle timeout.
  void readRequest() {
    answering_ = false;
    corsOrigin_.clear();
    apiHead_.reset();
    since_ = server_.clock().steadyNow();
    stream_.expires_after(server_.options().idleTimeout);
    onOutcome(reader_.start());
  }

  void onOutcome(RequestReader::Outcome outcome) {
    if (!outcome) return refuse(refusalStatus(outcome.error()), outcome.error().message);
    if (!*outcome) return readMore();
    try {
      handle(std::move(**outcome));
    } catch (const std::exception& e) {
      // Before anything was written: every step of handle() that can throw comes first.
      server_.log(std::string("answering a request failed: ") + e.what());
      refuse(http::status::internal_server_error, "the request cannot be answered");
    }
  }

  void readMore() {
    const std::span<char> space = reader_.space();
    stream_.async_read_some(net::buffer(space.data(), space.size()),
                            [self = shared_from_this()](beast::error_code error, std::size_t n) {
                              // The peer went, or the time is up: nothing to answer.
                              if (error) return self->close();
                              self->since_ = self->server_.clock().steadyNow();
                              self->onOutcome(self->reader_.received(n));
                            });
  }

  // Decides, from the head alone, whether the request goes on and what body it may send: every
  // request must name this server in `Host`; a request for the API must come from no page, the
  // server's own or an allowed one, and carry the token. Only the API keeps a body.
  Result<BodyAllowance> checkHead(const RequestReader::Request& head) {
    const Listening& listening = server_.listening();
    const std::shared_ptr<HttpApi>& api = server_.options().api;
    const std::string_view path = targetPath(head.target());
    if (api && api->serves(path)) apiHead_ = apiRequest(head);
    if (head.count(http::field::host) != 1 || !isAllowedHost(head[http::field::host], listening)) {
      return requestRefusal(http::status::forbidden, "the Host header does not name this server");
    }
    const std::size_t origins = head.count(http::field::origin);
    if (origins == 1 &&
        isListedOrigin(head[http::field::origin], server_.options().allowedOrigins)) {
      corsOrigin_ = head[http::field::origin];
    }
    if (!apiHead_) return BodyAllowance{server_.options().requestLimits.maxBodyBytes, false};
    if (origins > 1 || (origins == 1 && corsOrigin_.empty() &&
                        !isAllowedOrigin(head[http::field::origin], listening))) {
      return requestRefusal(http::status::forbidden,
                            "the API takes requests from this server's own pages, the "
                            "allowed origins' and clients that are no page");
    }
    if (head.count(http::field::authorization) != 1 ||
        !isBearerToken(head[http::field::authorization], server_.token())) {
      return requestRefusal(http::status::unauthorized,
                            "the request needs the header \"Authorization: Bearer\" with "
                            "the host's token");
    }
    return BodyAllowance{api->maxBodyBytes(head.method_string(), path), true};
  }

  static HttpApiRequest apiRequest(const RequestReader::Request& head) {
    HttpApiRequest request;
    request.method = head.method_string();
    request.target = head.target();
    for (const auto& field : head) {
      // The token stays with the server.
      if (field.name() == http::field::authorization) continue;
      request.headers.emplace_back(field.name_string(), field.value());
    }
    return request;
  }

  void handle(RequestReader::Request request) {
    answering_ = true;
    if (apiHead_) return answerApi(std::move(request));
    const Listening& listening = server_.listening();
    const std::string_view target = request.target();
    const std::size_t origins = request.count(http::field::origin);
    if (targetPath(target) == kBridgePath) {
      if (origins > 1 || (origins == 1 && corsOrigin_.empty() &&
                          !isAllowedOrigin(request[http::field::origin], listening))) {
        return refuse(http::status::forbidden,
                      "the bridge takes connections from this server's own pages only");
      }
      const std::optional<std::string> token = queryParameter(target, "token");
      if (!token || !tokensEqual(*token, server_.token())) {
        return refuse(http::status::unauthorized, "missing or wrong token");
      }
      if (!websocket::is_upgrade(request)) {
        return refuse(http::status::upgrade_required, "the bridge speaks WebSocket only");
      }
      auto session =
          std::make_shared<BridgeSession>(server_, std::move(stream_), reader_.takeRest());
      server_.track(session);
      session->accept(std::move(request));
      return;
    }
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      http::response<http::string_body> response = textResponse(
          http::status::method_not_allowed, "only GET and HEAD are served", request.version());
      response.set(http::field::allow, "GET, HEAD");
      return write(std::move(response), true);
    }
    serveFile(request);
  }

  // Hands the request to the API. Until it answers, the session keeps itself; the answer comes
  // back to the I/O thread, unless the server has stopped meanwhile.
  void answerApi(RequestReader::Request request) {
    HttpApiRequest apiRequest = std::move(*apiHead_);
    apiHead_.reset();
    apiRequest.body = std::move(request.body());
    const bool keepAlive = request.keep_alive();
    const unsigned version = request.version();
    awaiting_ = shared_from_this();
    std::weak_ptr<HttpSession> weak = awaiting_;
    server_.options().api->handle(
        std::move(apiRequest), [weak, executor = server_.executorWhileRunning(), keepAlive,
                                version](HttpApiResponse response) {
          executor.post([weak, keepAlive, version, response = std::move(response)]() mutable {
            if (auto self = weak.lock()) {
              std::shared_ptr<HttpSession> keep = std::move(self->awaiting_);
              self->writeApi(std::move(response), keepAlive, version);
            }
          });
        });
  }

  void writeApi(HttpApiResponse answer, bool keepAlive, unsigned version) {
    http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
    response.set(http::field::server, kServerName);
    response.set(http::field::content_type, "application/json; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.set("X-Content-Type-Options", "nosniff");
    for (auto& [name, value] : answer.headers) response.set(name, value);
    response.body() = std::move(answer.body);
    response.keep_alive(keepAlive);
    response.prepare_payload();
    write(std::move(response), !keepAlive);
  }

  // Streams the file from disk (HEAD reads none of it). A file that holds the token is never
  // served: it is scanned through the descriptor that then serves it, so what was scanned is
  // what is sent unless the file is changed in place meanwhile.
  void serveFile(const RequestReader::Request& request) {
    const std::filesystem::path* root = &server_.root();
    std::optional<std::filesystem::path> file = resolveWebPath(*root, request.target());
    if (!file && !server_.bridgeModuleRoot().empty() && isBridgeModuleTarget(request.target())) {
      root = &server_.bridgeModuleRoot();
      file = resolveWebPath(*root, request.target());
    }
    if (!file) {
      return write(textResponse(http::status::not_found, "not found", request.version()),
                   !request.keep_alive());
    }
    if (request.method() == http::verb::head) {
      std::error_code sizeError;
      const std::uintmax_t size = std::filesystem::file_size(*file, sizeError);
      if (sizeError || size > server_.options().maxFileBytes) {
        return refuse(http::status::internal_server_error, "the file cannot be served");
      }
      http::response<http::empty_body> response{http::status::ok, request.version()};
      setFileHeaders(response, *file, request);
      response.content_length(size);
      return write(std::move(response), !request.keep_alive());
    }
    beast::error_code error;
    http::file_body::value_type body;
    body.open(file->c_str(), beast::file_mode::scan, error);
    if (error || body.size() > server_.options().maxFileBytes) {
      return refuse(http::status::internal_server_error, "the file cannot be served");
    }
    const Result<bool> holdsToken = holds(body.file(), server_.token());
    if (!holdsToken) return refuse(http::status::internal_server_error, "the file cannot be read");
    if (*holdsToken) {
      server_.log("refused to serve " + std::filesystem::relative(*file, *root).generic_string() +
                  ": it holds the bridge token");
      return refuse(http::status::internal_server_error, "this file cannot be served");
    }
    body.file().seek(0, error);
    if (error) return refuse(http::status::internal_server_error, "the file cannot be read");
    const std::uint64_t size = body.size();
    http::response<http::file_body> response{std::piecewise_construct,
                                             std::make_tuple(std::move(body)),
                                             std::make_tuple(http::status::ok, request.version())};
    setFileHeaders(response, *file, request);
    response.content_length(size);
    write(std::move(response), !request.keep_alive());
  }

  template <class Body>
  static void setFileHeaders(http::response<Body>& response, const std::filesystem::path& file,
                             const RequestReader::Request& request) {
    response.set(http::field::server, kServerName);
    response.set(http::field::content_type, contentTypeFor(file));
    response.set(http::field::cache_control, "no-cache");
    response.set("X-Content-Type-Options", "nosniff");
    response.keep_alive(request.keep_alive());
  }

  static http::response<http::string_body> textResponse(http::status status, std::string_view text,
                                                        unsigned version) {
    http::response<http::string_body> response{status, version};
    response.set(http::field::server, kServerName);
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set("X-Content-Type-Options", "nosniff");
    response.body() = std::string(text) + "\n";
    response.prepare_payload();
    return response;
  }

  // Answers with `status` and closes: what follows a refused request is not trusted. A request
  // for the API gets the API's own error body.
  void refuse(http::status status, std::string_view reason) {
    answering_ = true;
    server_.log("refused an HTTP request: " + std::to_string(static_cast<unsigned>(status)) + " " +
                std::string(reason));
    if (apiHead_) {
      HttpApiResponse answer = server_.options().api->refused(
          *apiHead_, static_cast<unsigned>(status), std::string(reason));
      apiHead_.reset();
      answer.status = static_cast<unsigned>(status);
      if (status == http::status::unauthorized)
        answer.headers.emplace_back("WWW-Authenticate", "Bearer");
      return writeApi(std::move(answer), false, 11);
    }
    http::response<http::string_body> response = textResponse(status, reason, 11);
    response.keep_alive(false);
    write(std::move(response), true);
  }

  template <class Body>
  void write(http::response<Body> response, bool closeAfter) {
    // What an allowed page may read depends on its origin, so caches must keep answers apart.
    if (!server_.options().allowedOrigins.empty()) response.set(http::field::vary, "Origin");
    if (!corsOrigin_.empty()) {
      response.set(http::field::access_control_allow_origin, corsOrigin_);
    }
    auto message = std::make_shared<http::response<Body>>(std::move(response));
    stream_.expires_after(server_.options().idleTimeout);
    http::async_write(
        stream_, *message,
        [self = shared_from_this(), message, closeAfter](beast::error_code error, std::size_t) {
          if (error) return self->close();
          if (closeAfter) return self->linger();
          self->readRequest();
        });
  }

  // Closes after the answer has gone, reading on for a moment: a socket closed with unread bytes
  // is reset, and the reset can destroy the answer before the peer has read it.
  void linger() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    drain();
  }

  void drain() {
    stream_.async_read_some(server_.scratch(),
                            [self = shared_from_this()](beast::error_code error, std::size_t n) {
                              self->drained_ += n;
                              if (error || self->drained_ > kLingerBytes) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.close();
  }

  Server& server_;
  beast::tcp_stream stream_;
  RequestReader reader_;
  std::size_t drained_ = 0;
  bool answering_ = false;
  // The request's `Origin` when it is one of the allowed pages' (not the server's own): its
  // answer lets that page read it.
  std::string corsOrigin_;
  // The head of a request for the API, from its head check until it is handed over.
  std::optional<HttpApiRequest> apiHead_;
  // Itself, while the API prepares an answer and no read or write holds it.
  std::shared_ptr<HttpSession> awaiting_;
  std::chrono::steady_clock::time_point since_;
};

WebSocketTransport::Server::Server(WebSocketOptions options, const Clock& clock,
                                   RandomSource& random)
    : options_(std::move(options)), clock_(clock) {
  if (!options_.log) {
    options_.log = [](std::string_view line) { std::cerr << "[websocket] " << line << '\n'; };
  }
  std::error_code folderError;
  root_ = std::filesystem::canonical(options_.webDir, folderError);
  if (folderError || !std::filesystem::is_directory(root_)) {
    throw std::invalid_argument("the web folder " + options_.webDir.string() +
                                " does not exist or is not a folder");
  }
  if (!options_.bridgeModuleDir.empty()) {
    bridgeModuleRoot_ = std::filesystem::canonical(options_.bridgeModuleDir, folderError);
    if (folderError) bridgeModuleRoot_.clear();
  }
  if (options_.token.empty()) {
    Result<std::string> token = makeToken(random);
    if (!token) throw std::runtime_error(token.error().message);
    options_.token = std::move(*token);
  }

  maxConnections_ = connectionCap(options_.maxConnections);
  listen();
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

WebSocketTransport::Server::~Server() {
  if (spare_ >= 0) ::close(spare_);
}

void WebSocketTransport::Server::listen() {
  const auto open = [this](const tcp::endpoint& endpoint, beast::error_code& error) {
    auto listener =
        std::make_unique<Listener>(Listener{tcp::acceptor(*ioc_), net::steady_timer(*ioc_)});
    tcp::acceptor& acceptor = listener->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error && endpoint.protocol() == tcp::v6())
      acceptor.set_option(net::ip::v6_only(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    // Accepting at once when out of descriptors (turnAway) must never block.
    if (!error) acceptor.non_blocking(true, error);
    return listener;
  };
  const auto fail = [](beast::error_code error, const std::string& where) {
    throw std::system_error(std::error_code(error.value(), std::system_category()),
                            "cannot listen on " + where);
  };
  // 127.0.0.1 decides the port when any free one will do; [::1] then takes the same one, so
  // that every name the Host check accepts reaches this server and no other program.
  for (int attempt = 1;; ++attempt) {
    beast::error_code error;
    std::unique_ptr<Listener> ipv4 = open({net::ip::address_v4::loopback(), options_.port}, error);
    if (!error) listening_.port = ipv4->acceptor.local_endpoint(error).port();
    if (error) fail(error, "127.0.0.1:" + std::to_string(options_.port));
    std::unique_ptr<Listener> ipv6 =
        open({net::ip::address_v6::loopback(), listening_.port}, error);
    if (error == net::error::address_in_use) {
      if (options_.port == 0 && attempt < kPortAttempts) continue;
      fail(error, "[::1]:" + std::to_string(listening_.port));
    }
    listeners_.push_back(std::move(ipv4));
    // Without an IPv6 loopback, "[::1]" names no address of this server.
    listening_.ipv6 = !error;
    if (listening_.ipv6) listeners_.push_back(std::move(ipv6));
    return;
  }
}

void WebSocketTransport::Server::start(Handlers handlers) {
  handlers_ = std::move(handlers);
  work_.emplace(ioc_->get_executor());
  for (const std::unique_ptr<Listener>& listener : listeners_) accept(*listener);
  std::promise<void> finished;
  finished_ = finished.get_future();
  thread_ = std::thread([this, finished = std::move(finished)]() mutable {
    // Every request and frame ends with its own error; this is the last resort, so that a
    // handler that throws all the same costs its connection, never the program.
    for (;;) {
      try {
        ioc_->run();
        break;
      } catch (const std::exception& e) {
        log(std::string("an I/O handler failed: ") + e.what());
      } catch (...) {
        log("an I/O handler failed");
      }
    }
    finished.set_value();
  });
}

void WebSocketTransport::Server::accept(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || stopping_) return;
    if (error) {
      const bool outOfDescriptors = error == net::error::no_descriptors ||
                                    error.value() == ENFILE || error == net::error::no_buffer_space;
      if (!short_) log("accepting a connection failed: " + error.message());
      short_ = true;
      if (outOfDescriptors && (makeRoom() || turnAway(listener.acceptor))) return accept(listener);
      // Try again a little later instead of spinning.
      listener.retry.expires_after(kAcceptRetry);
      listener.retry.async_wait([this, &listener](beast::error_code waitError) {
        if (!waitError && !stopping_) accept(listener);
      });
      return;
    }
    if (openConnections() >= maxConnections_ && !makeRoom()) {
      if (!short_) {
        log("turning connections away: " + std::to_string(maxConnections_) +
            " are open, and none is idle");
      }
      short_ = true;
      return accept(listener);  // `socket` closes
    }
    short_ = false;
    beast::error_code ignored;
    // Small messages go out at once instead of waiting to be merged.
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(*this, std::move(socket));
    track(session);
    session->run();
    accept(listener);
  });
}

bool WebSocketTransport::Server::makeRoom() {
  std::shared_ptr<Session> chosen;
  std::optional<EvictionRank> chosenRank;
  for (const std::weak_ptr<Session>& weak : sessions_) {
    const std::shared_ptr<Session> session = weak.lock();
    if (!session) continue;
    const std::optional<EvictionRank> rank = session->evictionRank();
    if (rank && (!chosenRank || *rank < *chosenRank)) {
      chosen = session;
      chosenRank = rank;
    }
  }
  if (!chosen) return false;
  chosen->evict();
  return true;
}

bool WebSocketTransport::Server::turnAway(tcp::acceptor& acceptor) {
  if (spare_ < 0) return false;
  ::close(spare_);
  beast::error_code ignored;
  acceptor.accept(ignored).close(ignored);
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

std::size_t WebSocketTransport::Server::openConnections() {
  std::erase_if(sessions_, [](const std::weak_ptr<Session>& s) { return s.expired(); });
  return static_cast<std::size_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const std::weak_ptr<Session>& weak) {
        const std::shared_ptr<Session> session = weak.lock();
        return session && session->open();
      }));
}

void WebSocketTransport::Server::track(std::weak_ptr<Session> session) {
  std::erase_if(sessions_, [](const std::weak_ptr<Session>& s) { return s.expired(); });
  sessions_.push_back(std::move(session));
}

void WebSocketTransport::Server::takeOver(const std::shared_ptr<BridgeSession>& session) {
  if (stopping_) {
    session->shutdown();
    return;
  }
  if (current_) {
    std::shared_ptr<BridgeSession> previous = std::move(current_);
    log("a new web layer connected; closing the previous one");
    previous->closeWith({static_cast<websocket::close_code>(WebSocketOptions::kReplacedCloseCode),
                         "another page took over the bridge"});
    release(*previous);
  }
  session->markOpened(nextId_++);
  current_ = session;
  if (handlers_.onOpen) handlers_.onOpen(session->id());
}

void WebSocketTransport::Server::deliver(BridgeSession& session, std::string message) {
  if (current_.get() != &session || session.reportedClosed()) return;
  if (!handlers_.onMessage) return;
  try {
    handlers_.onMessage(session.id(), std::move(message));
  } catch (const std::exception& e) {
    // The message ends with its own error: the connection closes, the program goes on.
    log(std::string("handling a message failed: ") + e.what());
    session.closeWith({websocket::close_code::internal_error, "the message cannot be handled"});
  }
}

void WebSocketTransport::Server::release(BridgeSession& session) {
  if (current_.get() == &session) current_.reset();
  if (session.markClosed() && handlers_.onClose) handlers_.onClose(session.id());
}

void WebSocketTransport::Server::send(ConnectionId connection, std::string message) {
  net::post(*ioc_, [this, connection, message = std::move(message)]() mutable {
    if (current_ && current_->id() == connection) current_->enqueue(std::move(message));
  });
}

void WebSocketTransport::Server::shutdown() {
  stopping_ = true;
  beast::error_code ignored;
  for (const std::unique_ptr<Listener>& listener : listeners_) {
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
  for (const std::weak_ptr<Session>& weak : sessions_) {
    if (std::shared_ptr<Session> session = weak.lock()) session->shutdown();
  }
  if (std::shared_ptr<BridgeSession> current = current_) release(*current);
}

void WebSocketTransport::Server::stop() {
  if (!thread_.joinable()) {
    beast::error_code ignored;
    for (const std::unique_ptr<Listener>& listener : listeners_) listener->acceptor.close(ignored);
    return;
  }
  net::post(*ioc_, [this] { shutdown(); });
  work_.reset();
  // A peer that does not answer the close handshake must not hold the program.
  if (finished_.wait_for(kStopGrace) != std::future_status::ready) ioc_->stop();
  thread_.join();
  // Whatever did not end in time is cut off; the I/O thread is gone, so this thread may.
  for (const std::weak_ptr<Session>& weak : sessions_) {
    if (std::shared_ptr<Session> session = weak.lock()) session->kill();
  }
  sessions_.clear();
}

WebSocketTransport::WebSocketTransport(WebSocketOptions options, const Clock& clock,
                                       RandomSource& random)
    : server_(std::make_unique<Server>(std::move(options), clock, random)) {}

WebSocketTransport::~WebSocketTransport() { stop(); }

void WebSocketTransport::start(Handlers handlers) { server_->start(std::move(handlers)); }

void WebSocketTransport::send(ConnectionId connection, std::string message) {
  server_->send(connection, std::move(message));
}

void WebSocketTransport::stop() { server_->stop(); }

std::uint16_t WebSocketTransport::port() const { return server_->port(); }

std::string WebSocketTransport::startUrl() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) +
         "/#token=" + urlEncode(server_->token());
}

std::string WebSocketTransport::startUrl(const PageOrigin& origin) const {
  return originText(origin) + "/#token=" + urlEncode(server_->token()) +
         "&host=127.0.0.1:" + std::to_string(server_->port());
}

const std::string& WebSocketTransport::token() const { return server_->token(); }

}  // namespace host
