// A template at the service's limits (3,000 parameters, each with a default and two conditional
// values under 20 conditions, values of 110 characters: 990,000 value characters) through each
// step a publish and a fetch take: decoding its text, reading it, writing it back (and the wire's
// encoding of that), resolving a fetch. Each step should stay linear in the template's size; the
// parameter count is the argument, so that the time per parameter can be compared.
//
// Beside it, the costliest conditions within the host's own limits, read and resolved for a device
// whose texts are as long as a condition reads: BM_ReadWorstTemplate and BM_ResolveWorstFetch
// (2,000 conditions, as many of them with the most regular expressions a condition may hold as the
// template's program budget holds, of the (a|aa)*b kind, against a user property and a custom
// signal that none of them matches, so that each searches its whole text; at most 50 ms a fetch),
// and BM_ResolveHostileFetch (regular expressions that defeat RE2's caches, as many as the
// template's program budget holds, and every condition searching for the most substrings it may,
// each of the kind a plain search is slowest on).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "host/adapters/openssl_sha256.h"
#include "host/services/common/document.h"
#include "host/services/common/os_time_zones.h"
#include "host/services/remote_config/fetch.h"
#include "host/services/remote_config/template.h"
#include "host/wire/wire.h"

namespace {

using namespace host::services;
using namespace host::services::remote_config;

// A template's JSON: a condition for each of `expressions`, and `parameters` parameters with a
// default value and a conditional value under two of the conditions, each value of 110
// characters.
std::string templateWith(const std::vector<std::string>& expressions, std::size_t parameters) {
  std::string text = R"({"conditions": [)";
  for (std::size_t c = 0; c < expressions.size(); ++c) {
    if (c > 0) text += ',';
    text.append(R"({"name": "c)").append(std::to_string(c));
    text.append(R"(", "expression": ")").append(expressions[c]).append(R"("})");
  }
  text += R"(], "parameters": {)";
  const std::string value(110, 'v');
  const std::size_t n = expressions.size();
  for (std::size_t p = 0; p < parameters; ++p) {
    if (p > 0) text += ',';
    text.append(R"("parameter_)").append(std::to_string(p));
    text.append(R"(": {"defaultValue": {"value": ")").append(value);
    text.append(R"("}, "conditionalValues": {"c)").append(std::to_string(p % n));
    text.append(R"(": {"value": ")").append(value).append(R"("}, "c)");
    text.append(std::to_string((p + 7) % n)).append(R"(": {"value": ")").append(value);
    text.append(R"("}}})");
  }
  return text + "}}";
}

std::string templateText(int parameters) {
  std::vector<std::string> expressions;
  for (int c = 0; c < 20; ++c) {
    const std::string n = std::to_string(c);
    expressions.push_back("device.country in ['C" + n + "'] && app.version.>=(['1." + n + "'])");
  }
  return templateWith(expressions, static_cast<std::size_t>(parameters));
}

void BM_DecodeTemplate(benchmark::State& state) {
  const std::string text = templateText(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(decodeDocument(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// The template of `text`, read; stops the benchmark when it is refused.
std::optional<Template> readOrSkip(benchmark::State& state, const std::string& text) {
  const OsTimeZones zones;
  auto tmpl = readTemplate(*decodeDocument(text), zones);
  if (!tmpl) {
    state.SkipWithError(tmpl.error().message.c_str());
    return std::nullopt;
  }
  return std::move(*tmpl);
}

// The template of `parameters` parameters, read.
std::optional<Template> readOrSkip(benchmark::State& state) {
  return readOrSkip(state, templateText(static_cast<int>(state.range(0))));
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
  DeviceFacts facts;
  facts.country = "C3";
  facts.appVersion = "1.10";
  facts.installationId = "fid";
  for (auto _ : state) {
    benchmark::DoNotOptimize(resolveFetch(*tmpl, {facts, host::Instant{}, sha256}));
  }
}

// The text every worst case reads: a user property and a custom signal as long as a condition
// reads them, of one letter that no pattern below matches after.
const std::string kLongText(kMaxReadCharacters, 'a');

DeviceFacts longFacts() {
  DeviceFacts facts;
  facts.installationId = "fid";
  facts.userProperties = {{"u", kLongText}};
  facts.customSignals = {{"s", kLongText}};
  return facts;
}

// `patterns` as .matches lists: the first `onProperty` of each condition against the user
// property, the rest against the custom signal.
std::string matchesBoth(const std::vector<std::string>& patterns, std::size_t onProperty) {
  const auto list = [](auto begin, auto end) {
    std::string out;
    for (auto it = begin; it != end; ++it) out += (it == begin ? "'" : ", '") + *it + "'";
    return out;
  };
  const auto middle = patterns.begin() + static_cast<std::ptrdiff_t>(onProperty);
  std::string text;
  if (middle != patterns.begin()) {
    text += "app.userProperty['u'].matches([" + list(patterns.begin(), middle) + "])";
  }
  if (middle != patterns.end()) {
    if (!text.empty()) text += " && ";
    text.append("app.customSignal['s'].matches([").append(list(middle, patterns.end())) += "])";
  }
  return text;
}

// As many conditions with the most patterns each as the template's program budget holds, and the
// rest of the most conditions with what it leaves (a comparison where no pattern fits).
std::string worstTemplateText() {
  std::vector<std::string> patterns;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < kMaxPatterns; ++i) {
    patterns.push_back(std::string("(a|aa)*").append(1, static_cast<char>('b' + i)));
    sizes.push_back(static_cast<std::size_t>(
        host::BoundedRegex(patterns.back(), kPatternMemoryBytes).programSize()));
  }
  std::size_t budgetLeft = kMaxProgramSize;
  std::vector<std::string> expressions;
  for (std::size_t c = 0; c < kMaxConditions; ++c) {
    std::vector<std::string> fit;
    for (std::size_t i = 0; i < patterns.size() && sizes[i] <= budgetLeft; ++i) {
      budgetLeft -= sizes[i];
      fit.push_back(patterns[i]);
    }
    expressions.push_back(fit.empty() ? "app.userProperty['u'].contains(['b'])"
                                      : matchesBoth(fit, (fit.size() + 1) / 2));
  }
  return templateWith(expressions, kMaxParameters);
}

// Patterns whose searches RE2's caches do not help (each character of the text makes new states
// of their automaton, so that each costs about its program's size per character), as many as the
// program budget of a template holds; and in each condition the most substrings it may search
// for, of the kind that glibc's memmem is slowest on.
std::string hostileTemplateText() {
  const std::string pattern = "(?:a[ab]{0,30}){8}c";
  const std::size_t programSize =
      static_cast<std::size_t>(host::BoundedRegex(pattern, kPatternMemoryBytes).programSize());
  std::size_t patternsLeft = kMaxProgramSize / programSize;
  std::string substrings;
  for (std::size_t i = 0; i < kMaxSubstrings; ++i) {
    substrings.append(i > 0 ? ", '" : "'").append(15, 'a').append("b'");
  }
  std::vector<std::string> expressions;
  for (std::size_t c = 0; c < kMaxConditions; ++c) {
    const std::size_t count = std::min(patternsLeft, kMaxPatterns);
    patternsLeft -= count;
    std::string text = "app.userProperty['u'].notContains([" + substrings + "])";
    if (count > 0) {
      text += " && " + matchesBoth(std::vector<std::string>(count, pattern), (count + 1) / 2);
    }
    expressions.push_back(std::move(text));
  }
  return templateWith(expressions, kMaxParameters);
}

// What a publish of the worst template costs to check: reading it, its patterns compiled.
void BM_ReadWorstTemplate(benchmark::State& state) {
  const std::string text = worstTemplateText();
  if (!readOrSkip(state, text)) return;
  const OsTimeZones zones;
  const auto document = decodeDocument(text);
  for (auto _ : state) benchmark::DoNotOptimize(readTemplate(*document, zones));
}

void resolveEach(benchmark::State& state, const std::string& text) {
  const auto tmpl = readOrSkip(state, text);
  if (!tmpl) return;
  host::OpenSslSha256 sha256;
  const DeviceFacts facts = longFacts();
  for (auto _ : state) {
    benchmark::DoNotOptimize(resolveFetch(*tmpl, {facts, host::Instant{}, sha256}));
  }
}

void BM_ResolveWorstFetch(benchmark::State& state) { resolveEach(state, worstTemplateText()); }
void BM_ResolveHostileFetch(benchmark::State& state) { resolveEach(state, hostileTemplateText()); }

BENCHMARK(BM_DecodeTemplate)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadTemplate)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteTemplate)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTemplate)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveFetch)->Arg(300)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWorstTemplate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveWorstFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResolveHostileFetch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
