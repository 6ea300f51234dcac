// One plugin call through the in-process bridge (decode, checks, hand-over to the dispatch thread,
// a trivial method that resolves, encode, send) beside Boost.JSON parsing and serialising the same
// message alone.
#include <benchmark/benchmark.h>

#include <boost/json.hpp>
#include <condition_variable>
#include <mutex>
#include <string>

#include "host/adapters/openssl_random.h"
#include "host/program/app_run.h"
#include "host/system/main_run_loop.h"

namespace {

// Both benchmarks use the same bytes, so their bytes-per-second figures compare directly.
const std::string kMessage =
    R"({"type":"call","id":"c1","plugin":"Bench","method":"logEvent",)"
    R"("options":{"name":"select_content","params":{"content_type":"image","item_id":"P12453"}}})";

class TrivialPlugin final : public platform::Plugin {
 public:
  explicit TrivialPlugin(platform::Bridge* bridge) : Plugin(bridge) {
    // "Bench" matches the message's plugin field, so the call is routed to this plugin.
    setRegistration("BenchPlugin", "Bench");
    // Resolves at once with no value, so the only work measured is the bridge's own.
    addMethod("logEvent", platform::ReturnKind::kPromise,
              [](const platform::PluginCallPtr& call) { call->resolve(); });
  }
};

// Counts what the bridge sends and lets the benchmark wait for the answer.
class CountingTransport final : public host::Transport {
 public:
  void start(Handlers handlers) override { handlers_ = std::move(handlers); }
  // Runs on whichever thread the bridge sends from, so the count is guarded and each change wakes
  // waitFor.
  void send(host::ConnectionId, std::string message) override {
    benchmark::DoNotOptimize(message.data());
    std::lock_guard lock(mutex_);
    ++sent_;
    changed_.notify_one();
  }
  void stop() override {}

  // Both open and message use connection 1. They call the handlers that start stored, so they are
  // valid only after startBridge.
  void receive(const std::string& text) { handlers_.onMessage(1, text); }
  void open() { handlers_.onOpen(1); }
  // sent_ is a running total, so waiting for count n returns once the nth answer has gone out.
  void waitFor(long count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return sent_ >= count; });
  }

 private:
  Handlers handlers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  long sent_ = 0;
};

void BM_JsonParseAndSerialise(benchmark::State& state) {
  for (auto _ : state) {
    boost::json::value parsed = boost::json::parse(kMessage);
    std::string text = boost::json::serialize(parsed);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage.size()));
}
BENCHMARK(BM_JsonParseAndSerialise);

void BM_BridgeCall(benchmark::State& state) {
  host::MainRunLoop mainQueue;
  const host::SystemClock clock;
  host::OpenSslRandom random;
  host::Phone::Options options;
  options.mainQueue = &mainQueue;
  options.clock = &clock;
  options.random = &random;
  CountingTransport* transport = nullptr;  // the phone's: outlives the bridge
  options.transport =
      [&transport](host::LineWriter&) -> host::Result<std::unique_ptr<host::Transport>> {
    auto made = std::make_unique<CountingTransport>();
    transport = made.get();
    return std::unique_ptr<host::Transport>(std::move(made));
  };
  const std::unique_ptr<host::Phone> phone = host::Phone::build(std::move(options)).value();
  host::AppRun::Options runOptions;
  runOptions.plugins = {[](platform::Bridge* b) { return std::make_unique<TrivialPlugin>(b); }};
  host::AppRun run(*phone, std::move(runOptions));
  run.startBridge();
  transport->open();
  long answered = 0;
  for (auto _ : state) {
    transport->receive(kMessage);
    // Iteration n sends one message, then blocks until n answers in all have been sent, so each
    // iteration covers a full round trip.
    transport->waitFor(++answered);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage.size()));
}
// The answer is produced on the dispatch thread while this thread waits, so CPU time alone would
// undercount the call.
BENCHMARK(BM_BridgeCall)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
