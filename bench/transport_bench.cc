// The round trip of a no-op plugin call through each transport and the bridge, beside a bare echo
// of the same bytes over the same kind of channel in the same run: a Beast WebSocket echo on
// loopback for the WebSocket transport, a pipe echo for stdio, both one hop (the echo's one thread
// reads and answers) and two hops (a reader thread hands each line to a second thread that
// answers, as the bridge does). Each benchmark reports the median and the 99th percentile of its
// round trips (counters median_us and p99_us).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/base/clock.h"
#include "host/base/line_writer.h"
#include "host/bridge/bridge_runtime.h"
#include "host/system/main_run_loop.h"
#include "host/transport/stdio_transport.h"
#include "host/transport/websocket_transport.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
const host::SystemClock kClock;

const std::string kCall =
    R"({"type":"call","id":"c1","plugin":"Bench","method":"noop","options":{}})";
constexpr std::string_view kToken = "bench-token-0123456789abcdef0123";

class NoopPlugin final : public platform::Plugin {
 public:
  explicit NoopPlugin(platform::Bridge* bridge) : Plugin(bridge) {
    setRegistration("BenchPlugin", "Bench");
    addMethod("noop", platform::ReturnKind::kPromise,
              [](const platform::PluginCallPtr& call) { call->resolve(); });
  }
};

// Runs the benchmark's round trips (`once` sends one message and waits for its answer) and
// reports their median and 99th percentile.
template <typename RoundTrip>
void measureRoundTrips(benchmark::State& state, RoundTrip once) {
  std::vector<Clock::duration> samples;
  for (auto _ : state) {
    const auto start = kClock.steadyNow();
    once();
    samples.push_back(kClock.steadyNow() - start);
  }
  if (samples.empty()) return;
  std::sort(samples.begin(), samples.end());
  auto micros = [](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
  };
  state.counters["median_us"] = micros(samples[samples.size() / 2]);
  state.counters["p99_us"] = micros(samples[samples.size() * 99 / 100]);
}

// One message out and its answer back on a WebSocket client.
void webSocketRoundTrips(benchmark::State& state, websocket::stream<tcp::socket>& ws) {
  beast::flat_buffer buffer;
  measureRoundTrips(state, [&] {
    ws.write(net::buffer(kCall));
    ws.read(buffer);
    buffer.consume(buffer.size());
  });
  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
}

// The bridge with the no-op plugin, on a transport.
struct Bridge {
  host::Journal journal{kClock};
  host::MainRunLoop mainQueue;
  host::DeviceActions actions;
  host::BridgeRuntime runtime{
      journal,
      mainQueue,
      actions,
      {{}, {[](platform::Bridge* b) { return std::make_unique<NoopPlugin>(b); }}, [] {}, {}, {}}};
};

// A WebSocket client's connection to "/bridge"; with a token, it offers a web layer's role and
// the token as subprotocols, as the bridge asks.
websocket::stream<tcp::socket> connectClient(net::io_context& ioc, std::uint16_t port,
                                             std::string_view token) {
  websocket::stream<tcp::socket> ws(ioc);
  ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
  ws.next_layer().set_option(tcp::no_delay(true));
  if (!token.empty()) {
    ws.set_option(websocket::stream_base::decorator(
        [offer = "app-bridge, token." + std::string(token)](websocket::request_type& request) {
          request.set(beast::http::field::sec_websocket_protocol, offer);
        }));
  }
  ws.handshake("127.0.0.1:" + std::to_string(port), "/bridge");
  ws.text(true);
  return ws;
}

void BM_WebSocketBridgeCall(benchmark::State& state) {
  host::WebSocketOptions options;
  options.port = 0;
  options.token = std::string(kToken);
  options.webDir = std::filesystem::temp_directory_path();
  options.log = [](std::string_view) {};
  host::OpenSslRandom random;
  host::WebSocketTransport transport(options, kClock, random);
  Bridge bridge;
  bridge.runtime.start(transport);
  net::io_context ioc;
  auto ws = connectClient(ioc, transport.port(), kToken);
  webSocketRoundTrips(state, ws);
  bridge.runtime.shutdown();
}
BENCHMARK(BM_WebSocketBridgeCall)->UseRealTime();

void BM_BeastEcho(benchmark::State& state) {
  net::io_context serverIoc;
  tcp::acceptor acceptor(serverIoc, {net::ip::make_address("127.0.0.1"), 0});
  std::thread server([&] {
    beast::error_code error;
    tcp::socket socket = acceptor.accept(error);
    socket.set_option(tcp::no_delay(true), error);
    websocket::stream<tcp::socket> ws(std::move(socket));
    ws.accept(error);
    beast::flat_buffer buffer;
    while (!error) {
      ws.read(buffer, error);
      if (error) break;
      ws.text(ws.got_text());
      ws.write(buffer.data(), error);
      buffer.consume(buffer.size());
    }
  });
  net::io_context ioc;
  auto ws = connectClient(ioc, acceptor.local_endpoint().port(), "");
  webSocketRoundTrips(state, ws);
  server.join();
}
BENCHMARK(BM_BeastEcho)->UseRealTime();

// Reads one line from `fd` into `line` (without its line feed), keeping what follows in `rest`.
bool readLine(int fd, std::string& rest, std::string& line) {
  char chunk[4096];
  for (;;) {
    const std::size_t end = rest.find('\n');
    if (end != std::string::npos) {
      line.assign(rest, 0, end);
      rest.erase(0, end + 1);
      return true;
    }
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return false;
    rest.append(chunk, static_cast<std::size_t>(got));
  }
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t put = ::write(fd, text.data(), text.size());
    if (put <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(put));
  }
}

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    if (::pipe(fds) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void closeWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// One line out on `outFd` and its answer line back on `inFd`.
void pipeRoundTrips(benchmark::State& state, int outFd, int inFd) {
  const std::string line = kCall + "\n";
  std::string rest;
  std::string answer;
  measureRoundTrips(state, [&] {
    writeAll(outFd, line);
    readLine(inFd, rest, answer);
  });
}

void BM_StdioBridgeCall(benchmark::State& state) {
  Pipe in;
  Pipe out;
  host::LineWriter writer(out.write);
  host::StdioTransport transport(in.read, writer, 1024 * 1024);
  Bridge bridge;
  bridge.runtime.start(transport);
  pipeRoundTrips(state, in.write, out.read);
  bridge.runtime.shutdown();
}
BENCHMARK(BM_StdioBridgeCall)->UseRealTime();

void BM_PipeEcho(benchmark::State& state) {
  Pipe in;
  Pipe out;
  std::thread echo([&] {
    std::string rest;
    std::string line;
    while (readLine(in.read, rest, line)) writeAll(out.write, line + "\n");
  });
  pipeRoundTrips(state, in.write, out.read);
  in.closeWrite();
  echo.join();
}
BENCHMARK(BM_PipeEcho)->UseRealTime();

// The fair floor of a stdio bridge call, which crosses two threads: a reader thread hands each
// line to a second thread (a queue under a mutex, and a condition variable that wakes it), which
// writes the answer.
void BM_TwoHopPipeEcho(benchmark::State& state) {
  Pipe in;
  Pipe out;
  std::mutex mutex;
  std::condition_variable handed;
  std::deque<std::string> lines;
  bool ended = false;
  std::thread writer([&] {
    std::unique_lock lock(mutex);
    for (;;) {
      handed.wait(lock, [&] { return ended || !lines.empty(); });
      if (lines.empty()) return;
      std::string line = std::move(lines.front());
      lines.pop_front();
      lock.unlock();
      writeAll(out.write, line + "\n");
      lock.lock();
    }
  });
  std::thread reader([&] {
    std::string rest;
    std::string line;
    while (readLine(in.read, rest, line)) {
      {
        std::lock_guard lock(mutex);
        lines.push_back(line);
      }
      handed.notify_one();
    }
    {
      std::lock_guard lock(mutex);
      ended = true;
    }
    handed.notify_one();
  });
  pipeRoundTrips(state, in.write, out.read);
  in.closeWrite();
  reader.join();
  writer.join();
}
BENCHMARK(BM_TwoHopPipeEcho)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
