// Fills the journal of a state file with entries as the host journals analytics logEvent calls
// (`{"name": "bench_<i>", "parameters": {"index": <i>}}`, i from 0), one millisecond apart and
// ending now, after any the file holds: how the console's benchmark makes a long history on disk
// without sending each call through the program. The file is the program's own (made, or migrated,
// as the program would), so the program opens it as an earlier run's.
//
//   build/release/bin/journal_fill STATE_FILE [COUNT]     COUNT: default 1,000,000
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "host/base/clock.h"
#include "host/base/time_text.h"
#include "host/store/journal_archive.h"
#include "host/store/store.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: journal_fill STATE_FILE [COUNT]\n");
    return 2;
  }
  std::uint64_t count = 1'000'000;
  if (argc == 3) {
    char* end = nullptr;
    count = std::strtoull(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || count == 0 ||
        count > host::ArchiveLimits::kDefaultEntries) {
      std::fprintf(stderr, "journal_fill: COUNT must be a number from 1 to %llu\n",
                   static_cast<unsigned long long>(host::ArchiveLimits::kDefaultEntries));
      return 2;
    }
  }
  auto store = host::Store::open({argv[1]});
  if (!store) {
    std::fprintf(stderr, "journal_fill: %s\n", store.error().message.c_str());
    return 1;
  }
  auto archive = host::JournalArchive::open(**store);
  if (!archive) {
    std::fprintf(stderr, "journal_fill: %s\n", archive.error().message.c_str());
    return 1;
  }
  const std::uint64_t first = (*archive)->lastOfEarlierRuns() + 1;
  const host::Instant now = host::SystemClock().now();
  for (std::uint64_t index = 0; index < count; ++index) {
    const std::uint64_t sequence = first + index;
    const std::string time =
        host::formatRfc3339(now - std::chrono::milliseconds(count - 1 - index));
    (*archive)->append(sequence, "analytics",
                       R"({"component":"analytics","op":"logEvent","args":{"name":"bench_)" +
                           std::to_string(index) + R"(","parameters":{"index":)" +
                           std::to_string(index) + R"(}},"sequence":)" + std::to_string(sequence) +
                           R"(,"time":")" + time + R"("})");
  }
  (*archive)->waitForIndex();  // the file as an idle program leaves it
  std::printf("%llu entries, sequences %llu to %llu\n", static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(first),
              static_cast<unsigned long long>(first + count - 1));
  return 0;
}
