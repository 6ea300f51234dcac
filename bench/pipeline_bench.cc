// Pipelined throughput of the whole program, measured from outside: 200,000 analytics logEvent
// calls written to bin/app's standard input at once (stdio transport), every answer read, beside
// Boost.JSON alone parsing and serialising the same messages, each the best of three runs. Prints
// both rates and their ratio, the figure that says how much the bridge, the plugin, the emulated
// service and the transport add to the bare JSON work. Not a benchmark of the benchmark library (a
// whole-process run): run it as build/release/bin/pipeline_bench [calls [path to another bin/app]].
//
// The program runs with its device in memory (APP_HOST_STATE=:memory:) and again with a state file,
// whose journal keeps every entry on disk: the file's rate must be at least half the memory's.
//
// Exits 1 when not every call was answered, the program failed or the file's rate is below that
// bound, so that a script can run it.
#include <signal.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/app_child.h"
#include "host/base/clock.h"
#include "host/testing/scratch_folder.h"

namespace {

using Clock = std::chrono::steady_clock;
const host::SystemClock kClock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Parses and serialises each message (without its line feed) once; the best of three runs, so
// that a cold cache does not flatter the ratio.
double jsonBaselineSeconds(const std::vector<std::string>& lines) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    std::size_t bytes = 0;
    const auto start = kClock.steadyNow();
    for (const std::string& line : lines) {
      boost::json::value parsed =
          boost::json::parse(std::string_view(line).substr(0, line.size() - 1));
      bytes += boost::json::serialize(parsed).size();
    }
    const double took = seconds(kClock.steadyNow() - start);
    if (bytes == 0) std::puts("(nothing serialised)");
    best = std::min(best, took);
  }
  return best;
}

struct ProgramRun {
  double seconds = 0;
  int answered = 0;
  int status = 0;
};

// One run with the device in `state` (":memory:", or a file that does not exist yet).
ProgramRun runProgram(const std::string& binary, const std::vector<std::string>& lines,
                      const std::string& state) {
  std::string input;
  for (const std::string& line : lines) input += line;
  const auto start = kClock.steadyNow();
  const std::optional<bench::Child> started =
      bench::spawn(binary, {{"APP_HOST_TRANSPORT", "stdio"}, {"APP_HOST_STATE", state}});
  if (!started) return {0, 0, 2};
  const bench::Child& app = *started;
  std::thread errors([&app] { bench::readLines(app.err, [](std::string_view) {}); });
  std::thread writer([&app, &input] {
    bench::writeAll(app.in, input);
    ::close(app.in);
  });
  ProgramRun run;
  bench::readLines(app.out, [&run](std::string_view line) {
    if (line.starts_with(R"({"type":"resolve")")) ++run.answered;
  });
  writer.join();
  errors.join();
  ::close(app.out);
  ::close(app.err);
  run.status = bench::reap(app.pid).first;
  run.seconds = seconds(kClock.steadyNow() - start);
  return run;
}

// The best of three runs, as for the baseline: the machine's other work only ever slows a run.
// `state` gives each run's state: a fresh file each, so that no run starts with a longer journal.
ProgramRun bestRun(const std::string& binary, const std::vector<std::string>& lines,
                   const std::function<std::string(int)>& state) {
  const int calls = static_cast<int>(lines.size());
  ProgramRun best = runProgram(binary, lines, state(0));
  for (int run = 1; run < 3 && best.status == 0 && best.answered == calls; ++run) {
    ProgramRun again = runProgram(binary, lines, state(run));
    if (again.status != 0 || again.answered != calls || again.seconds < best.seconds) best = again;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int calls = argc > 1 ? std::stoi(argv[1]) : 200'000;
  const std::string binary = argc > 2 ? argv[2] : APP_BINARY_PATH;
  std::vector<std::string> lines;
  lines.reserve(static_cast<std::size_t>(calls));
  for (int i = 0; i < calls; ++i) lines.push_back(bench::logEventLine(i));

  const double json = jsonBaselineSeconds(lines);
  const ProgramRun program = bestRun(binary, lines, [](int) { return std::string(":memory:"); });
  host::testing::ScratchFolder folder;
  const ProgramRun onFile = bestRun(binary, lines, [&folder](int run) {
    return folder.file("state-" + std::to_string(run) + ".db");
  });
  const bool ok = program.status == 0 && program.answered == calls && onFile.status == 0 &&
                  onFile.answered == calls;
  const double fileVsMemory = program.seconds / onFile.seconds;
  std::printf("pipeline_bench: %s\n", binary.c_str());
  std::printf("boost.json parse+serialise: %d messages in %.3f s (%.0f messages/s)\n", calls, json,
              calls / json);
  std::printf(
      "program over stdio: %d logEvent calls, %d answered, exit status %d, in %.3f s "
      "(%.0f calls/s)\n",
      calls, program.answered, program.status, program.seconds, calls / program.seconds);
  std::printf("ratio: %.1fx: %s\n", program.seconds / json, ok ? "ok" : "FAILED");
  std::printf(
      "program over stdio with a state file: %d answered, exit status %d, in %.3f s (%.0f "
      "calls/s)\n",
      onFile.answered, onFile.status, onFile.seconds, calls / onFile.seconds);
  const bool fast = fileVsMemory >= 0.5;
  std::printf("state file vs memory: %.2f of the rate (bound: at least 0.5): %s\n", fileVsMemory,
              fast ? "ok" : "FAILED");
  return ok && fast ? 0 : 1;
}
