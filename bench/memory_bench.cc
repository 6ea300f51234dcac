// The program's memory as a whole, measured from outside: runs the built bin/app (by default the
// one of this build; another can be named as the first argument) and reports the child's peak
// resident set (wait4's ru_maxrss) for two scenarios.
//
//   stdio:     300,000 logEvent calls piped over standard input, every answer read. Bound: a peak
//              of at most 64 MiB.
//   websocket: 70 logEvent calls of one megabyte each, then journal.subscribe from a page that
//              reads what it is sent. Bound: the page gets its answer and stays connected (a later
//              call is answered and its journal entry pushed).
//
// Exits 1 when a bound is not met, so that a script can run it as a check.
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/json.hpp>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/app_child.h"
#include "host/adapters/openssl_random.h"
#include "platform/crypto.h"

namespace {

using namespace bench;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace json = boost::json;
using tcp = net::ip::tcp;

constexpr int kStdioCalls = 300'000;
constexpr long kStdioPeakBoundKiB = 64 * 1024;
constexpr int kLargeCalls = 70;
constexpr std::size_t kLargeBytes =
    1'000'000;  // one large parameter; the message stays under 1 MiB

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

bool stdioScenario(const std::string& binary) {
  const std::optional<Child> started =
      spawn(binary, {{"APP_HOST_TRANSPORT", "stdio"}, {"APP_HOST_STATE", ":memory:"}});
  if (!started) return false;
  const Child& app = *started;
  std::thread errors([&app] { readLines(app.err, [](std::string_view) {}); });
  std::thread writer([&app] {
    std::string batch;
    for (int i = 0; i < kStdioCalls; ++i) {
      batch += logEventLine(i);
      if (batch.size() > 256 * 1024 || i == kStdioCalls - 1) {
        if (!writeAll(app.in, batch)) break;
        batch.clear();
      }
    }
    ::close(app.in);
  });
  int answers = 0;
  readLines(app.out, [&answers](std::string_view line) {
    if (line.starts_with(R"({"type":"resolve")")) ++answers;
  });
  writer.join();
  errors.join();
  ::close(app.out);
  ::close(app.err);
  const auto [status, peakKiB] = reap(app.pid);
  const bool ok = status == 0 && answers == kStdioCalls && peakKiB <= kStdioPeakBoundKiB;
  std::printf(
      "stdio: %d logEvent calls, %d answered, exit status %d, peak RSS %.1f MiB (bound %.0f MiB): "
      "%s\n",
      kStdioCalls, answers, status, mib(peakKiB), mib(kStdioPeakBoundKiB), ok ? "ok" : "FAILED");
  return ok;
}

std::string randomToken() {
  std::array<std::uint8_t, 32> bytes{};
  host::OpenSslRandom random;
  if (host::Result<> filled = random.fill(bytes); !filled) {
    std::fprintf(stderr, "no token could be made: %s\n", filled.error().message.c_str());
    return {};
  }
  return platform::lowerHex(bytes);
}

bool webSocketScenario(const std::string& binary) {
  const std::string token = randomToken();
  const std::optional<Child> started = spawn(binary, {{"APP_HOST_TRANSPORT", "websocket"},
                                                      {"APP_HOST_PORT", "0"},
                                                      {"APP_HOST_TOKEN", token},
                                                      {"APP_HOST_STATE", ":memory:"}});
  if (!started) return false;
  const Child& app = *started;
  ::close(app.in);
  // The port, from the start URL on standard error; the rest of it is drained meanwhile.
  std::promise<int> portFound;
  std::thread errors([&app, &portFound] {
    bool found = false;
    const std::regex url(R"(open the dev console at http://127\.0\.0\.1:(\d+)/)");
    readLines(app.err, [&](std::string_view line) {
      std::match_results<std::string_view::const_iterator> match;
      if (!found && std::regex_search(line.begin(), line.end(), match, url)) {
        found = true;
        portFound.set_value(std::stoi(match[1].str()));
      }
    });
    if (!found) portFound.set_value(-1);
  });
  std::thread output([&app] { readLines(app.out, [](std::string_view) {}); });

  bool ok = false;
  std::string outcome;
  std::size_t answerBytes = 0;
  json::object answer;
  try {
    const int port = portFound.get_future().get();
    if (port < 0) throw std::runtime_error("the program printed no start URL");
    net::io_context ioc;
    websocket::stream<tcp::socket> ws(ioc);
    ws.next_layer().connect(
        {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    // A read that waits longer than this has lost the program.
    timeval timeout{30, 0};
    ::setsockopt(ws.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout,
                 sizeof timeout);
    ws.read_message_max(512 * 1024 * 1024);  // whatever the program sends is read
    ws.set_option(websocket::stream_base::decorator([&token](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol, "app-bridge, token." + token);
    }));
    ws.handshake("127.0.0.1:" + std::to_string(port), "/bridge");
    beast::flat_buffer buffer;
    // Reads until a message with this id and type arrives; its object.
    auto readUntil = [&](std::string_view id, std::string_view type) {
      for (;;) {
        buffer.consume(buffer.size());
        ws.read(buffer);
        const std::string text = beast::buffers_to_string(buffer.data());
        json::value parsed = json::parse(text);
        const json::object& message = parsed.as_object();
        auto is = [&message](std::string_view key, std::string_view text) {
          const json::value* value = message.if_contains(key);
          return value != nullptr && value->is_string() && value->get_string() == text;
        };
        if (is("id", id) && is("type", type)) {
          answerBytes = text.size();
          return message;
        }
      }
    };
    const std::string blob(kLargeBytes, 'x');
    for (int i = 0; i < kLargeCalls; ++i) {
      const std::string id = "large-" + std::to_string(i);
      ws.write(net::buffer(R"({"type":"call","id":")" + id +
                           R"(","plugin":"FirebaseAnalytics","method":"logEvent",)"
                           R"("options":{"name":"large","params":{"blob":")" +
                           blob + R"("}}})"));
      readUntil(id, "resolve");
    }
    ws.write(net::buffer(
        std::string(R"({"type":"device","id":"subscribe","action":"journal.subscribe"})")));
    answer = readUntil("subscribe", "device-result");
    const std::size_t subscribeBytes = answerBytes;
    ws.write(net::buffer(std::string(
        R"({"type":"call","id":"after","plugin":"FirebaseAnalytics","method":"logEvent","options":{"name":"after"}})")));
    bool answered = false;
    bool pushed = false;
    while (!answered || !pushed) {
      buffer.consume(buffer.size());
      ws.read(buffer);
      json::value parsed = json::parse(beast::buffers_to_string(buffer.data()));
      const json::object& message = parsed.as_object();
      answered = answered || (message.contains("id") && message.at("id") == "after");
      pushed = pushed || (message.at("type") == "journal" &&
                          message.at("entry").at("args").at("name") == "after");
    }
    ws.close(websocket::close_code::normal);
    ok = answer.at("ok") == true;
    const json::object& data = answer.at("data").as_object();
    outcome = "answer of " + std::to_string(subscribeBytes) + " bytes with " +
              std::to_string(data.at("entries").as_array().size()) + " entries" +
              (data.contains("more")
                   ? std::string(", more ") + (data.at("more") == true ? "true" : "false") +
                         ", dropped " + json::serialize(data.at("dropped"))
                   : std::string()) +
              "; stayed connected (a later call answered, its entry pushed)";
  } catch (const std::exception& e) {
    outcome = std::string("the page lost the bridge: ") + e.what();
  }
  ::kill(app.pid, SIGTERM);
  output.join();
  errors.join();
  ::close(app.out);
  ::close(app.err);
  const auto [status, peakKiB] = reap(app.pid);
  std::printf(
      "websocket: %d logEvent calls of %zu bytes, then journal.subscribe: %s; exit status %d, peak "
      "RSS %.1f MiB: %s\n",
      kLargeCalls, kLargeBytes, outcome.c_str(), status, mib(peakKiB), ok ? "ok" : "FAILED");
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const std::string binary = argc > 1 ? argv[1] : APP_BINARY_PATH;
  std::printf("memory_bench: %s\n", binary.c_str());
  std::fflush(stdout);
  const bool stdio = stdioScenario(binary);
  std::fflush(stdout);
  const bool webSocket = webSocketScenario(binary);
  return stdio && webSocket ? 0 : 1;
}
