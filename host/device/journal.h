// The journal: every operation that the shell or a plugin performs on a platform component, in
// the order performed, from program start. In memory it keeps the newest entries up to a bound (by
// count and by the size of their JSON text) and counts the older ones it no longer holds; readers
// page through what it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/clock.h"
#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "platform/js_value.h"

namespace host {

struct JournalEntry {
  std::string component;
  std::string op;
  platform::JsObject args;  // in the order of the operation's arguments; absent values are null
  // 1 for the first entry appended, then one more for each; clear() does not reset it. Lets a
  // live view merge what it read with what it is sent.
  std::uint64_t sequence = 0;
  std::string time;  // when it was appended, as formatRfc3339 writes it

  // {"component", "op", "args", "sequence", "time"}: the entry as it is sent anywhere.
  platform::JsObject toJs() const;
};

// An entry's JSON text (as a page holds it) as a JS object.
platform::JsObject decodeJournalEntry(std::string_view json);

// How much of the journal stays in memory: the newest entries within both bounds (always at
// least the newest one).
struct JournalLimits {
  static constexpr std::size_t kDefaultEntries = 100'000;
  static constexpr std::size_t kDefaultBytes = 32 * 1024 * 1024;

  std::size_t maxEntries = kDefaultEntries;
  std::size_t maxBytes = kDefaultBytes;  // of the entries' JSON text
};

// Which entries a page holds. Without `since`, the page is the newest matching entries before
// `before` (default: all), returned oldest first; with it, the oldest matching entries after it.
struct JournalQuery {
  // A page stops before its entries' JSON text would exceed this, but holds at least one entry.
  static constexpr std::size_t kPageBytes = 1024 * 1024;

  std::optional<std::string> component;  // only that component's entries
  std::optional<std::string> text;       // only entries whose JSON text holds it, any letter case
  std::optional<std::uint64_t> since;    // entries with a larger sequence
  std::optional<std::uint64_t> before;   // entries with a smaller sequence
  std::optional<std::size_t> limit;      // at most this many; none: as many as the bytes allow
};

struct JournalPage {
  std::vector<std::string> entries;  // the entries' JSON texts, oldest first
  // Matching entries are held beyond the page in its direction (newer with `since`, else older).
  bool more = false;
  // Entries of this run no longer held (dropped for the bound, or cleared).
  std::uint64_t dropped = 0;
  // The sequence of the newest entry appended so far; 0 before the first.
  std::uint64_t last = 0;
};

// Where the journal keeps its whole history beside the newest entries in memory: the store's
// journal table. Thread-safe.
class JournalHistory {
 public:
  virtual ~JournalHistory() = default;

  // The sequence of the newest entry that earlier runs left (0: none); this run follows it.
  virtual std::uint64_t lastOfEarlierRuns() const = 0;
  // Takes an entry as it is sent anywhere. Any thread; may wait while the history is behind.
  virtual void append(std::uint64_t sequence, std::string component, std::string json) = 0;
  // A page of the whole history, every entry appended before the call included.
  virtual Result<JournalPage> page(const JournalQuery& query) const = 0;
  // Forgets every entry appended before the call.
  virtual Result<> clear() = 0;
};

// Thread-safe. Watchers run on the appending thread, after the entry is stored, outside the lock.
class Journal {
 public:
  // `entry` with its JSON text, as it is sent anywhere.
  using Watcher = std::function<void(const JournalEntry& entry, const std::string& json)>;

  // Each entry is stamped with `clock`'s time. With a history, sequences follow on from earlier
  // runs and each entry is also kept there. `clock` and `history` outlive the journal.
  explicit Journal(const Clock& clock, JournalLimits limits = {},
                   JournalHistory* history = nullptr);

  void append(std::string component, std::string op, platform::JsObject args = {}) EXCLUDES(mutex_);
  // Every entry held, or those of one component, oldest first.
  std::vector<JournalEntry> read(const std::optional<std::string>& component = std::nullopt) const
      EXCLUDES(mutex_);
  // A page of the entries held in memory (this run's newest).
  JournalPage page(const JournalQuery& query) const EXCLUDES(mutex_);
  // A page of the whole history where there is one (earlier runs included: see
  // JournalArchive::page), else of memory.
  Result<JournalPage> pageOfHistory(const JournalQuery& query) const EXCLUDES(mutex_);
  // Forgets the entries held, and the history's.
  Result<> clear() EXCLUDES(mutex_);
  // Calls `watcher` for every entry appended from now on (the dev console's live view).
  void watch(Watcher watcher) EXCLUDES(mutex_);

  // The entries' lock, for lock-order annotations alone: a caller that reads a page under a lock
  // of its own declares that lock ACQUIRED_BEFORE this one.
  Mutex& entriesLock() RETURN_CAPABILITY(mutex_) { return mutex_; }

 private:
  struct Held {
    std::uint64_t sequence;
    std::string component;
    std::string json;
  };

  static bool matches(const Held& held, const JournalQuery& query);

  const Clock& clock_;
  const JournalLimits limits_;
  JournalHistory* const history_;
  const std::uint64_t start_;  // the sequence before this run's first
  // A leaf lock: watchers run after it is let go.
  mutable Mutex mutex_;
  std::deque<Held> held_ GUARDED_BY(mutex_);  // consecutive sequences, oldest first
  std::size_t heldBytes_ GUARDED_BY(mutex_) = 0;
  // Copied on watch(), so that an append takes the list without copying it.
  std::shared_ptr<const std::vector<Watcher>> watchers_ GUARDED_BY(mutex_);
  std::uint64_t appended_ GUARDED_BY(mutex_) = 0;
};

}  // namespace host
