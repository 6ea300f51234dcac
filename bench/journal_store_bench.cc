// The journal on disk at its default bound of a million entries: how fast it takes entries
// (group commit, each entry indexed), how fast a console's page, component filter and
// text search come back from the full history, and what opening such a file costs (its check of
// every page included). The same entries are kept twice, in a file of the schema before the search
// index and in a copy migrated to the current one, so that each figure has its baseline in the
// same run:
//
// - BM_MigrateMillion: the migration that lists a million entries to be indexed (once), and
//   BM_IndexMillionAfterStart: their indexing once the file is open, as the program's writer does
//   it after its start;
// - BM_Search/<text>/index beside BM_Search/<text>/scan: a search through the index, and the same
//   search reading every entry of its range as it did before the index (the same file);
// - BM_Open/indexed beside BM_Open/without_index: opening each file, its check included.
//
// After the benchmarks it prints both files' sizes and the index's share.
//
// build/release/bin/journal_store_bench [--benchmark_filter=...]

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "host/base/clock.h"
#include "host/store/journal_archive.h"
#include "host/store/store.h"
#include "host/testing/scratch_folder.h"

namespace {

// The benchmark measures real time, as the program does.
const host::SystemClock kClock;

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

const char* componentOf(std::uint64_t sequence) {
  return kComponents[sequence % std::size(kComponents)];
}

void appendEntries(host::JournalArchive& archive, std::uint64_t from, std::uint64_t count) {
  for (std::uint64_t sequence = from; sequence < from + count; ++sequence)
    archive.append(sequence, componentOf(sequence), entryText(sequence, componentOf(sequence)));
  archive.waitForIndex();
}

template <typename T>
T orExit(host::Result<T> result) {
  if (!result) {
    std::fprintf(stderr, "journal_store_bench: %s\n", result.error().message.c_str());
    std::exit(1);
  }
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The schema before the search index: the index's migration is step 4.
const int kWithoutIndex = 3;

// A million entries in two files: one of the schema before the search index, written directly,
// and a copy migrated to the current schema by opening it. Made once, for the benchmarks that read.
class Million {
 public:
  static Million& get() {
    static Million million;
    made() = true;
    return million;
  }
  // Whether a benchmark made the files.
  static bool& made() {
    static bool made = false;
    return made;
  }

  host::JournalArchive& archive(bool searchIndex) { return searchIndex ? *indexed_ : *scanning_; }
  double migrationSeconds() const { return migrationSeconds_; }
  double indexSeconds() const { return indexSeconds_; }
  const std::string& plainFile() const { return plainFile_; }
  const std::string& indexedFile() const { return indexedFile_; }

  // Lets go of the migrated file, so that a benchmark can open it as a new run would.
  void close() {
    indexed_.reset();
    scanning_.reset();
    store_.reset();
  }
  void reopen() {
    store_ = orExit(host::Store::open({indexedFile_}));
    indexed_ = orExit(host::JournalArchive::open(*store_));
    host::ArchiveLimits scanning;
    scanning.searchIndex = false;
    scanning_ = orExit(host::JournalArchive::open(*store_, scanning));
  }

 private:
  Million() : plainFile_(folder_.file("without-index.db")), indexedFile_(folder_.file("state.db")) {
    {
      auto plain = orExit(host::Store::openAtVersion({plainFile_}, kWithoutIndex));
      orExit(plain->transaction([](host::sql::Connection& db) -> host::Result<> {
        auto insert =
            db.prepare("INSERT INTO journal (sequence, component, entry) VALUES (?1, ?2, ?3)");
        if (!insert) return insert.error();
        for (std::uint64_t sequence = 1; sequence <= kEntries; ++sequence) {
          const std::string text = entryText(sequence, componentOf(sequence));
          insert->bind(1, static_cast<std::int64_t>(sequence))
              .bind(2, componentOf(sequence))
              .bind(3, text);
          if (auto ran = insert->run(); !ran) return ran;
        }
        return {};
      }));
    }
    std::filesystem::copy_file(plainFile_, indexedFile_);
    const auto started = kClock.steadyNow();
    store_ = orExit(host::Store::open({indexedFile_}));
    migrationSeconds_ = std::chrono::duration<double>(kClock.steadyNow() - started).count();
    // The program indexes the entries after its start, when its writer has nothing else to do.
    const auto opened = kClock.steadyNow();
    indexed_ = orExit(host::JournalArchive::open(*store_));
    indexed_->waitForIndex();
    indexSeconds_ = std::chrono::duration<double>(kClock.steadyNow() - opened).count();
    close();
    reopen();
  }

  host::testing::ScratchFolder folder_;
  std::string plainFile_;
  std::string indexedFile_;
  double migrationSeconds_ = 0;
  double indexSeconds_ = 0;
  std::unique_ptr<host::Store> store_;
  std::unique_ptr<host::JournalArchive> indexed_;
  std::unique_ptr<host::JournalArchive> scanning_;
};

// The migration that lists the million entries to be indexed, at open (made once: its one
// iteration is that run).
void BM_MigrateMillion(benchmark::State& state) {
  Million& million = Million::get();
  for (auto _ : state) state.SetIterationTime(million.migrationSeconds());
}

// Indexing them after the start, a chunk at a time (the same one run).
void BM_IndexMillionAfterStart(benchmark::State& state) {
  Million& million = Million::get();
  for (auto _ : state) state.SetIterationTime(million.indexSeconds());
}

// Entries appended, written and indexed, per second of the wall clock: the writer's group commits
// and its indexing. `keep`: the retention bound, 0 for none; with one the journal is full, and each
// write deletes as many entries (and their index terms) as it adds.
void BM_AppendAndWrite(benchmark::State& state) {
  host::testing::ScratchFolder folder;
  auto store = orExit(host::Store::open({folder.file("state.db")}));
  host::ArchiveLimits limits;
  if (state.range(1) > 0) limits.keepEntries = static_cast<std::uint64_t>(state.range(1));
  auto archive = orExit(host::JournalArchive::open(*store, limits));
  std::uint64_t next = 1;
  if (state.range(1) > 0) {
    appendEntries(*archive, next, limits.keepEntries);
    next += limits.keepEntries;
  }
  const auto batch = static_cast<std::uint64_t>(state.range(0));
  std::uint64_t written = 0;
  double seconds = 0;
  for (auto _ : state) {
    const auto started = kClock.steadyNow();
    appendEntries(*archive, next, batch);
    const std::chrono::duration<double> took = kClock.steadyNow() - started;
    state.SetIterationTime(took.count());
    seconds += took.count();
    next += batch;
    written += batch;
  }
  state.counters["entries_per_s"] = static_cast<double>(written) / seconds;
}

// Reads the page `query` asks for, over and over, through the index or reading every entry.
void BM_Page(benchmark::State& state, const host::JournalQuery& query, bool searchIndex) {
  host::JournalArchive& archive = Million::get().archive(searchIndex);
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

// Opening the million entries as the program does at start (its check of every page included),
// with the index or without it.
void BM_Open(benchmark::State& state, bool indexed) {
  Million& million = Million::get();
  million.close();
  for (auto _ : state) {
    auto store = orExit(indexed ? host::Store::open({million.indexedFile()})
                                : host::Store::openAtVersion({million.plainFile()}, kWithoutIndex));
    auto archive = host::JournalArchive::open(*store);
    benchmark::DoNotOptimize(archive);
  }
  million.reopen();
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

void registerBenchmarks() {
  benchmark::RegisterBenchmark("BM_MigrateMillion", BM_MigrateMillion)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_IndexMillionAfterStart", BM_IndexMillionAfterStart)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(1);
  benchmark::RegisterBenchmark("BM_AppendAndWrite", BM_AppendAndWrite)
      ->ArgNames({"batch", "keep"})
      ->Args({10'000, 0})
      ->Args({10'000, 20'000})
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);

  const struct {
    const char* name;
    host::JournalQuery query;
  } pages[] = {
      // The newest 1 MiB page of the history, the console's newest page of 200, and 100 entries
      // from the middle of it.
      {"newest", query(kEntries + 1)},
      {"newest_200", query(kEntries + 1, 200)},
      {"middle", query(kEntries / 2, 100)},
      // One component's newest page: through the component index.
      {"component", query(kEntries + 1, {}, "remoteConfig")},
  };
  for (const auto& page : pages) {
    benchmark::RegisterBenchmark((std::string("BM_Page/") + page.name).c_str(), BM_Page, page.query,
                                 true)
        ->Unit(benchmark::kMillisecond);
  }

  // Searches of the whole history, each through the index and reading every entry of its range as
  // before the index. A common text (one entry in 122) fills its 1 MiB page, or the console's 200,
  // from the newest end; a rare one is a single entry at the oldest end; an absent one has a
  // trigram no entry holds, an absent number only trigrams that many entries hold.
  const struct {
    const char* name;
    host::JournalQuery query;
  } searches[] = {
      {"common", query(kEntries + 1, {}, {}, "LEVEL_END_97")},
      {"common_200", query(kEntries + 1, 200, {}, "LEVEL_END_97")},
      {"rare", query(kEntries + 1, {}, {}, "\"sku-1\"")},
      {"absent", query(kEntries + 1, {}, {}, "no entry holds this")},
      {"absent_number", query(kEntries + 1, {}, {}, "sku-1000001")},
      {"component_and_text", query(kEntries + 1, 200, "bridge", "level_end_1")},
  };
  for (const auto& search : searches) {
    for (const bool searchIndex : {true, false}) {
      benchmark::RegisterBenchmark(
          (std::string("BM_Search/") + search.name + (searchIndex ? "/index" : "/scan")).c_str(),
          BM_Page, search.query, searchIndex)
          ->Unit(benchmark::kMillisecond);
    }
  }

  benchmark::RegisterBenchmark("BM_Open/without_index", BM_Open, false)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
  benchmark::RegisterBenchmark("BM_Open/indexed", BM_Open, true)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(5);
}

// The files' sizes, once the migrated one is closed (its log written back).
void printSizes() {
  if (!Million::made()) return;
  Million& million = Million::get();
  million.close();
  const double plain = static_cast<double>(std::filesystem::file_size(million.plainFile()));
  const double indexed = static_cast<double>(std::filesystem::file_size(million.indexedFile()));
  std::printf(
      "journal_store_bench: %llu entries: the file without the index %.1f MiB, with it %.1f MiB "
      "(%.2fx; the index %.1f MiB); the migration took %.1f s, indexing after the start %.1f s\n",
      static_cast<unsigned long long>(kEntries), plain / (1 << 20), indexed / (1 << 20),
      indexed / plain, (indexed - plain) / (1 << 20), million.migrationSeconds(),
      million.indexSeconds());
}

}  // namespace

int main(int argc, char** argv) {
  registerBenchmarks();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  printSizes();
  benchmark::Shutdown();
  return 0;
}
