// The journal on disk at its default bound of a million entries: how fast it takes entries
// (group commit), how fast a console's page, component filter and text search come back from the
// full history, and what opening such a file costs (its check of every page included).
//
// build/release/bin/journal_store_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/store/journal_archive.h"
#include "host/store/scratch_folder.h"
#include "host/store/store.h"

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

  host::ScratchFolder folder_;
  std::string file_;
  std::unique_ptr<host::Store> store_;
  std::unique_ptr<host::JournalArchive> archive_;
};

// Entries appended and written, per second: the writer's group commits.
void BM_AppendAndWrite(benchmark::State& state) {
  host::ScratchFolder folder;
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

void readPage(benchmark::State& state, const host::JournalQuery& query) {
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

// The newest 1 MiB page of the history, and one from the middle of it.
void BM_PageNewest(benchmark::State& state) {
  host::JournalQuery query;
  query.before = kEntries + 1;
  readPage(state, query);
}
BENCHMARK(BM_PageNewest)->Unit(benchmark::kMillisecond);

void BM_PageMiddle(benchmark::State& state) {
  host::JournalQuery query;
  query.before = kEntries / 2;
  query.limit = 100;
  readPage(state, query);
}
BENCHMARK(BM_PageMiddle)->Unit(benchmark::kMillisecond);

// One component's newest page: through the component index.
void BM_ComponentPage(benchmark::State& state) {
  host::JournalQuery query;
  query.component = "remoteConfig";
  query.before = kEntries + 1;
  readPage(state, query);
}
BENCHMARK(BM_ComponentPage)->Unit(benchmark::kMillisecond);

// A search that finds many entries fills its page at once; one that finds a single entry at the
// oldest end, or none, reads the whole history: the slowest a console waits.
void BM_SearchCommon(benchmark::State& state) {
  host::JournalQuery query;
  query.text = "LEVEL_END_97";
  query.before = kEntries + 1;
  readPage(state, query);
}
BENCHMARK(BM_SearchCommon)->Unit(benchmark::kMillisecond);

void BM_SearchOldest(benchmark::State& state) {
  host::JournalQuery query;
  query.text = "\"sku-1\"";
  query.before = kEntries + 1;
  readPage(state, query);
}
BENCHMARK(BM_SearchOldest)->Unit(benchmark::kMillisecond);

void BM_SearchNothing(benchmark::State& state) {
  host::JournalQuery query;
  query.text = "no entry holds this";
  query.before = kEntries + 1;
  readPage(state, query);
}
BENCHMARK(BM_SearchNothing)->Unit(benchmark::kMillisecond);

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
