// The journal on disk at its default bound of a million entries: how fast it takes entries
// (group commit), how fast a console's page, component filter and text search come back from the
// full history, and what opening such a file costs (its check of every page included).
//
// build/release/bin/journal_store_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "host/store/journal_archive.h"
#include "host/store/store.h"
#include "host/testing/scratch_folder.h"

namespace {

constexpr std::uint64_t kEntries = 1'000'000;
const char* const kComponents[] = {"analytics", "messaging", "remoteConfig", "notifications",
                                   "bridge"};

std::string entryText(std::uint64_t sequence, const char* component) {
  return std::string(R"({"component":")") + component +
         R"(","op":"logEvent","args":{"name":"level_end_)" + std::to_string(sequence % 977) +
         R"(","parameters":{"level":)" + std::to_string(sequence % 50) +
         R"(,"success":true,"item_id":"sku-)" + std::to_string(sequence) + R"("}},"sequence":)" +
         std::to_string(sequence) + R"(,"time":"2026-12-13T04:12:44.123Z"})";
}

void appendEntries(host::JournalArchive& archive, std::uint64_t from, std::uint64_t count) {
  for (std::uint64_t sequence = from; sequence < from + count; ++sequence) {
    const char* component = kComponents[sequence % std::size(kComponents)];
    archive.append(sequence, component, entryText(sequence, component));
  }
  archive.flush();
}

// A file with a million entries, made once for the benchmarks that read.
class Million {
 public:
  static Million& get() {
    static Million million;
    return million;
  }
  host::JournalArchive& archive() { return *archive_; }
  const std::string& file() const { return file_; }

  // Lets go of the file, so that a benchmark can open it as a new run would.
  void close() {
    archive_.reset();
    store_.reset();
  }
  void reopen() {
    store_ = std::move(*host::Store::open({file_}));
    archive_ = std::move(*host::JournalArchive::open(*store_));
  }

 private:
  Million() : file_(folder_.file("state.db")) {
    reopen();
    appendEntries(*archive_, 1, kEntries);
  }

  host::testing::ScratchFolder folder_;
  std::string file_;
  std::unique_ptr<host::Store> store_;
  std::unique_ptr<host::JournalArchive> archive_;
};

// Entries appended and written, per second: the writer's group commits.
void BM_AppendAndWrite(benchmark::State& state) {
  host::testing::ScratchFolder folder;
  auto store = std::move(*host::Store::open({folder.file("state.db")}));
  auto archive = std::move(*host::JournalArchive::open(*store));
  std::uint64_t next = 1;
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  for (auto _ : state) {
    appendEntries(*archive, next, batch);
    next += batch;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(next - 1));
}
BENCHMARK(BM_AppendAndWrite)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Reads the page `query` asks for, over and over.
void BM_Page(benchmark::State& state, const host::JournalQuery& query) {
  host::JournalArchive& archive = Million::get().archive();
  std::size_t entries = 0;
  for (auto _ : state) {
    auto page = archive.page(query);
    if (!page) {
      state.SkipWithError(page.error().message.c_str());
      return;
    }
    entries = page->entries.size();
    benchmark::DoNotOptimize(page->entries.data());
  }
  state.counters["entries"] = static_cast<double>(entries);
}

host::JournalQuery query(std::uint64_t before, std::optional<std::size_t> limit = {},
                         std::optional<std::string> component = {},
                         std::optional<std::string> text = {}) {
  host::JournalQuery query;
  query.before = before;
  query.limit = limit;
  query.component = std::move(component);
  query.text = std::move(text);
  return query;
}

// The newest 1 MiB page of the history, and 100 entries from the middle of it.
BENCHMARK_CAPTURE(BM_Page, newest, query(kEntries + 1))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, middle, query(kEntries / 2, 100))->Unit(benchmark::kMillisecond);
// One component's newest page: through the component index.
BENCHMARK_CAPTURE(BM_Page, component, query(kEntries + 1, {}, "remoteConfig"))
    ->Unit(benchmark::kMillisecond);
// A search that finds many entries fills its page soon; one that finds a single entry at the
// oldest end, or none, reads the whole history: the slowest a console waits.
BENCHMARK_CAPTURE(BM_Page, search_common, query(kEntries + 1, {}, {}, "LEVEL_END_97"))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, search_oldest, query(kEntries + 1, {}, {}, "\"sku-1\""))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Page, search_nothing, query(kEntries + 1, {}, {}, "no entry holds this"))
    ->Unit(benchmark::kMillisecond);

// Opening a file of a million entries, as the program does at start.
void BM_OpenMillion(benchmark::State& state) {
  Million& million = Million::get();
  for (auto _ : state) {
    million.close();
    million.reopen();
  }
}
BENCHMARK(BM_OpenMillion)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
