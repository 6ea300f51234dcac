// The hashed e-mail conversion call end to end in process (plugin, matcher, digest, emulated
// service) beside a baseline of one RE2 match and one SHA-256 of the same address; and the
// e-mail check on long and hostile values, whose time per byte must stay flat.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <re2/re2.h>

#include <cstdlib>
#include <string>

#include "host/adapters/openssl_random.h"
#include "host/program/phone.h"
#include "platform/environment.h"
#include "plugins/analytics/analytics_plugin.h"
#include "plugins/analytics/analytics_texts.h"

namespace {

constexpr char kAddress[] = "Jane.Doe+news@Example.com";
constexpr char kMethod[] = "initiateOnDeviceConversionMeasurementWithHashedEmailAddress";

void BM_HashedEmailCall(benchmark::State& state) {
  host::MainRunLoop mainQueue;  // never run: the call posts nothing to it
  const host::SystemClock clock;
  host::OpenSslRandom random;
  host::Phone::Options options;
  options.mainQueue = &mainQueue;
  options.clock = &clock;
  options.random = &random;
  const std::unique_ptr<host::Phone> phone = host::Phone::build(std::move(options)).value();
  host::Journal& journal = phone->journal();
  platform::Environment environment = phone->environment();
  platform::ScopedEnvironment scoped(environment);
  plugins::AnalyticsPlugin plugin(nullptr);
  plugin.load();

  long resolved = 0;
  platform::PluginCall::Sink sink{
      [&resolved](const platform::PluginCall&, platform::CallAnswer answer) {
        resolved += answer.kind == platform::CallAnswer::Kind::kResolve;
      },
      [](const platform::PluginCall&, const platform::CallAnswer&) {}};
  long calls = 0;
  for (auto _ : state) {
    auto call = std::make_shared<platform::PluginCall>(
        kMethod, platform::JsObject{{"emailAddressToHash", kAddress}}, "c", sink);
    plugin.invoke(kMethod, call);
    if ((++calls & 0x3fff) == 0) {  // keep the journal from growing through the run
      state.PauseTiming();
      (void)journal.clear();
      state.ResumeTiming();
    }
  }
  if (resolved != calls) state.SkipWithError("a call was not resolved");
}
BENCHMARK(BM_HashedEmailCall);

void BM_BaselineMatchAndDigest(benchmark::State& state) {
  const re2::RE2 pattern{std::string(plugins::analytics::kEmailPattern)};
  const std::string address = kAddress;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    bool matched = re2::RE2::PartialMatch(address, pattern);
    benchmark::DoNotOptimize(matched);
    EVP_Digest(address.data(), address.size(), digest, &length, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_BaselineMatchAndDigest);

// Values of `state.range(0)` bytes: 0, a valid address with a long local part; 1, "a@" repeated;
// 2, "a@" and dots.
std::string valueOfShape(int shape, std::size_t size) {
  switch (shape) {
    case 0:
      return std::string(size - 12, 'a') + "@example.com";
    case 1: {
      std::string value;
      while (value.size() < size) value += "a@";
      return value;
    }
    default:
      return "a@" + std::string(size - 2, '.');
  }
}

void BM_EmailCheck(benchmark::State& state) {
  host::Re2Matcher regex;
  const std::string value =
      valueOfShape(static_cast<int>(state.range(0)), static_cast<std::size_t>(state.range(1)));
  const bool expected = state.range(0) == 0;
  for (auto _ : state) {
    const bool matched = regex.search(plugins::analytics::kEmailPattern, value);
    if (matched != expected) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(matched);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(value.size()));
}
BENCHMARK(BM_EmailCheck)
    ->ArgsProduct({{0, 1, 2}, {1 << 10, 1 << 20}})
    ->ArgNames({"shape", "bytes"});

}  // namespace

BENCHMARK_MAIN();
