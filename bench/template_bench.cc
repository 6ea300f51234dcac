// A template at the service's limits (3,000 parameters, each with a default and two conditional
// values under 20 conditions, values of 110 characters: 990,000 value characters) through each
// step a publish and a fetch take: decoding its text, reading it, writing it back (and the wire's
// encoding of that), resolving a fetch. Each step should stay linear in the template's size; the
// parameter count is the argument, so that the time per parameter can be compared.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "host/adapters/openssl_sha256.h"
#include "host/adapters/re2_matcher.h"
#include "host/services/common/document.h"
#include "host/services/common/os_time_zones.h"
#include "host/services/remote_config/fetch.h"
#include "host/services/remote_config/template.h"
#include "host/wire/wire.h"

namespace {

using namespace host::services;
using namespace host::services::remote_config;

std::string templateText(int parameters) {
  std::string text = R"({"conditions": [)";
  for (int c = 0; c < 20; ++c) {
    text += (c ? "," : "") + std::string(R"({"name": "c)") + std::to_string(c) +
            R"(", "expression": "device.country in ['C)" + std::to_string(c) +
            R"x('] && app.version.>=(['1.)x" + std::to_string(c) + R"x('])"})x";
  }
  text += R"(], "parameters": {)";
  const std::string value(110, 'v');
  for (int p = 0; p < parameters; ++p) {
    text += (p ? "," : "") + std::string(R"("parameter_)") + std::to_string(p) +
            R"(": {"defaultValue": {"value": ")" + value + R"("}, "conditionalValues": {"c)" +
            std::to_string(p % 20) + R"(": {"value": ")" + value + R"("}, "c)" +
            std::to_string((p + 7) % 20) + R"(": {"value": ")" + value + R"("}}})";
  }
  return text + "}}";
}

void BM_DecodeTemplate(benchmark::State& state) {
  const std::string text = templateText(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(decodeDocument(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The template of `parameters` parameters, read; stops the benchmark when it is refused.
std::optional<Template> readOrSkip(benchmark::State& state) {
  const OsTimeZones zones;
  auto tmpl = readTemplate(*decodeDocument(templateText(static_cast<int>(state.range(0)))), zones);
  if (!tmpl) {
    state.SkipWithError(tmpl.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*tmpl);
}

void BM_ReadTemplate(benchmark::State& state) {
  if (!readOrSkip(state)) return;
  const OsTimeZones zones;
  const auto document = decodeDocument(templateText(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(readTemplate(*document, zones));
}

void BM_WriteTemplate(benchmark::State& state) {
  const auto tmpl = readOrSkip(state);
  if (!tmpl) return;
  for (auto _ : state) benchmark::DoNotOptimize(templateToJs(*tmpl));
}

// The wire's encoding of what BM_WriteTemplate writes, for comparison.
void BM_EncodeTemplate(benchmark::State& state) {
  const auto tmpl = readOrSkip(state);
  if (!tmpl) return;
  const platform::JsValue written = templateToJs(*tmpl);
  for (auto _ : state) benchmark::DoNotOptimize(host::wire::encode(written));
}

void BM_ResolveFetch(benchmark::State& state) {
  const auto tmpl = readOrSkip(state);
  if (!tmpl) return;
  host::OpenSslSha256 sha256;
  host::Re2Matcher regex;
  DeviceFacts facts;
  facts.country = "C3";
  facts.appVersion = "1.10";
  facts.installationId = "fid";
  for (auto _ : state) {
    benchmark::DoNotOptimize(resolveFetch(*tmpl, {facts, Instant{}, sha256, regex}));
  }
}

BENCHMARK(BM_DecodeTemplate)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTemplate)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTemplate)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTemplate)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveFetch)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
