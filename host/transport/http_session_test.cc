// What an HTTP connection is served and refused, through the transport's public face: files,
// the `Host` and `Origin` rules, the upgrade's token, request limits, and the API.
#include "host/transport/http_session.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host/testing/manual_clock.h"
#include "host/testing/websocket_transport_fixture.h"

namespace host {
namespace {

namespace http = boost::beast::http;
namespace net = boost::asio;

using testing::Client;
using testing::HttpReply;
using testing::httpRequest;
using testing::kToken;
using testing::kWait;
using testing::RawClient;
using testing::WebSocketTransportTest;

// Each target in the web folder must get its status and content type, and no answer may carry
// `Access-Control-Allow-Origin` or any text of the file that sits outside the folder.
TEST_F(WebSocketTransportTest, ServesTheWebFolderWithContentTypesAndNoCrossOriginGrant) {
  start();
  struct Case {
    std::string_view target;
    unsigned status;
    std::string_view contentType;
  };
  // The query string is not part of the file's name, and a climb out of the folder is refused both
  // written plainly and percent-encoded, so a path decoded after its check cannot escape either.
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
    // A 404 must not include what the file outside the folder holds.
    EXPECT_EQ(reply.body.find("outside"), std::string::npos) << c.target;
  }
  EXPECT_EQ(get("/").body, "<!doctype html><title>console</title>");

  // HEAD reports the length of the body it leaves out: 20 is the byte count of "export const x =
  // 1;\n", the content of app.js shown further down.
  const HttpReply head = httpRequest(port_, "/app.js", hostHeader(), http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.headers[http::field::content_length], "20");
  // A POST for a file is answered 405, not served.
  EXPECT_EQ(httpRequest(port_, "/", hostHeader(), http::verb::post).status, 405u);
}

// Every file puts the token somewhere in its first 200 KiB, so the scan made before the answer
// starts finds it, and each file is refused with 500 and a log line naming it.
TEST_F(WebSocketTransportTest, RefusesToServeAFileThatHoldsTheTokenWhereverItStands) {
  const std::string filler(200 * 1024, 'f');
  struct Case {
    std::string name;
    std::size_t at;  // where the token stands in the file
  };
  const Case cases[] = {
      {"start.html", 0},
      {"boundary.html", 64 * 1024 - kToken.size() / 2},  // across the scan's first two pieces
      {"end.html", filler.size()},
  };
  for (const Case& c : cases) {
    // The file is the first `at` bytes of filler, then the token, then the rest of the filler: 200
    // KiB plus the token in all, with the token last in end.html.
    std::ofstream(dir_ / "web" / c.name) << filler.substr(0, c.at) << kToken << filler.substr(c.at);
  }
  start();
  for (const Case& c : cases) {
    const HttpReply reply = get("/" + c.name);
    EXPECT_EQ(reply.status, 500u) << c.name;
    EXPECT_EQ(reply.body.find(kToken), std::string::npos) << c.name;
    EXPECT_TRUE(
        recorder_.contains("log refused to serve " + c.name + ": it holds the bridge token"));
  }
}

// Beyond what is scanned before the answer starts, the token is found as the file is sent: the
// answer is cut off before the token's first byte, wherever the token stands.
TEST_F(WebSocketTransportTest, CutsOffAFileThatHoldsTheTokenFurtherInBeforeTheToken) {
  // Every token here sits past the first MiB, so the answer starts with 200 and the token can only
  // be caught as the body is streamed.
  constexpr std::size_t kMiB = 1024 * 1024;
  const std::string filler(3 * kMiB, 'f');
  struct Case {
    std::string name;
    std::size_t at;  // where the token stands in the file
  };
  // The token starts one byte past the first MiB, straddles the 2 MiB mark, or follows all 3 MiB
  // of filler.
  const Case cases[] = {
      {"after-the-scan.bin", kMiB + 1},
      {"across-a-piece.bin", 2 * kMiB - kToken.size() / 2},
      {"at-the-end.bin", filler.size()},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_ / "web" / c.name) << filler.substr(0, c.at) << kToken << filler.substr(c.at);
  }
  start();
  for (const Case& c : cases) {
    // A raw socket is used so that a body cut short can still be read: the read ends with an error
    // once the server closes, and `error` absorbs it.
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), port_});
    testing::Watchdog watchdog(socket.native_handle());
    net::write(socket,
               net::buffer("GET /" + c.name + " HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n"));
    std::string received;
    boost::system::error_code error;
    net::read(socket, net::dynamic_buffer(received), error);  // until the server closes
    EXPECT_TRUE(received.starts_with("HTTP/1.1 200 OK\r\n")) << c.name;
    const std::size_t body = received.find("\r\n\r\n") + 4;
    EXPECT_EQ(received.find(kToken), std::string::npos) << c.name;
    // Everything in the body comes before the token's first byte, so at most `at` bytes arrive;
    // for after-the-scan.bin that is at most 1 MiB plus one byte of filler.
    EXPECT_LE(received.size() - body, c.at) << c.name;
    EXPECT_TRUE(
        recorder_.contains("log cut off " + c.name + " as it was sent: it holds the bridge token"))
        << c.name;
  }
  // After the cut-offs, the server still serves other files.
  EXPECT_EQ(get("/app.js").status, 200u);
}

TEST_F(WebSocketTransportTest, StreamsLargeFilesWhole) {
  std::string content;
  // Numbers in counting order make a dropped, repeated or reordered piece change the content; the
  // loop stops at the first length of 3 MiB or more.
  for (int i = 0; content.size() < 3 * 1024 * 1024; ++i) content += std::to_string(i) + ",";
  std::ofstream(dir_ / "web" / "large.bin", std::ios::binary) << content;
  start();
  const HttpReply reply = get("/large.bin");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.headers[http::field::content_length], std::to_string(content.size()));
  // EXPECT_TRUE instead of EXPECT_EQ keeps a failure from printing both multi-MiB strings.
  EXPECT_TRUE(reply.body == content);
  // HEAD reports the full length without streaming any of the file.
  const HttpReply head = httpRequest(port_, "/large.bin", hostHeader(), http::verb::head);
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.headers[http::field::content_length], std::to_string(content.size()));
}

// `Host` must be one of three loopback spellings followed by this server's port, both for files
// and for the bridge's upgrade.
TEST_F(WebSocketTransportTest, RefusesHostsThatAreNotThisServer) {
  start();
  const std::string port = std::to_string(port_);
  // The other port wraps to 1 at 65535 so that it stays a valid port different from the server's.
  const std::string otherPort = std::to_string(port_ == 65535 ? 1 : port_ + 1);
  struct Case {
    std::optional<std::string> host;
    unsigned status;
  };
  // A trailing dot, another loopback name or address, an IPv4-mapped IPv6 address, a foreign name,
  // a wrong port, a missing port and a missing header are all refused.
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
    // A missing host is sent as an empty value; its upgrade's result is not checked below.
    const unsigned upgrade = client.connect(port_, "/bridge", c.host.value_or(""));
    if (c.host) {
      // Where the file is served, the upgrade opens with 101; where it is refused, so is the
      // upgrade, with 403.
      EXPECT_EQ(upgrade, c.status == 200 ? 101u : 403u) << *c.host;
    }
  }
}

// With no page allowed, an upgrade may come only from no page at all or from this server's own
// origin with the exact scheme, host and port.
TEST_F(WebSocketTransportTest, RefusesUpgradesFromForeignOrigins) {
  start();
  const std::string port = std::to_string(port_);
  struct Case {
    std::optional<std::string> origin;
    unsigned status;
  };
  // The literal "null", a file origin, another scheme or port, and names that only look like
  // loopback are all foreign.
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
    EXPECT_EQ(client.connect(port_, "/bridge", hostHeader(), c.origin), c.status)
        << c.origin.value_or("(none)");
    // No page is allowed in this start, so no answer, opened or refused, lets a page read it.
    EXPECT_EQ(client.response().count(http::field::access_control_allow_origin), 0u);
  }
}

// A single allowed page may open the bridge with the token and read files and refusals; other
// pages still cannot.
TEST_F(WebSocketTransportTest, AllowedPageOriginsOpenTheBridgeWithTheTokenAndReadWhatIsServed) {
  WebSocketOptions options;
  options.allowedOrigins = *parsePageOrigins("http://localhost:5173");
  start(std::move(options));
  const std::string listed = "http://localhost:5173";
  const std::string offer = testing::bridgeOffer(kToken);
  struct Case {
    std::string target;
    std::optional<std::string> origin;
    unsigned status;
    std::string protocols = testing::bridgeOffer(kToken);
  };
  // The listed page opens with role and token; a role alone or a wrong token gives 401; another
  // port or scheme of the listed page gives 403; the server's own origin is still accepted.
  const Case upgrades[] = {
      {"/bridge", listed, 101},
      {"/bridge", listed, 401, "app-bridge"},
      {"/bridge", listed, 401, testing::bridgeOffer("wrong")},
      {"/bridge", "http://localhost:5174", 403},
      {"/bridge", "https://localhost:5173", 403},
      {"/bridge", "http://127.0.0.1:" + std::to_string(port_), 101},
  };
  for (const Case& c : upgrades) {
    Client client;
    EXPECT_EQ(client.connect(port_, c.target, hostHeader(), c.origin, c.protocols), c.status)
        << c.protocols << " from " << c.origin.value_or("(none)");
    // A refusal tells a listed page why (the web side of the bridge reads a 401 to stop retrying).
    if (c.status != 101) {
      // Only the listed page's refusals name it in `Access-Control-Allow-Origin`; the unlisted
      // pages get none.
      EXPECT_EQ(client.response()[http::field::access_control_allow_origin],
                c.origin == listed ? listed : "")
          << c.protocols << " from " << c.origin.value_or("(none)");
    }
  }

  // Files are served to any origin or none, but only the listed page is granted reading.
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
    // Every file answer carries `Vary: Origin`, since its grant depends on the request's `Origin`.
    EXPECT_EQ(reply.headers[http::field::vary], "Origin") << c.target;
  }
}

// The bridge's module and its type files come from their own folder, and only while the web folder
// has no file of that name.
TEST_F(WebSocketTransportTest, ServesTheBridgeModuleFromItsOwnFolderWhenTheWebFolderHasNone) {
  std::filesystem::create_directories(dir_ / "host-web" / "types");
  std::ofstream(dir_ / "host-web" / "bridge.js") << "export const from = 'host';\n";
  std::ofstream(dir_ / "host-web" / "types" / "index.d.ts") << "export {};\n";
  std::ofstream(dir_ / "host-web" / "console.js") << "console\n";
  WebSocketOptions options;
  options.bridgeModuleDir = dir_ / "host-web";
  start(std::move(options));
  EXPECT_EQ(get("/bridge.js").body, "export const from = 'host';\n");
  EXPECT_EQ(get("/types/index.d.ts").status, 200u);
  // Other files of that folder are not reachable, even by name.
  EXPECT_EQ(get("/console.js").status, 404u);  // only the bridge's module comes from there
  // Climbing out of "types" does not reach the folder's other files.
  EXPECT_EQ(get("/types/../console.js").status, 404u);
  EXPECT_EQ(get("/app.js").body, "export const x = 1;\n");

  // Written after the start, the web folder's own bridge.js is served at once in place of the
  // folder's.
  std::ofstream(dir_ / "web" / "bridge.js") << "export const from = 'web';\n";
  EXPECT_EQ(get("/bridge.js").body, "export const from = 'web';\n");
}

// "/_console/" maps to the console folder and shadows a web-folder entry of that name; everything
// else still comes from the web folder.
TEST_F(WebSocketTransportTest, ServesTheConsoleUnderItsOwnPathWhateverTheWebFolder) {
  std::filesystem::create_directories(dir_ / "console" / "parts");
  std::ofstream(dir_ / "console" / "index.html") << "the console";
  std::ofstream(dir_ / "console" / "parts" / "tab.js") << "tab";
  // This web-folder file is never reached while the console folder is set.
  std::ofstream(dir_ / "web" / "_console") << "an app's own file of that name";
  WebSocketOptions options;
  options.consoleDir = dir_ / "console";
  start(std::move(options));
  struct Case {
    std::string_view target;
    unsigned status;
    std::string_view body;
  };
  // The console path does not fall back to the web folder or climb out of its own, and the bare
  // path without its slash is redirected with 301.
  const Case cases[] = {
      {"/_console/", 200, "the console"},
      {"/_console/index.html?x=1", 200, "the console"},
      {"/_console/parts/tab.js", 200, "tab"},
      {"/", 200, "<!doctype html><title>console</title>"},  // the web folder's own page
      {"/app.js", 200, "export const x = 1;\n"},
      {"/_console/app.js", 404, "not found\n"},
      {"/_console/../web/app.js", 404, "not found\n"},
      {"/_console/%2e%2e/outside.txt", 404, "not found\n"},
      {"/_console", 301, "moved to /_console/\n"},
  };
  for (const Case& c : cases) {
    const HttpReply reply = get(c.target);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(reply.body, c.body) << c.target;
  }
  // The redirect's target is the path with its slash.
  EXPECT_EQ(get("/_console").headers[http::field::location], "/_console/");
}

// With no console folder set, "/_console" is just a folder of the web folder, and the bare path
// serves its index instead of redirecting.
TEST_F(WebSocketTransportTest, WithoutAConsoleFolderItsPathIsTheWebFolders) {
  std::filesystem::create_directories(dir_ / "web" / "_console");
  std::ofstream(dir_ / "web" / "_console" / "index.html") << "no console";
  start();
  EXPECT_EQ(get("/_console/").body, "no console");
  EXPECT_EQ(get("/_console").body, "no console");
}

// An upgrade must offer exactly one role and one "token."-prefixed token among its subprotocols: a
// missing or wrong token gives 401, and a malformed offer gives 400.
TEST_F(WebSocketTransportTest, UpgradeNeedsTheRoleAndTheExactTokenAmongItsSubprotocols) {
  start();
  struct Case {
    std::string target;
    std::string protocols;
    unsigned status;
  };
  const std::string token(kToken);
  // Order, extra entries and spaces around commas don't matter, and the query is ignored; the
  // token must match byte for byte, with no prefix, extension, zeros or other case of the prefix.
  const Case cases[] = {
      {"/bridge", "app-bridge, token." + token, 101},
      {"/bridge", "token." + token + ",app-bridge", 101},
      {"/bridge", "chat, app-bridge ,  token." + token + " , other", 101},
      {"/bridge?x=1", "app-bridge, token." + token, 101},
      {"/bridge", "", 401},
      {"/bridge", "app-bridge", 401},
      {"/bridge", "app-bridge, token.", 401},
      {"/bridge", "app-bridge, token." + token.substr(0, token.size() - 1), 401},
      {"/bridge", "app-bridge, token." + token + "0", 401},
      {"/bridge", "app-bridge, token." + std::string(token.size(), '0'), 401},
      {"/bridge", "app-bridge, Token." + token, 401},
      {"/bridge", "app-bridge, " + token, 401},
      {"/bridge", "token." + token, 400},                            // no role
      {"/bridge", "App-Bridge, token." + token, 400},                // roles are case-sensitive
      {"/bridge", "app-bridge, token." + token + ", token.x", 400},  // two tokens
      // The token in the request line is refused whatever else the request offers.
      {"/bridge?token=" + token, "app-bridge, token." + token, 401},
      {"/bridge?token=" + token, "", 401},
  };
  for (const Case& c : cases) {
    Client client;
    EXPECT_EQ(client.connect(port_, c.target, hostHeader(), std::nullopt, c.protocols), c.status)
        << c.target << " offering " << c.protocols;
    // On success the server answers with the role alone, never echoing the token.
    if (c.status == 101) {
      EXPECT_EQ(client.response()[http::field::sec_websocket_protocol], "app-bridge");
    }
  }
  // A plain GET carrying the token in its query gets 401, and its body names
  // `Sec-WebSocket-Protocol`, where the token belongs.
  const HttpReply inQuery = get("/bridge?token=" + token);
  EXPECT_EQ(inQuery.status, 401u);
  EXPECT_NE(inQuery.body.find("Sec-WebSocket-Protocol"), std::string::npos) << inQuery.body;

  // A page whose socket failed asks, with the token in `Authorization`, whether the host holds it.
  struct Check {
    std::optional<std::string> authorization;
    unsigned status;
  };
  // The "Bearer" scheme is matched in any case; 426 says the token is the host's and an upgrade is
  // needed, while any other value or no header gives 401.
  const Check checks[] = {
      {"Bearer " + token, 426}, {"bearer " + token, 426}, {"Bearer " + token + "0", 401},
      {"Bearer", 401},          {std::nullopt, 401},
  };
  for (const Check& c : checks) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (c.authorization) headers.emplace_back("Authorization", *c.authorization);
    EXPECT_EQ(httpRequest(port_, "/bridge", hostHeader(), http::verb::get, headers).status,
              c.status)
        << c.authorization.value_or("(none)");
  }
}

// A head over maxHeadBytes is refused with 431, and the server keeps serving the next connection.
TEST_F(WebSocketTransportTest, RequestHeadsOverTheLimitAreRefused) {
  WebSocketOptions options;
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
  // Each answer is sent from its own thread, so all of them are joined before the API is
  // destroyed.
  ~EchoApi() override {
    for (std::thread& thread : threads_) thread.join();
  }
  // The API serves only paths under "/api/", so everything else stays files.
  bool serves(std::string_view path) const override { return path.starts_with("/api/"); }
  std::size_t maxBodyBytes(std::string_view, std::string_view) const override { return 1000; }
  HttpApiResponse refused(const HttpApiRequest& head, unsigned status,
                          std::string message) override {
    // The refusal's body names the target and message, so the tests can see "refused" in it.
    return {status, R"({"refused":")" + head.target + " " + message + R"("})", {}};
  }
  void journalRefusal(const HttpApiRefusal&) override {}
  void journalRefusalsLeftOut(std::uint64_t) override {}
  void handle(HttpApiRequest request, std::function<void(HttpApiResponse)> answer) override {
    // The lock keeps concurrent calls from appending threads at the same time.
    std::lock_guard lock(mutex_);
    threads_.emplace_back([request = std::move(request), answer = std::move(answer)] {
      std::string headers;
      // Every header the API receives is echoed as "name=value;", which lets a test see whether
      // `Authorization` reached it.
      for (const auto& [name, value] : request.headers) headers += name + "=" + value + ";";
      // The answer is 201, the request's method, target and bracketed body, plus an `ETag` of
      // "e1".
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
  // `head` ends with a CRLF and no blank line; `Content-Length` and the blank line are added here,
  // so the body's length always matches.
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
  // Those with the token from no page, the server's own page or the listed page are handed on with
  // their bodies; no token, a wrong one, a token only in the query, a foreign page or host, and a
  // body of 1,001 bytes over the limit of 1,000 are refused.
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
      // API answers are labeled JSON whatever the API returns.
      EXPECT_EQ(reply.headers[http::field::content_type], "application/json; charset=utf-8");
    }
    if (c.status == 401) {
      // Each 401 names the scheme the token must use.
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

// An API that answers every request it is handed 200 and tells `journal` what the server has it
// journal of the requests it refused: "refusal <status> <method> <target or -> <message>" and
// "left out <count>".
class RefusalJournalingApi final : public HttpApi {
 public:
  explicit RefusalJournalingApi(testing::Recorder& journal) : journal_(journal) {}
  bool serves(std::string_view path) const override { return path.starts_with("/api/"); }
  // A limit of 10 bytes lets an 11-byte body from a client with the token draw a 413.
  std::size_t maxBodyBytes(std::string_view, std::string_view) const override { return 10; }
  HttpApiResponse refused(const HttpApiRequest&, unsigned status, std::string) override {
    return {status, "{}", {}};
  }
  void journalRefusal(const HttpApiRefusal& refusal) override {
    // A refusal without a target is journaled with "-".
    journal_.log("refusal " + std::to_string(refusal.status) + " " + refusal.method + " " +
                 refusal.target.value_or("-") + " " + refusal.message);
  }
  void journalRefusalsLeftOut(std::uint64_t count) override {
    journal_.log("left out " + std::to_string(count));
  }
  void handle(HttpApiRequest, std::function<void(HttpApiResponse)> answer) override {
    answer({200, "{}", {}});
  }

 private:
  testing::Recorder& journal_;
};

// A client without the token may send refusal after refusal: at most ten of them a second are
// journaled, none with its path, and the count of the rest once their second has passed, or when
// the server stops. A client with the token is journaled as it always is.
TEST_F(WebSocketTransportTest, RefusalsOfRequestsWithoutTheTokenAreJournaledAtTenASecond) {
  // The rate's second ends only when the test advances this clock, so the counts below don't
  // depend on timing.
  testing::ManualClock clock;
  testing::Recorder journal;
  WebSocketOptions options;
  options.api = std::make_shared<RefusalJournalingApi>(journal);
  start(options, recorder_.handlers(), clock);
  // The path is over 2,000 bytes and contains "secret", so any journaled path would show.
  const std::string secret = "/api/secret-path?q=" + std::string(2000, 'x');
  const std::string host = "Host: " + hostHeader() + "\r\n";
  const std::string bearer = "Authorization: Bearer " + std::string(kToken) + "\r\n";
  // Every shape of request without the token; each is answered whatever is journaled.
  const std::pair<std::string, unsigned> refused[] = {
      {"PUT " + secret + " HTTP/1.1\r\n" + host, 401},
      {"GET " + secret + " HTTP/1.1\r\n" + host + "Authorization: Bearer nope\r\n", 401},
      {"POST " + secret + " HTTP/1.1\r\n" + host + bearer + "Origin: http://evil.test\r\n", 403},
      {"SECRETMETHOD " + secret + " HTTP/1.1\r\n" + host, 401},
      {"GET " + secret + " HTTP/1.1\r\nHost: evil.test:" + std::to_string(port_) + "\r\n" + bearer,
       403},
  };
  const auto burst = [&](std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      // The five shapes repeat in turn: the request at index i uses shape i % 5.
      const auto& [head, status] = refused[i % std::size(refused)];
      EXPECT_EQ(apiRequest(port_, head, "{}").status, status) << head.substr(0, 12);
    }
  };
  const auto refusals = [&] {
    std::vector<std::string> out;
    for (const std::string& entry : journal.entries()) {
      if (entry.starts_with("log refusal ")) out.push_back(entry);
    }
    return out;
  };

  // 25 refusals in one second: the first 10 are journaled and 15 are left out.
  burst(25);
  std::vector<std::string> journaled = refusals();
  ASSERT_EQ(journaled.size(), 10u);
  // The first refusal keeps its method, not its path.
  EXPECT_EQ(journaled[0],
            "log refusal 401 PUT - the request needs the header "
            "\"Authorization: Bearer\" with the host's token");
  for (const std::string& entry : journaled) {
    EXPECT_EQ(entry.find("secret"), std::string::npos) << entry.substr(0, 80);
    EXPECT_EQ(entry.find("SECRETMETHOD"), std::string::npos) << entry.substr(0, 80);
  }
  // A refusal of a request that carried the token keeps its path, whatever the rate.
  EXPECT_EQ(
      apiRequest(port_, "PUT /api/big HTTP/1.1\r\n" + host + bearer, std::string(11, 'b')).status,
      413u);
  EXPECT_TRUE(
      journal.contains("log refusal 413 PUT /api/big the request body is over 10 "
                       "bytes"))
      << journal.entries().back();
  // The count left out is written only once its second has passed.
  EXPECT_FALSE(journal.contains("log left out 15")) << "counted before its second had passed";
  // Standard error is held to the same rate.
  const auto loggedRefusals = [&] {
    std::size_t count = 0;
    for (const std::string& entry : recorder_.entries()) {
      count += entry.starts_with("log refused an HTTP request: ") ? 1 : 0;
    }
    return count;
  };
  // Standard error also gets only ten "refused" lines in this second.
  EXPECT_EQ(loggedRefusals(), 10u);
  const std::string leftOutLines =
      " lines about refused requests of one second (at most 10 are "
      "written a second)";

  // Once the second has passed by the server's clock, the rest are counted in one entry; the
  // next second journals ten again.
  clock.advance(std::chrono::seconds(1));
  EXPECT_TRUE(journal.waitFor("log left out 15"));
  // Standard error counts the 413 against its limit too: 26 refusals, 10 written, 16 left out.
  EXPECT_TRUE(recorder_.waitFor("log left out 16" + leftOutLines));  // the 413's line too
  // 13 more: 10 journaled and 3 left out in the new second.
  burst(13);
  // The journal now holds 21 refusals: 10, then the 413, then 10.
  EXPECT_EQ(refusals().size(), 10u + 1u + 10u);  // the first second's, the 413, this second's
  EXPECT_EQ(loggedRefusals(), 20u);
  transport_->stop();
  // Stopping writes the 3 left out at once, without waiting for the second to pass.
  EXPECT_EQ(journal.entries().back(), "log left out 3");
  EXPECT_TRUE(recorder_.contains("log left out 3" + leftOutLines));
}

TEST_F(WebSocketTransportTest, AnApiAnswerAfterTheServerStoppedIsDropped) {
  struct LateApi final : HttpApi {
    bool serves(std::string_view) const override { return true; }
    // Serving every path sends even "/x" to the API, and a limit of 0 makes a body-less GET the
    // only kind of request handed on.
    std::size_t maxBodyBytes(std::string_view, std::string_view) const override { return 0; }
    HttpApiResponse refused(const HttpApiRequest&, unsigned status, std::string) override {
      return {status, "{}", {}};
    }
    void journalRefusal(const HttpApiRefusal&) override {}
    void journalRefusalsLeftOut(std::uint64_t) override {}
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
    // Waits until the request has been handed to the API and its callback stored.
    ASSERT_TRUE(api->arrived.wait_for(lock, kWait, [&] { return api->pending != nullptr; }));
    answer = std::move(api->pending);
  }
  // The transport is stopped and destroyed before the callback is called, so the answer arrives
  // with no server to write it.
  transport_->stop();
  transport_.reset();
  answer({200, "{}", {}});  // must neither crash nor leak
}

TEST_F(WebSocketTransportTest, AnswersPreflightsOfAllowedPagesOnlyWithoutTheToken) {
  WebSocketOptions options;
  options.allowedOrigins = *parsePageOrigins("http://localhost:5173");
  options.api = std::make_shared<EchoApi>();
  start(std::move(options));
  const std::string listed = "http://localhost:5173";
  struct Case {
    std::string target;
    std::string origin;
    unsigned status;
    std::string_view methods;  // Access-Control-Allow-Methods; empty: no grant at all
    std::string_view headers;
  };
  // A listed page's preflight gets 204 and fixed grants, not the requested ones: the API allows
  // three methods and three headers, the bridge allows GET and `authorization`. Unlisted pages get
  // 403 and no grant.
  const Case cases[] = {
      {"/api/x", listed, 204, "GET, PUT, POST", "authorization, content-type, if-match"},
      {"/bridge", listed, 204, "GET", "authorization"},
      {"/api/x", "http://localhost:5174", 403, "", ""},
      {"/bridge", "http://attacker.example", 403, "", ""},
      // The server's own pages never need one: the request goes on to the token check.
      {"/api/x", "http://127.0.0.1:" + std::to_string(port_), 401, "", ""},
  };
  for (const Case& c : cases) {
    const HttpReply reply =
        httpRequest(port_, c.target, hostHeader(), http::verb::options,
                    {{"Origin", c.origin},
                     {"Access-Control-Request-Method", "PUT"},
                     {"Access-Control-Request-Headers", "authorization, if-match"}});
    EXPECT_EQ(reply.status, c.status) << c.target << " from " << c.origin;
    EXPECT_EQ(reply.headers[http::field::access_control_allow_methods], c.methods) << c.target;
    EXPECT_EQ(reply.headers[http::field::access_control_allow_headers], c.headers) << c.target;
    EXPECT_EQ(reply.headers[http::field::access_control_allow_origin],
              c.origin == listed ? listed : "")
        << c.target << " from " << c.origin;
  }
  // The request itself still needs the token, and its answer lets the page read the ETag.
  EXPECT_EQ(
      httpRequest(port_, "/api/x", hostHeader(), http::verb::get, {{"Origin", listed}}).status,
      401u);
  const HttpReply answered =
      httpRequest(port_, "/api/x", hostHeader(), http::verb::get,
                  {{"Origin", listed}, {"Authorization", "Bearer " + std::string(kToken)}});
  // With the token, the answer names the listed page and lets it read the ETag.
  EXPECT_EQ(answered.headers[http::field::access_control_allow_origin], listed);
  EXPECT_EQ(answered.headers[http::field::access_control_expose_headers], "ETag");
}

}  // namespace
}  // namespace host
