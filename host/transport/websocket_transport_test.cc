/*
 * Tests WebSocketTransport end to end over real loopback sockets. Each fixture test starts a
 * transport on a free port with a fixed token and a fresh temporary web folder, then drives it
 * through one of three clients: Beast HTTP requests, a Beast WebSocket client, or a raw socket
 * that writes hand-built bytes. The transport's handler callbacks and log lines arrive on its own
 * I/O thread and are funneled into a Recorder, which the test thread waits on. Every blocking
 * client read is paired with a Watchdog that shuts the socket down after kWait, so a failing test
 * ends instead of hanging. TearDown stops the transport first and then fails the test if any
 * recorded entry contains the token.
 */
#include "host/transport/websocket_transport.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "host/adapters/openssl_random.h"
#include "host/testing/websocket_frames.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Every fixture test sets this as the bridge token, and TearDown fails any test whose recorded
// reports or log lines contain it.
constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";
// The upper bound for every wait here: Recorder::waitFor, the Watchdog deadline and the wait for
// LateApi's callback.
constexpr auto kWait = std::chrono::seconds(10);

// What the transport reported, in order, with a way to wait for it.
class Recorder {
 public:
  // The four lambdas fill Transport::Handlers in its field order (open, message, close, end) and
  // record strings such as "open 1" or "message 1 hi". They capture this, so the Recorder must
  // outlive the transport; in the fixture, recorder_ is declared before transport_ and is
  // therefore destroyed after it.
  Transport::Handlers handlers() {
    return {
        [this](ConnectionId id) { add("open " + std::to_string(id)); },
        [this](ConnectionId id, std::string m) { add("message " + std::to_string(id) + " " + m); },
        [this](ConnectionId id) { add("close " + std::to_string(id)); },
        [this] { add("end"); },
    };
  }
  // The "log " prefix lets tests match exact log text, e.g. "log refused to serve start.html: it
  // holds the bridge token".
  void log(std::string_view line) { add("log " + std::string(line)); }

  // Returns false only when kWait passes without a match. Because the predicate is checked before
  // the first wait, an entry recorded before the call is found at once.
  bool waitFor(std::string_view entry) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return containsLocked(entry); });
  }
  // Does not wait, so it suits things that must already have happened, such as "close 1" right
  // after stop() returns.
  bool contains(std::string_view entry) {
    std::lock_guard lock(mutex_);
    return containsLocked(entry);
  }
  // Returns a copy, so callers can search it and compare positions without holding the lock.
  std::vector<std::string> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  // Entries are kept in arrival order, and the tests that compare positions (a before b, "close 1"
  // before "open 2") rely on that. Notifying after the lock is released means woken waiters do not
  // block on a mutex that is still held.
  void add(std::string entry) {
    {
      std::lock_guard lock(mutex_);
      entries_.push_back(std::move(entry));
    }
    changed_.notify_all();
  }
  bool containsLocked(std::string_view entry) const {
    // Matches whole entries only, not substrings.
    return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// Shuts a socket down after a deadline, so that a blocking read in a failing test ends.
class Watchdog {
 public:
  // The thread starts inside the member initializer and uses mutex_, done_ and stopped_. Those are
  // declared before thread_, so they are already constructed when the thread runs.
  explicit Watchdog(int fd)
      : thread_([this, fd] {
          std::unique_lock lock(mutex_);
          // The predicate form returns false only if the deadline passes while stopped_ is still
          // false. In that case shutdown makes any blocking read on fd end with an error or EOF.
          // The fd is shut down but not closed, so the socket object still owns it.
          if (!done_.wait_for(lock, kWait, [this] { return stopped_; })) ::shutdown(fd, SHUT_RDWR);
        }) {}
  // Sets the flag under the lock and then joins. Every owner declares its Watchdog after the
  // socket it watches, so the watchdog thread has finished before that socket closes its fd.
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
HttpReply readReply(tcp::socket& socket, bool headOnly = false) {
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // skip(true) makes the parser expect no body even when Content-Length is present, as in a HEAD
  // reply. Without it, the read would wait for body bytes that never come.
  parser.skip(headOnly);
  // Raised so that large files, like the 3 MiB one streamed below, parse whole instead of failing
  // on the parser's body limit.
  parser.body_limit(64 * 1024 * 1024);
  // There is no error_code argument, so any failure (including the Watchdog's shutdown) throws and
  // fails the test.
  http::read(socket, buffer, parser);
  HttpReply reply;
  reply.status = parser.get().result_int();
  reply.body = parser.get().body();
  // Headers are copied because the parser is discarded on return. set replaces an earlier field of
  // the same name, so a repeated header keeps only its last value.
  for (const auto& field : parser.get()) reply.headers.set(field.name_string(), field.value());
  return reply;
}

// One HTTP request on a fresh connection. `host` nothing: no Host header at all.
HttpReply httpRequest(std::uint16_t port, std::string_view target, std::optional<std::string> host,
                      http::verb verb = http::verb::get,
                      std::vector<std::pair<std::string, std::string>> extra = {}) {
  net::io_context ioc;
  tcp::socket socket(ioc);
  // Connects before the Watchdog is built, so native_handle() already names the connected socket.
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  Watchdog watchdog(socket.native_handle());
  // 11 is the version number for HTTP/1.1.
  http::request<http::empty_body> request{verb, target, 11};
  // When host is empty, the request carries no Host field at all; this is the "no host" case in
  // RefusesHostsThatAreNotThisServer.
  if (host) request.set(http::field::host, *host);
  for (const auto& [name, value] : extra) request.set(name, value);
  http::write(socket, request);
  // A HEAD reply announces a Content-Length but sends no body, hence headOnly.
  return readReply(socket, verb == http::verb::head);
}

// A web layer played by a Beast client.
class Client {
 public:
  // Performs the upgrade; the result is the HTTP status the server answered (101 on success).
  unsigned connect(std::uint16_t port, std::string target, std::string host,
                   std::optional<std::string> origin = std::nullopt) {
    // The TCP connection comes first, so the Watchdog below watches a live descriptor.
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    watchdog_.emplace(ws_.next_layer().native_handle());
    if (origin) {
      // The decorator adds an Origin header only when one is given; without it, the server sees a
      // client that is not a browser page.
      ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& request) {
        request.set(http::field::origin, *origin);
      }));
    }
    beast::error_code error;
    // The error_code overload keeps a refused upgrade (401, 403) from throwing. response_ still
    // holds the server's answer, and its status is the result.
    ws_.handshake(response_, host, target, error);
    return response_.result_int();
  }
  // The usual connection: the exact token plus this server's own Host. This is what every test
  // that expects 101 uses.
  unsigned connect(std::uint16_t port) {
    return connect(port, "/bridge?token=" + std::string(kToken),
                   "127.0.0.1:" + std::to_string(port));
  }

  void send(std::string_view text) { ws_.write(net::buffer(text)); }
  // The next message, or nothing when the connection ended (see closeReason()).
  std::optional<std::string> read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    ws_.read(buffer, error);
    // Every error, including the server's close frame ending the read, yields nullopt. The close
    // frame's code and reason stay available through ws_.reason().
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  // Reads until the server closes and returns its close frame.
  websocket::close_reason readClose() {
    // Discards any data messages that arrive before the close frame.
    while (read()) {
    }
    return ws_.reason();
  }
  // Closes the TCP socket without a WebSocket close handshake, so the server sees the connection
  // end abruptly.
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
  // The Watchdog covers every read made through this client.
  explicit RawClient(std::uint16_t port) : socket_(ioc_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    watchdog_.emplace(socket_.native_handle());
  }
  void send(std::string_view bytes) { net::write(socket_, net::buffer(bytes)); }
  void end() { socket_.close(); }
  // The status of the server's answer to the upgrade.
  unsigned status() {
    // read_until may read past the end of the head, for example frames sent right behind the 101.
    // Erasing only up to end keeps those bytes in received_ for frame().
    const std::size_t end = net::read_until(socket_, net::dynamic_buffer(received_), "\r\n\r\n");
    // Offset 9 skips "HTTP/1.1 " to the three-digit code: "HTTP/1.1 101 Switching Protocols" gives
    // "101".
    const unsigned status = static_cast<unsigned>(std::stoul(received_.substr(9, 3)));
    received_.erase(0, end);
    return status;
  }
  // The server's whole answer to a request (with a Content-Length).
  HttpReply reply() { return readReply(socket_); }
  // The server's next frame.
  testing::ServerFrame frame() {
    std::optional<testing::ServerFrame> frame;
    // Tries to take one whole frame from the bytes received so far. While none is complete, it
    // reads at least one more byte and tries again.
    while (!(frame = testing::takeServerFrame(received_))) {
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
  // The folder name includes the process id and the test name, so concurrent test processes and
  // tests never share a folder. remove_all clears whatever an earlier crashed run left behind.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ws_transport_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "web");
    // The "/" test compares against this exact body. outside.txt sits beside the web folder, so
    // any path that escapes the folder would expose it.
    std::ofstream(dir_ / "web" / "index.html") << "<!doctype html><title>console</title>";
    std::ofstream(dir_ / "web" / "app.js") << "export const x = 1;\n";
    std::ofstream(dir_ / "outside.txt") << "outside";
  }
  void TearDown() override {
    // Stops before the scan, so reports that stop itself produces
    // (StopClosesTheWebLayerAsGoingAway expects "close 1" right after stop) are included in the
    // token check.
    if (transport_) transport_->stop();
    for (const std::string& entry : recorder_.entries()) {
      EXPECT_EQ(entry.find(kToken), std::string::npos) << "the token leaked: " << entry;
    }
    std::filesystem::remove_all(dir_);
  }

  void start(WebSocketOptions options = {}) { start(std::move(options), recorder_.handlers()); }
  void start(WebSocketOptions options, Transport::Handlers handlers) {
    // Port 0 lets the system choose a free port, which port() reads back. Port, token, webDir and
    // log are always overwritten here, so tests set only the other options.
    options.port = 0;
    options.token = std::string(kToken);
    options.webDir = dir_ / "web";
    options.log = [this](std::string_view line) { recorder_.log(line); };
    transport_ = std::make_unique<WebSocketTransport>(std::move(options), clock_, random_);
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

// With no allowed origins configured, every reply, found or not, must lack
// Access-Control-Allow-Origin.
TEST_F(WebSocketTransportTest, ServesTheWebFolderWithContentTypesAndNoCrossOriginGrant) {
  start();
  struct Case {
    std::string_view target;
    unsigned status;
    std::string_view contentType;
  };
  // Both the plain and the percent-encoded "../" must give 404 rather than the file above the web
  // folder. A query string after the name is ignored when picking the file.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/app.js?v=2", 200, "text/javascript; charset=utf-8"},
      {"/missing.js", 404, "text/plain; charset=utf-8"},
      {"/../outside.txt", 404, "text/plain; charset=utf-8"},
      {"/%2e%2e/outside.txt", 404, "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.headers[http::field::content_type], c.contentType) << c.target;
    EXPECT_EQ(reply.headers.count(http::field::access_control_allow_origin), 0u) << c.target;
    // The body check would catch outside.txt's content ("outside") even if the status were wrong.
    EXPECT_EQ(reply.body.find("outside"), std::string::npos) << c.target;
  }
  EXPECT_EQ(get("/").body, "<!doctype html><title>console</title>");

  const HttpReply head = httpRequest(port_, "/app.js", hostHeader(), http::verb::head);
  EXPECT_EQ(head.status, 200u);
  // "export const x = 1;\n" is 20 bytes, so the HEAD reply announces the file's full length while
  // carrying no body.
  EXPECT_EQ(head.headers[http::field::content_length], "20");
  // Files answer only GET and HEAD here; POST gets 405.
  EXPECT_EQ(httpRequest(port_, "/", hostHeader(), http::verb::post).status, 405u);
}

TEST_F(WebSocketTransportTest, RefusesToServeAFileThatHoldsTheTokenWhereverItStands) {
  // 200 KiB of filler makes every file span several of the scan's 64 KiB pieces.
  const std::string filler(200 * 1024, 'f');
  struct Case {
    std::string name;
    std::size_t at;  // where the token stands in the file
  };
  // boundary.html puts the token at 65536 - 16 = 65520, so its 32 bytes cover 65520 to 65551 and
  // cross the first piece's end at 65536.
  const Case cases[] = {
      {"start.html", 0},
      {"boundary.html", 64 * 1024 - kToken.size() / 2},  // across the scan's first two pieces
      {"end.html", filler.size()},
  };
  for (const Case& c : cases) {
    // Each file is the filler with the token inserted at `at`, i.e. 200 KiB plus 32 bytes.
    std::ofstream(dir_ / "web" / c.name) << filler.substr(0, c.at) << kToken << filler.substr(c.at);
  }
  start();
  for (const Case& c : cases) {
    const HttpReply reply = get("/" + c.name);
    // Refused with 500, and the reply body never carries the token.
    EXPECT_EQ(reply.status, 500u) << c.name;
    EXPECT_EQ(reply.body.find(kToken), std::string::npos) << c.name;
    EXPECT_TRUE(
        recorder_.contains("log refused to serve " + c.name + ": it holds the bridge token"));
  }
}

TEST_F(WebSocketTransportTest, StreamsLargeFilesWhole) {
  std::string content;
  // Appends "0,1,2,..." until at least 3 MiB; the content never repeats, so a chunk delivered
  // twice or out of order would not compare equal.
  for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += std::to_string(i) + ",";
  std::ofstream(dir_ / "web" / "large.bin", std::ios::binary) << content;
  start();
  const HttpReply reply = get("/large.bin");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.headers[http::field::content_length], std::to_string(content.size()));
  // EXPECT_TRUE on == keeps a failure from printing megabytes of content.
  EXPECT_TRUE(reply.body == content);
  const HttpReply head = httpRequest(port_, "/large.bin", hostHeader(), http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.headers[http::field::content_length], std::to_string(content.size()));
}

TEST_F(WebSocketTransportTest, RefusesHostsThatAreNotThisServer) {
  start();
  const std::string port = std::to_string(port_);
  // Wraps 65535 to 1, so otherPort is always a valid port different from port_.
  const std::string otherPort = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  struct Case {
    std::optional<std::string> host;
    unsigned status;
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, 200},
      {"localhost:" + port, 200},
      {"[::1]:" + port, 200},
      {"localhost.:" + port, 403},
      {"localhost6:" + port, 403},
      {"127.0.0.2:" + port, 403},
      {"[::ffff:127.0.0.1]:" + port, 403},
      {"rebound.attacker.example:" + port, 403},
      {"localhost:" + otherPort, 403},
      {"localhost", 403},
      {std::nullopt, 403},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(httpRequest(port_, "/", c.host).status, c.status) << c.host.value_or("(none)");
    Client client;
    const unsigned upgrade =
        client.connect(port_, "/bridge?token=" + std::string(kToken), c.host.value_or(""));
    // A WebSocket handshake always sends a Host, so the no-Host case is checked only over plain
    // HTTP, and its upgrade result is not asserted.
    if (c.host) {
      EXPECT_EQ(upgrade, c.status == 200 ? 101u : 403u) << *c.host;
    }
  }
}

TEST_F(WebSocketTransportTest, RefusesUpgradesFromForeignOrigins) {
  start();
  const std::string port = std::to_string(port_);
  struct Case {
    std::optional<std::string> origin;
    unsigned status;
  };
  // Only plain http with this server's own host and port passes. An opaque "null", a file page,
  // another scheme, port or name, or a host with a suffix appended to the port gets 403.
  const Case cases[] = {
      {std::nullopt, 101},  // not a browser page: the token alone decides
      {"http://127.0.0.1:" + port, 101},
      {"http://localhost:" + port, 101},
      {"null", 403},
      {"file://", 403},
      {"http://attacker.example", 403},
      {"http://127.0.0.1:" + std::to_string(port_ == 65535 ? 1 : port_ + 1), 403},
      {"https://127.0.0.1:" + port, 403},
      {"http://localhost.:" + port, 403},
      {"http://localhost6:" + port, 403},
      {"http://[::1]:" + port + ".attacker.example", 403},
  };
  for (const Case& c : cases) {
    Client client;
    EXPECT_EQ(client.connect(port_, "/bridge?token=" + std::string(kToken), hostHeader(), c.origin),
              c.status)
        << c.origin.value_or("(none)");
    // With no allowed origins, no upgrade answer, accepted or refused, carries a cross-origin
    // grant.
    EXPECT_EQ(client.response().count(http::field::access_control_allow_origin), 0u);
  }
}

TEST_F(WebSocketTransportTest, AllowedPageOriginsOpenTheBridgeWithTheTokenAndReadWhatIsServed) {
  WebSocketOptions options;
  // parsePageOrigins's result is dereferenced directly, which assumes this one-origin list parses.
  options.allowedOrigins = *parsePageOrigins("http://localhost:5173");
  start(std::move(options));
  const std::string listed = "http://localhost:5173";
  const std::string withToken = "/bridge?token=" + std::string(kToken);
  struct Case {
    std::string target;
    std::optional<std::string> origin;
    unsigned status;
  };
  // A listed origin still needs the token (401 without it). An unlisted port or scheme gets 403.
  // The server's own page origin stays allowed alongside the list.
  const Case upgrades[] = {
      {withToken, listed, 101},
      {"/bridge", listed, 401},
      {"/bridge?token=wrong", listed, 401},
      {withToken, "http://localhost:5174", 403},
      {withToken, "https://localhost:5173", 403},
      {withToken, "http://127.0.0.1:" + std::to_string(port_), 101},
  };
  for (const Case& c : upgrades) {
    Client client;
    EXPECT_EQ(client.connect(port_, c.target, hostHeader(), c.origin), c.status)
        << c.target << " from " << c.origin.value_or("(none)");
    // A refusal tells a listed page why (the web side of the bridge reads a 401 to stop retrying).
    if (c.status != 101) {
      // fields' operator[] gives an empty string for an absent header, so this expects the listed
      // origin echoed back for listed refusals and no header at all for the rest.
      EXPECT_EQ(client.response()[http::field::access_control_allow_origin],
                c.origin == listed ? listed : "")
          << c.target << " from " << c.origin.value_or("(none)");
    }
  }

  // Files are served to any origin (200 even from 5174), but only the listed origin gets the
  // grant.
  const Case files[] = {
      {"/app.js", listed, 200},
      {"/missing.js", listed, 404},
      {"/app.js", "http://localhost:5174", 200},
      {"/app.js", std::nullopt, 200},
  };
  for (const Case& c : files) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const HttpReply reply = httpRequest(port_, c.target, hostHeader(), http::verb::get, headers);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.headers[http::field::access_control_allow_origin],
              c.origin == listed ? listed : "")
        << c.target << " from " << c.origin.value_or("(none)");
    // Vary: Origin is on every file reply, since the grant header differs by the request's Origin.
    EXPECT_EQ(reply.headers[http::field::vary], "Origin") << c.target;
  }
}

TEST_F(WebSocketTransportTest, ServesTheBridgeModuleFromItsOwnFolderWhenTheWebFolderHasNone) {
  // The bridge module folder holds bridge.js, a types folder and an unrelated console.js.
  std::filesystem::create_directories(dir_ / "host-web" / "types");
  std::ofstream(dir_ / "host-web" / "bridge.js") << "export const from = 'host';\n";
  std::ofstream(dir_ / "host-web" / "types" / "index.d.ts") << "export {};\n";
  std::ofstream(dir_ / "host-web" / "console.js") << "console\n";
  WebSocketOptions options;
  options.bridgeModuleDir = dir_ / "host-web";
  start(std::move(options));
  EXPECT_EQ(get("/bridge.js").body, "export const from = 'host';\n");
  EXPECT_EQ(get("/types/index.d.ts").status, 200u);
  EXPECT_EQ(get("/console.js").status, 404u);  // only the bridge's module comes from there
  // A ".." inside the types path cannot reach other files in the module folder.
  EXPECT_EQ(get("/types/../console.js").status, 404u);
  EXPECT_EQ(get("/app.js").body, "export const x = 1;\n");

  // Written after start, so the web folder is consulted on each request, and its own bridge.js
  // takes precedence once it exists.
  std::ofstream(dir_ / "web" / "bridge.js") << "export const from = 'web';\n";
  EXPECT_EQ(get("/bridge.js").body, "export const from = 'web';\n");
}

TEST_F(WebSocketTransportTest, UpgradeNeedsTheExactToken) {
  start();
  struct Case {
    std::string target;
    unsigned status;
  };
  const std::string token(kToken);
  // The token must match in full: absent, empty, one character short, one extra, same-length zeros
  // and a wrong parameter name all get 401. Other query parameters before it do not matter.
  const Case cases[] = {
      {"/bridge", 401},
      {"/bridge?token=", 401},
      {"/bridge?token=" + token.substr(0, token.size() - 1), 401},
      {"/bridge?token=" + token + "0", 401},
      {"/bridge?token=" + std::string(token.size(), '0'), 401},
      {"/bridge?tok=" + token, 401},
      {"/bridge?token=" + token, 101},
      {"/bridge?x=1&token=" + token, 101},
  };
  for (const Case& c : cases) {
    Client client;
    EXPECT_EQ(client.connect(port_, c.target, hostHeader()), c.status) << c.target;
  }
  // The right token without an upgrade is no WebSocket.
  EXPECT_EQ(get("/bridge?token=" + token).status, 426u);
}

TEST_F(WebSocketTransportTest, RequestHeadsOverTheLimitAreRefused) {
  WebSocketOptions options;
  // An 8192-byte header exceeds the 4096-byte head limit and gets 431; the next request on a fresh
  // connection is still served normally.
  options.requestLimits.maxHeadBytes = 4096;
  start(options);
  const HttpReply reply =
      httpRequest(port_, "/", hostHeader(), http::verb::get, {{"X-Fill", std::string(8192, 'a')}});
  EXPECT_EQ(reply.status, 431u);
  EXPECT_EQ(get("/").status, 200u);
}

// An API at "/api/..." that answers from its own thread with what it was given, and lets
// bodies of 1,000 bytes through.
class EchoApi final : public HttpApi {
 public:
  // Joins every answering thread, so none runs after the EchoApi is destroyed.
  ~EchoApi() override {
    for (std::thread& thread : threads_) thread.join();
  }
  bool serves(std::string_view path) const override { return path.starts_with("/api/"); }
  std::size_t maxBodyBytes(std::string_view, std::string_view) const override { return 1000; }
  HttpApiResponse refused(const HttpApiRequest& head, unsigned status,
                          std::string message) override {
    // The refusal body names the target and message, so tests find "refused" in it.
    return {status, R"({"refused":")" + head.target + " " + message + R"("})", {}};
  }
  // Answers from a separate thread rather than the transport's I/O thread. The body echoes the
  // method, target, body in brackets and each header as name=value;, so tests can see exactly what
  // reached the API.
  void handle(HttpApiRequest request, std::function<void(HttpApiResponse)> answer) override {
    // Guards threads_ in case handle is called from more than one thread.
    std::lock_guard lock(mutex_);
    threads_.emplace_back([request = std::move(request), answer = std::move(answer)] {
      std::string headers;
      for (const auto& [name, value] : request.headers) headers += name + "=" + value + ";";
      answer({201,
              request.method + " " + request.target + " [" + request.body + "] " + headers,
              {{"ETag", "e1"}}});
    });
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// One request with a body, written as is; the answer's status, body and `ETag`.
HttpReply apiRequest(std::uint16_t port, std::string_view head, std::string_view body) {
  // head must end with its last header's CRLF; Content-Length and the blank line that ends the
  // head are added here.
  RawClient client(port);
  client.send(std::string(head) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
  client.send(body);
  return client.reply();
}

TEST_F(WebSocketTransportTest, HandsAuthorizedApiRequestsWithTheirBodiesToTheApi) {
  WebSocketOptions options;
  options.api = std::make_shared<EchoApi>();
  options.allowedOrigins = *parsePageOrigins("http://localhost:5173");
  start(options);
  const std::string host = "Host: " + hostHeader() + "\r\n";
  const std::string bearer = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  const std::string own = "Origin: http://" + hostHeader() + "\r\n";

  struct Case {
    std::string name;
    std::string head;
    std::string body;
    unsigned status;
    std::string answer;  // a part of the body
  };
  // The token is taken only from an Authorization Bearer header, whose scheme matches in any case;
  // a token in the query is not enough. Over-limit bodies (1001 > 1000) get 413. Refusals come
  // from EchoApi::refused, hence "refused".
  const Case cases[] = {
      {"NoOrigin", "PUT /api/x?q=1 HTTP/1.1\r\n" + host + bearer + "If-Match: *\r\n", "{}", 201,
       "PUT /api/x?q=1 [{}] "},
      {"OwnPage", "POST /api/x HTTP/1.1\r\n" + host + bearer + own, "abc", 201, "[abc]"},
      {"AllowedPage",
       "POST /api/x HTTP/1.1\r\n" + host + bearer + "Origin: http://localhost:5173\r\n", "", 201,
       "POST"},
      {"BearerInAnyCase",
       "POST /api/x HTTP/1.1\r\n" + host + "Authorization: bEaReR " + std::string(kToken) + "\r\n",
       "", 201, "POST"},
      {"NoToken", "PUT /api/x HTTP/1.1\r\n" + host, "{}", 401, "refused"},
      {"WrongToken", "PUT /api/x HTTP/1.1\r\n" + host + "Authorization: Bearer nope\r\n", "{}", 401,
       "refused"},
      {"TokenInTheQueryOnly", "PUT /api/x?token=" + std::string(kToken) + " HTTP/1.1\r\n" + host,
       "", 401, "refused"},
      {"ForeignPage", "PUT /api/x HTTP/1.1\r\n" + host + bearer + "Origin: http://evil.test\r\n",
       "{}", 403, "refused"},
      {"ForeignHost",
       "PUT /api/x HTTP/1.1\r\nHost: evil.test:" + std::to_string(port_) + "\r\n" + bearer, "{}",
       403, "refused"},
      {"BodyOverItsLimit", "PUT /api/x HTTP/1.1\r\n" + host + bearer, std::string(1001, 'b'), 413,
       "refused"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = apiRequest(port_, c.head, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
    EXPECT_NE(reply.body.find(c.answer), std::string::npos) << c.name << ": " << reply.body;
    // The token's header never reaches the API.
    EXPECT_EQ(reply.body.find("Authorization="), std::string::npos) << c.name;
    if (c.status == 201) {
      EXPECT_EQ(reply.headers["ETag"], "e1") << c.name;
      // The transport adds this JSON content type to the API's answers; EchoApi sets only ETag.
      EXPECT_EQ(reply.headers[http::field::content_type], "application/json; charset=utf-8");
    }
    if (c.status == 401) {
      EXPECT_EQ(reply.headers[http::field::www_authenticate], "Bearer");
    }
  }
  // Files stay as they were, without a token.
  EXPECT_EQ(get("/app.js").status, 200u);
}

TEST_F(WebSocketTransportTest, RefusesAnUnauthorizedApiRequestBeforeReadingItsBody) {
  WebSocketOptions options;
  options.api = std::make_shared<EchoApi>();
  start(options);
  RawClient client(port_);
  // A body far over any limit is announced; the refusal comes at once, without it.
  client.send("PUT /api/x HTTP/1.1\r\nHost: " + hostHeader() +
              "\r\nContent-Length: 100000000\r\n\r\n");
  EXPECT_EQ(client.reply().status, 401u);
}

TEST_F(WebSocketTransportTest, AnApiAnswerAfterTheServerStoppedIsDropped) {
  // LateApi serves every path and stores the answer callback instead of calling it, so the test
  // can call it after the transport is gone.
  struct LateApi final : HttpApi {
    bool serves(std::string_view) const override { return true; }
    std::size_t maxBodyBytes(std::string_view, std::string_view) const override { return 0; }
    HttpApiResponse refused(const HttpApiRequest&, unsigned status, std::string) override {
      return {status, "{}", {}};
    }
    void handle(HttpApiRequest, std::function<void(HttpApiResponse)> answer) override {
      std::lock_guard lock(mutex);
      pending = std::move(answer);
      arrived.notify_all();
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::function<void(HttpApiResponse)> pending;
  };
  auto api = std::make_shared<LateApi>();
  WebSocketOptions options;
  options.api = api;
  start(options);
  RawClient client(port_);
  client.send("GET /x HTTP/1.1\r\nHost: " + hostHeader() + "\r\nAuthorization: Bearer " +
              std::string(kToken) + "\r\n\r\n");
  std::function<void(HttpApiResponse)> answer;
  {
    std::unique_lock lock(api->mutex);
    // Waits until handle has stored the callback; if it never arrives, the ASSERT ends the test
    // here.
    ASSERT_TRUE(api->arrived.wait_for(lock, kWait, [&] { return api->pending != nullptr; }));
    answer = std::move(api->pending);
  }
  // The transport is stopped and destroyed before the stored callback is called.
  transport_->stop();
  transport_.reset();
  answer({200, "{}", {}});  // must neither crash nor leak
}

TEST_F(WebSocketTransportTest, CarriesMessagesBothWaysInOrder) {
  start();
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  client.send(R"({"type":"call","id":"a"})");
  client.send(R"({"type":"call","id":"b"})");
  ASSERT_TRUE(recorder_.waitFor(R"(message 1 {"type":"call","id":"b"})"));
  const std::vector<std::string> entries = recorder_.entries();
  const auto a = std::find(entries.begin(), entries.end(), R"(message 1 {"type":"call","id":"a"})");
  const auto b = std::find(entries.begin(), entries.end(), R"(message 1 {"type":"call","id":"b"})");
  EXPECT_LT(a, b);

  // A send to an id that was never opened is dropped, and the answers that follow still arrive in
  // order.
  transport_->send(7, "for a connection that never was");
  for (int i = 0; i < 3; ++i) transport_->send(1, "answer " + std::to_string(i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.read(), "answer " + std::to_string(i));
}

TEST_F(WebSocketTransportTest, AFrameSentWithTheUpgradeRequestIsDelivered) {
  start();
  RawClient client(port_);
  // The upgrade request and both frames go out in one write, so the frames can arrive in the same
  // read as the head and must not be lost with it.
  client.send(testing::upgradeRequest(port_, kToken) +
              testing::clientFrame(testing::kTextFrame, "first") +
              testing::clientFrame(testing::kTextFrame, "second"));
  // status() keeps any bytes after the head for the transport's frame, read below.
  ASSERT_EQ(client.status(), 101u);
  EXPECT_TRUE(recorder_.waitFor("message 1 first"));
  EXPECT_TRUE(recorder_.waitFor("message 1 second"));
  transport_->send(1, "answer");
  const testing::ServerFrame answer = client.frame();
  EXPECT_EQ(answer.opcode, testing::kTextFrame);
  EXPECT_EQ(answer.payload, "answer");
}

TEST_F(WebSocketTransportTest, FramesOutsideTheProtocolCloseWithTheirCodeAndDeliverNothing) {
  start();
  struct Case {
    std::string_view name;
    std::string frames;
    unsigned closeCode;
  };
  const Case cases[] = {
      {"a binary message", testing::clientFrame(testing::kBinaryFrame, "{}"), 1003},
      {"a binary message in parts",
       testing::clientFrame(testing::kBinaryFrame, "{", false) + testing::clientFrame(0x0, "}"),
       1003},
      // A 64-bit length must leave its top bit clear.
      {"a length with the top bit set", std::string("\x81\xff\x80\0\0\0\0\0\0\x02\0\0\0\0{}", 16),
       1002},
  };
  // Ids count up across the loop, so each case's connection is the next one: 1, 2, 3.
  ConnectionId id = 0;
  for (const Case& c : cases) {
    RawClient client(port_);
    client.send(testing::upgradeRequest(port_, kToken));
    ASSERT_EQ(client.status(), 101u) << c.name;
    ASSERT_TRUE(recorder_.waitFor("open " + std::to_string(++id))) << c.name;
    client.send(c.frames);
    // The server's close frame carries the code: 1003 for binary data, 1002 for a protocol error.
    EXPECT_EQ(client.frame().closeCode(), c.closeCode) << c.name;
    client.end();  // as a browser does once it has the server's close
    EXPECT_TRUE(recorder_.waitFor("close " + std::to_string(id))) << c.name;
  }
  // None of the cases may deliver any message, not even part of one.
  for (const std::string& entry : recorder_.entries()) {
    EXPECT_FALSE(entry.starts_with("message")) << entry;
  }
}

TEST_F(WebSocketTransportTest, AMessageWhoseHandlerThrowsClosesItsConnectionOnly) {
  Transport::Handlers handlers = recorder_.handlers();
  // Wraps the recorder's onMessage: "boom" throws, and anything else is recorded as usual.
  handlers.onMessage = [deliver = handlers.onMessage](ConnectionId id, std::string message) {
    if (message == "boom") throw std::runtime_error("the handler failed");
    deliver(id, std::move(message));
  };
  start({}, std::move(handlers));
  Client first;
  ASSERT_EQ(first.connect(port_), 101u);
  first.send("boom");
  // internal_error is close code 1011.
  EXPECT_EQ(first.readClose().code, websocket::close_code::internal_error);
  EXPECT_TRUE(recorder_.waitFor("log handling a message failed: the handler failed"));

  // The next connection is id 2 and still works, so the throw closed only the first connection.
  Client next;
  ASSERT_EQ(next.connect(port_), 101u);
  next.send("fine");
  EXPECT_TRUE(recorder_.waitFor("message 2 fine"));
}

TEST_F(WebSocketTransportTest, AFrameOverTheLimitClosesWith1009AndAReason) {
  WebSocketOptions options;
  options.maxMessageBytes = 1000;
  start(options);
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  // Exactly 1000 bytes passes; 1001 closes with too_big (1009) and a reason stating the limit.
  const std::string atLimit(1000, 'x');
  client.send(atLimit);
  ASSERT_TRUE(recorder_.waitFor("message 1 " + atLimit));

  client.send(std::string(1001, 'y'));
  const websocket::close_reason reason = client.readClose();
  EXPECT_EQ(reason.code, websocket::close_code::too_big);
  EXPECT_EQ(reason.reason, "message too big: the limit is 1000 bytes");
  EXPECT_TRUE(recorder_.waitFor("close 1"));
  for (const std::string& entry : recorder_.entries()) {
    // rfind(x, 0) == 0 means the entry starts with x, so this fails if any part of the 1001-byte
    // message was delivered.
    EXPECT_NE(entry.rfind("message 1 y", 0), 0u) << "a part of the large message was delivered";
  }

  // The server keeps accepting after the oversized message; the new connection is id 2.
  Client next;
  EXPECT_EQ(next.connect(port_), 101u);
  EXPECT_TRUE(recorder_.waitFor("open 2"));
}

TEST_F(WebSocketTransportTest, ANewWebLayerTakesOverAndThePreviousOneIsToldWhy) {
  start();
  Client first;
  ASSERT_EQ(first.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  Client second;
  ASSERT_EQ(second.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 2"));

  // The earlier page is closed with the transport's own replaced code and reason, and "close 1" is
  // recorded before "open 2".
  const websocket::close_reason reason = first.readClose();
  EXPECT_EQ(reason.code, WebSocketOptions::kReplacedCloseCode);
  EXPECT_EQ(reason.reason, "another page took over the bridge");
  const std::vector<std::string> entries = recorder_.entries();
  EXPECT_LT(std::find(entries.begin(), entries.end(), "close 1"),
            std::find(entries.begin(), entries.end(), "open 2"));

  // A send to the replaced id 1 is dropped; only the current page gets its message.
  transport_->send(1, "to the old page");
  transport_->send(2, "to the new page");
  EXPECT_EQ(second.read(), "to the new page");
}

TEST_F(WebSocketTransportTest, WhenFullTheLongestIdleHttpConnectionGivesWayAndTheBridgeStays) {
  WebSocketOptions options;
  // With 3 connections allowed, the bridge plus four idle sockets plus each round-trip GET exceeds
  // the limit.
  options.maxConnections = 3;
  start(options);
  Client bridge;
  ASSERT_EQ(bridge.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  net::io_context ioc;
  std::vector<tcp::socket> idle;
  // Each idle socket sends nothing; the GET that follows returns only after the server has handled
  // it, so the order in which the server took the sockets is fixed.
  for (int i = 0; i < 4; ++i) {
    idle.emplace_back(ioc).connect({net::ip::make_address("127.0.0.1"), port_});
    // Sends nothing; a round trip makes sure the server has taken it before the next comes.
    EXPECT_EQ(get("/").status, 200u);
  }
  // The first idle connections were closed for the later ones.
  Watchdog watchdog(idle.front().native_handle());
  char byte;
  beast::error_code error;
  // EOF on the first idle socket means the server closed the longest-idle HTTP connection, while
  // the older bridge connection below keeps working.
  idle.front().read_some(net::buffer(&byte, 1), error);
  EXPECT_EQ(error, net::error::eof);

  bridge.send("still here");
  EXPECT_TRUE(recorder_.waitFor("message 1 still here"));
  transport_->send(1, "and answered");
  EXPECT_EQ(bridge.read(), "and answered");
}

TEST_F(WebSocketTransportTest, AMessageLargerThanTheSendLimitReachesABrowserThatReads) {
  WebSocketOptions options;
  // The pending-send limit is 64 KiB, yet a 1 MiB message still reaches a client that reads, and
  // the connection stays open.
  options.maxPendingSendBytes = 64 * 1024;
  start(options);
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  const std::string large(1024 * 1024, 'l');
  transport_->send(1, large);
  transport_->send(1, "after it");
  EXPECT_TRUE(client.read() == large);
  EXPECT_EQ(client.read(), "after it");
  EXPECT_FALSE(recorder_.contains("close 1"));
}

TEST_F(WebSocketTransportTest, ABrowserThatStopsReadingIsDroppedWithoutBlockingSend) {
  WebSocketOptions options;
  options.maxPendingSendBytes = 1024 * 1024;
  start(options);
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  // The client never reads: the kernel buffers fill, then the server's queue.
  const std::string chunk(64 * 1024, 'z');
  // At most 8192 × 64 KiB = 512 MiB is sent; the loop stops once "close 1" appears, and each send
  // must return even though the client never reads.
  for (int i = 0; i < 8192 && !recorder_.contains("close 1"); ++i) transport_->send(1, chunk);
  EXPECT_TRUE(recorder_.waitFor("close 1"));
}

TEST_F(WebSocketTransportTest, AVanishedBrowserIsReportedClosed) {
  start();
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  // The TCP socket disappears without a close frame, and the transport must still report the
  // close.
  client.vanish();
  EXPECT_TRUE(recorder_.waitFor("close 1"));
}

TEST_F(WebSocketTransportTest, StopClosesTheWebLayerAsGoingAway) {
  start();
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  // Reads on another thread so the close frame is received while stop() runs.
  std::future<websocket::close_reason> reason =
      std::async(std::launch::async, [&client] { return client.readClose(); });
  transport_->stop();
  EXPECT_TRUE(recorder_.contains("close 1"));
  EXPECT_EQ(reason.get().code, websocket::close_code::going_away);
}

TEST_F(WebSocketTransportTest, StopDoesNotWaitForABrowserThatIgnoresTheClose) {
  start();
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  // The client reads only after stop() returns, so stop must not wait for the client's close
  // reply.
  transport_->stop();  // the client reads nothing until this has returned
  EXPECT_TRUE(recorder_.contains("close 1"));
  EXPECT_EQ(client.readClose().code, websocket::close_code::going_away);
}

TEST(WebSocketTransportStartTest, StartUrlCarriesAFreshTokenAndBadStartsThrow) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  WebSocketOptions options;
  options.port = 0;
  options.webDir = dir;
  options.log = [](std::string_view) {};
  const SystemClock clock;
  OpenSslRandom random;
  // A transport binds its port at construction: a.port() is read without start(), and reusing that
  // port below throws.
  WebSocketTransport a(options, clock, random);
  WebSocketTransport b(options, clock, random);
  // Without a set token, each transport generates one: 64 characters and different each time.
  EXPECT_EQ(a.token().size(), 64u);
  EXPECT_NE(a.token(), b.token());
  EXPECT_EQ(a.startUrl(), "http://127.0.0.1:" + std::to_string(a.port()) + "/#token=" + a.token());

  options.token = "a b+c";
  // Two transports are built in this expression, each on its own port, so only the fragment after
  // '#' is compared: space becomes %20 and '+' becomes %2B.
  EXPECT_EQ(WebSocketTransport(options, clock, random)
                .startUrl()
                .substr(WebSocketTransport(options, clock, random).startUrl().find('#')),
            "#token=a%20b%2Bc");
  options.webDir = dir / "no such folder";
  // A web folder that does not exist is rejected at construction with invalid_argument.
  EXPECT_THROW((WebSocketTransport{options, clock, random}), std::invalid_argument);

  options.webDir = dir;
  options.port = a.port();  // taken
  // a still holds its port, so binding the same port fails with system_error.
  EXPECT_THROW((WebSocketTransport{options, clock, random}), std::system_error);
}

}  // namespace
}  // namespace host
