// The built program's HTTP/WebSocket server against requests that once knocked it over: each test
// sends the smallest request that shows the fault, checks the answer, and checks that the server
// still serves `GET /` and exits cleanly afterwards.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/app_process.h"
#include "e2e/loopback_connection.h"
#include "host/testing/scratch_folder.h"
#include "host/testing/websocket_frames.h"

namespace e2e {
namespace {

// A fixed token lets tests put it in upgrade requests and match it exactly in the start lines the
// program prints; start() passes it as APP_HOST_TOKEN.
constexpr std::string_view kToken = "e2e-server-token-0123456789abcdefghij";

// Reserves the whole size first so the appends never reallocate; e.g. repeat("X: a\r\n", 262144 /
// 6) gives 43690 copies of 6 bytes, 262140 bytes in all.
std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

// The program in WebSocket mode on a free port with a fixed token.
class ServerTest : public testing::Test {
 protected:
  // The three entries set here replace any the caller gave for the same keys; port 0 has the
  // system pick a free port, which the program reports and waitForServerPort returns.
  void start(AppProcessOptions options = {}) {
    options.env["APP_HOST_TRANSPORT"] = "websocket";
    options.env["APP_HOST_PORT"] = "0";
    options.env["APP_HOST_TOKEN"] = std::string(kToken);
    // Having app_ set is what tells TearDown there is a process to stop.
    app_.emplace(std::move(options));
    const std::optional<std::uint16_t> port = app_->waitForServerPort();
    ASSERT_TRUE(port) << app_->errorOutput();
    port_ = *port;
  }

  // A test that never called start() has nothing to stop; otherwise SIGTERM must lead to exit
  // status 0, which is the clean-exit check each started test gets.
  void TearDown() override {
    if (!app_) return;
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->waitForExit(), 0) << app_->errorOutput();
  }

  // The Host value for requests, naming the same IPv4 loopback address and port the connections
  // reach.
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  // The status the server answers `bytes` with, sent on a fresh connection.
  unsigned answer(std::string_view bytes) {
    // A fresh connection per call keeps one refused request from affecting the next; the status
    // comes from the first line of the reply.
    Connection connection(port_);
    connection.send(bytes);
    return connection.readStatus();
  }

  // The server is still there and serving.
  void expectServing() {
    // Connection: close keeps the check to one request; a 200 here shows the server still accepts
    // and answers after whatever the test sent.
    EXPECT_EQ(answer("GET / HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n"), 200u)
        << app_->errorOutput();
  }

  // A bridge connection whose upgrade was answered.
  Connection bridge() {
    // The request carries the right token, so only 101 is expected; EXPECT rather than ASSERT lets
    // a failed upgrade still return the connection for the caller's own checks.
    Connection connection(port_);
    connection.send(host::testing::upgradeRequest(port_, kToken));
    EXPECT_EQ(connection.readStatus(), 101u);
    return connection;
  }

  // Optional so TearDown can tell whether start() ran; emplace in start() constructs the process
  // in place.
  std::optional<AppProcess> app_;
  std::uint16_t port_ = 0;
};

// The reply to this call carries the id "c1", which the tests look for in the answer frame's
// payload.
constexpr std::string_view kCall =
    R"({"type":"call","id":"c1","plugin":"FirebaseAnalytics","method":"setUserId",)"
    R"("options":{"userId":"u1"}})";

// "0\r\n" ends the chunks at once, so all that follows is one trailer field of 65534 bytes; the
// server must refuse it with 413 rather than keep buffering it.
TEST_F(ServerTest, AChunkedTrailerFieldOf65534BytesIsRefusedAndTheServerGoesOn) {
  start();
  EXPECT_EQ(answer("GET / HTTP/1.1\r\nHost: " + host() +
                   "\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(65534, 'a') +
                   "\r\n\r\n"),
            413u);
  expectServing();
}

// Each case puts about 256 KiB of framing around a body of a few bytes at most, so only a limit on
// framing and trailers, not on body size, can refuse them.
TEST_F(ServerTest, ChunkFramingAndTrailersCannotGrowTheRequestBuffer) {
  start();
  const std::string head =
      "GET / HTTP/1.1\r\nHost: " + host() + "\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string_view name;
    std::string body;
  };
  // The many-chunks case: each piece "1;e=abcdefgh\r\na\r\n" is 17 bytes, so 4096 of them send
  // 69632 bytes of framing for 4096 body bytes; the chunk-size case pads the size 1 with 262144
  // leading zeros.
  const Case cases[] = {
      {"trailer lines", "0\r\n" + repeat("X: a\r\n", 256 * 1024 / 6) + "\r\n"},
      {"one chunk extension", "1;e=" + std::string(256 * 1024, 'x') + "\r\na\r\n0\r\n\r\n"},
      {"a chunk-size line", std::string(256 * 1024, '0') + "1\r\na\r\n0\r\n\r\n"},
      {"extensions of many chunks", repeat("1;e=abcdefgh\r\na\r\n", 4096) + "0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // Streaming the name lets a failure say which case got a status other than 413.
    EXPECT_EQ(answer(head + c.body), 413u) << c.name;
  }
  expectServing();
}

TEST_F(ServerTest, TransferCodingsOtherThanChunkedAreRefusedAsNotImplemented) {
  start();
  // Both orders of a two-coding list are refused with 501, as is gzip alone, so only "chunked" on
  // its own is taken.
  for (std::string_view codings : {"gzip", "chunked, gzip", "gzip, chunked"}) {
    EXPECT_EQ(answer("GET / HTTP/1.1\r\nHost: " + host() +
                     "\r\nTransfer-Encoding: " + std::string(codings) + "\r\n\r\n0\r\n\r\n"),
              501u)
        << codings;
  }
  expectServing();
}

// The upgrade request and the first frame leave in one write, so they can reach the server in one
// read; the call must still be answered, so the bytes after the request head are not dropped.
TEST_F(ServerTest, ACallSentInTheSameWriteAsTheUpgradeIsAnswered) {
  start();
  Connection connection(port_);
  connection.send(host::testing::upgradeRequest(port_, kToken) +
                  host::testing::clientFrame(host::testing::kTextFrame, kCall));
  ASSERT_EQ(connection.readStatus(), 101u);
  const std::optional<host::testing::ServerFrame> answer = connection.readFrame();
  ASSERT_TRUE(answer) << app_->errorOutput();
  EXPECT_NE(answer->payload.find(R"("id":"c1")"), std::string::npos) << answer->payload;
  expectServing();
}

TEST_F(ServerTest, TheBridgeRefusesBinaryFramesForbiddenLengthsAndATokenInTheRequestLine) {
  start();
  struct Case {
    std::string_view name;
    std::string frame;
    unsigned closeCode;
  };
  // The close codes are those of the WebSocket standard: 1003 for data of a kind not taken, 1002
  // for a protocol error.
  const Case cases[] = {
      {"binary", host::testing::clientFrame(host::testing::kBinaryFrame, kCall), 1003},
      {"length with the top bit set", std::string("\x81\xff\x80\0\0\0\0\0\0\x02\0\0\0\0{}", 16),
       1002},
  };
  for (const Case& c : cases) {
    // A fresh bridge per case, so one case's close frame cannot affect the next.
    Connection connection = bridge();
    connection.send(c.frame);
    const std::optional<host::testing::ServerFrame> close = connection.readFrame();
    ASSERT_TRUE(close) << c.name;
    EXPECT_EQ(close->closeCode(), c.closeCode) << c.name;
  }
  // The right token in the request line is refused: it would show in logs and error messages.
  std::string inQuery = host::testing::upgradeRequest(port_, kToken);
  // "/bridge" is 7 characters; the rest of the request is the one that gets 101 elsewhere, so the
  // 401 comes from the token in the query.
  inQuery.replace(inQuery.find("/bridge"), 7, "/bridge?token=" + std::string(kToken));
  EXPECT_EQ(answer(inQuery), 401u);
  expectServing();
}

TEST_F(ServerTest, PagesOfAnAllowedOriginOpenTheBridgeWithTheTokenAndLoadItsModule) {
  AppProcessOptions options;
  options.env["APP_HOST_ALLOWED_ORIGINS"] = "http://localhost:5173";
  start(std::move(options));
  // Printed after the dev console's start URL, which is all start() waits for.
  EXPECT_TRUE(app_->waitForErrorOutput(
      "app: pages of http://localhost:5173 may open the bridge: "
      "http://localhost:5173/#token=" +
      std::string(kToken) + "&host=127.0.0.1:" + std::to_string(port_) + "\n"))
      << app_->errorOutput();
  // The 401 case shows the token is needed even from an allowed origin; the 5174 case shows the
  // port is part of the comparison.
  struct Case {
    std::string_view origin;
    std::string_view token;
    unsigned status;
  };
  const Case cases[] = {
      {"http://localhost:5173", kToken, 101},
      {"http://localhost:5173", "", 401},
      {"http://localhost:5174", kToken, 403},
      {"http://attacker.example", kToken, 403},
  };
  for (const Case& c : cases) {
    std::string request = host::testing::upgradeRequest(port_, c.token);
    // Inserting before the last two bytes, the "\r\n" that ends the head, makes Origin the last
    // header of the request.
    request.insert(request.size() - 2, "Origin: " + std::string(c.origin) + "\r\n");
    EXPECT_EQ(answer(request), c.status) << c.origin << " with token \"" << c.token << "\"";
  }
  // The module is fetched from the allowed origin's pages, so its reply must name that origin in
  // Access-Control-Allow-Origin.
  Connection module(port_);
  module.send("GET /bridge.js HTTP/1.1\r\nHost: " + host() +
              "\r\nOrigin: http://localhost:5173\r\nConnection: close\r\n\r\n");
  const std::string head = module.readHead();
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200")) << head;
  EXPECT_NE(head.find("Access-Control-Allow-Origin: http://localhost:5173\r\n"), std::string::npos)
      << head;
  expectServing();
}

// Both flag forms, separate value and "=value", are taken; the origin given only by the variable
// gets 403, so given flags replace the variable's list.
TEST_F(ServerTest, AllowOriginFlagsAddOriginsAndWinOverTheVariable) {
  AppProcessOptions options;
  options.env["APP_HOST_ALLOWED_ORIGINS"] = "http://localhost:9999";
  options.args = {"--allow-origin", "http://localhost:5173",
                  "--allow-origin=http://127.0.0.1:3000"};
  start(std::move(options));
  struct Case {
    std::string_view origin;
    std::string_view token;
    unsigned status;
  };
  const Case cases[] = {
      {"http://localhost:5173", kToken, 101}, {"http://127.0.0.1:3000", kToken, 101},
      {"http://127.0.0.1:3000", "", 401},     {"http://localhost:9999", kToken, 403},
      {"http://127.0.0.1:3001", kToken, 403},
  };
  for (const Case& c : cases) {
    std::string request = host::testing::upgradeRequest(port_, c.token);
    request.insert(request.size() - 2, "Origin: " + std::string(c.origin) + "\r\n");
    EXPECT_EQ(answer(request), c.status) << c.origin << " with token \"" << c.token << "\"";
  }
  expectServing();
}

// A plain TEST with no teardown: the program must stop by itself with status 2 and name the entry
// that lacks a scheme; the valid first entry does not save the list.
TEST(ServerStartTest, AnAllowedOriginThatIsNotSchemeHostAndPortStopsTheProgram) {
  AppProcess app({.env = {{"APP_HOST_TRANSPORT", "websocket"},
                          {"APP_HOST_PORT", "0"},
                          {"APP_HOST_ALLOWED_ORIGINS", "http://localhost:5173, localhost:3000"}}});
  EXPECT_EQ(app.waitForExit(), 2);
  EXPECT_NE(app.errorOutput().find("app: APP_HOST_ALLOWED_ORIGINS: \"localhost:3000\" is not an "
                                   "origin of the form scheme://host:port"),
            std::string::npos)
      << app.errorOutput();
}

// With 64 descriptors, 200 connections that never send cannot all be held, so the server must drop
// idle ones to accept more while the upgraded bridge connection still gets its answer.
TEST_F(ServerTest, WithFewDescriptorsIdleConnectionsGiveWayAndTheBridgeKeepsAnswering) {
  AppProcessOptions options;
  options.maxOpenFiles = 64;
  start(std::move(options));
  Connection bridgeConnection = bridge();
  std::vector<Connection> idle;
  for (int i = 0; i < 200; ++i) idle.emplace_back(port_);
  expectServing();
  bridgeConnection.send(host::testing::clientFrame(host::testing::kTextFrame, kCall));
  const std::optional<host::testing::ServerFrame> answer = bridgeConnection.readFrame();
  ASSERT_TRUE(answer) << app_->errorOutput();
  EXPECT_NE(answer->payload.find(R"("id":"c1")"), std::string::npos) << answer->payload;
  // The check is that running out of descriptors was never reported in the error output.
  EXPECT_EQ(app_->errorOutput().find("Too many open files"), std::string::npos);
}

TEST_F(ServerTest, EveryLoopbackNameTheHostCheckTakesReachesTheServer) {
  start();
  const std::string request =
      "GET / HTTP/1.1\r\nHost: [::1]:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n";
  // When no IPv6 loopback is available the connection fails, and the same request, sent over IPv4,
  // must then be refused with 403.
  Connection ipv6(port_, AF_INET6);
  if (ipv6.connected()) {
    ipv6.send(request);
    EXPECT_EQ(ipv6.readStatus(), 200u);
  } else {
    // Without an IPv6 loopback, "[::1]" is no name of this server.
    EXPECT_EQ(answer(request), 403u);
  }
  expectServing();
}

// Sixty clients ask for an 8 MiB file and never read it, so their replies stall; the server must
// still answer other connections and a reader that reads everything.
TEST_F(ServerTest, ClientsThatDoNotReadALargeFileLeaveTheServerServing) {
  const std::filesystem::path web =
      std::filesystem::temp_directory_path() / ("server_e2e_web_" + std::to_string(::getpid()));
  std::filesystem::create_directories(web);
  std::ofstream(web / "index.html") << "<!doctype html><title>console</title>";
  std::string content;
  // Decimal numbers and commas are appended until the text reaches 8 MiB, so no two regions of the
  // file look alike.
  for (int i = 0; content.size() < 8 * 1024 * 1024; ++i) content += std::to_string(i) + ",";
  std::ofstream(web / "large.bin", std::ios::binary) << content;
  AppProcessOptions options;
  options.env["APP_HOST_WEB_DIR"] = web.string();
  start(std::move(options));

  const std::string get = "GET /large.bin HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  std::vector<Connection> stalled;
  // emplace_back returns the new connection, so each one sends its request at once.
  for (int i = 0; i < 60; ++i) stalled.emplace_back(port_).send(get);
  expectServing();

  Connection reader(port_);
  // HEAD and GET are pipelined on one connection.
  reader.send("HEAD /large.bin HTTP/1.1\r\nHost: " + host() + "\r\n\r\n" + get);
  const std::string head = reader.readHead();
  EXPECT_NE(head.find("Content-Length: " + std::to_string(content.size())), std::string::npos)
      << head;
  // The HEAD answer carries no body: the next bytes are the GET's answer.
  EXPECT_EQ(reader.readStatus(), 200u);
  // readAtLeast with the whole length must return exactly the file, so no byte was lost or
  // duplicated while other clients stalled.
  EXPECT_TRUE(reader.readAtLeast(content.size()) == content);
  std::filesystem::remove_all(web);
}

// A file far larger than any buffer of the server is served whole, its holes and all, and the
// token scan that precedes it reads it in pieces rather than whole.
TEST_F(ServerTest, AFileOf40MiBIsServedWhole) {
  // 40 MiB is larger than any buffer of the server, so the file must be sent in pieces.
  constexpr std::size_t kSize = 40 * 1024 * 1024;
  constexpr std::string_view kFirst = "first bytes", kLast = "last bytes";
  const host::testing::ScratchFolder web;
  std::ofstream(web.path() / "index.html") << "<!doctype html><title>app</title>";
  {
    // Sparse: only its two ends are written.
    std::ofstream file(web.path() / "archive.bin", std::ios::binary);
    file << kFirst;
    // Seeking to kSize minus the length of kLast and writing there makes the file exactly kSize
    // bytes; the gap reads back as zero bytes.
    file.seekp(static_cast<std::streamoff>(kSize - kLast.size()));
    file << kLast;
  }
  AppProcessOptions options;
  options.env["APP_HOST_WEB_DIR"] = web.path().string();
  start(std::move(options));

  Connection connection(port_);
  // HEAD then GET on one connection; Connection: close on the GET makes the server end the
  // connection after it.
  connection.send("HEAD /archive.bin HTTP/1.1\r\nHost: " + host() +
                  "\r\n\r\nGET /archive.bin HTTP/1.1\r\nHost: " + host() +
                  "\r\nConnection: close\r\n\r\n");
  const std::string length = "Content-Length: " + std::to_string(kSize) + "\r\n";
  const std::string headOnly = connection.readHead();
  EXPECT_TRUE(headOnly.starts_with("HTTP/1.1 200 ")) << headOnly;
  EXPECT_NE(headOnly.find(length), std::string::npos) << headOnly;
  const std::string head = connection.readHead();
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head;
  EXPECT_NE(head.find(length), std::string::npos) << head;
  EXPECT_NE(head.find("Content-Type: application/octet-stream"), std::string::npos) << head;
  const std::string body = connection.readBody(head);
  ASSERT_EQ(body.size(), kSize);
  EXPECT_TRUE(body.starts_with(kFirst));
  EXPECT_TRUE(body.ends_with(kLast));
  // The middle byte lies in the unwritten hole, so it must read as zero.
  EXPECT_EQ(body[kSize / 2], '\0');
  // After the body the closed connection must yield nothing, so no bytes were sent beyond the
  // file.
  EXPECT_TRUE(connection.readAtLeast(1).empty()) << "more than the file was sent";
  expectServing();
}

// With a web folder of the user's the root serves it, the console stays at its own path, and the
// start lines say where each is.
TEST_F(ServerTest, TheConsoleHasItsOwnPathBesideTheUsersWebFolder) {
  // The process id in the name keeps runs that happen at the same time from sharing a folder.
  const std::filesystem::path web =
      std::filesystem::temp_directory_path() / ("server_e2e_app_" + std::to_string(::getpid()));
  std::filesystem::create_directories(web);
  std::ofstream(web / "index.html") << "<!doctype html><title>my app</title>";
  AppProcessOptions options;
  options.env["APP_HOST_WEB_DIR"] = web.string();
  start(std::move(options));
  const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
  // The two lines must come in this order, each with its own path and the token in the fragment.
  EXPECT_TRUE(app_->waitForErrorOutput(
      "app: open the dev console at " + origin + "/_console/#token=" + std::string(kToken) +
      "\napp: open your app at " + origin + "/#token=" + std::string(kToken) + "\n"))
      << app_->errorOutput();
  // The body of GET `target`.
  auto body = [this](std::string_view target) {
    // Each request uses its own connection with Connection: close; the body is read using the head
    // just read.
    Connection connection(port_);
    connection.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: " + host() +
                    "\r\nConnection: close\r\n\r\n");
    return connection.readBody(connection.readHead());
  };
  // The root serves the user's index.html verbatim, while the console's page and modules are found
  // under /_console/.
  EXPECT_EQ(body("/"), "<!doctype html><title>my app</title>");
  EXPECT_NE(body("/_console/").find("console.js"), std::string::npos);
  EXPECT_NE(body("/_console/console.js").find("import"), std::string::npos);
  EXPECT_NE(body("/_console/bridge.js").find("export class Bridge"), std::string::npos);
  expectServing();
  // The folder is removed after the server has served from it; expectServing comes first.
  std::filesystem::remove_all(web);
}

}  // namespace
}  // namespace e2e
