// The journal on disk: every entry of every run, with its sequence number and time, in the store's
// journal table, up to a number of entries (older ones are deleted). Entries reach it through a
// queue that the store's writer empties, all that waits at once (group commit), so that no call
// waits for the disk; a reader pages through the whole history and searches it.
//
// A text search asks the search index (the journal_text table, trigrams of each entry's text) for
// the entries that hold the text's rarest trigrams, then checks each one's text with the same LIKE
// test a search without the index runs on every entry: the two find the same entries. A text of
// fewer than three characters has no trigram: it reads every entry in the page's range, as does a
// text the index cannot be asked for (not UTF-8, a NUL).
//
// Indexing an entry costs several times writing it, so that a burst of calls is not held to the
// index's pace: the index holds every entry up to a sequence (journal_indexed), and none after it;
// the writer indexes the next entries, a chunk per transaction, whenever nothing waits to be
// written. A search reads the entries after that sequence one by one, besides the index's
// candidates. They are bounded: once there are maxUnindexed of them, each batch also indexes as
// many of them as it writes, and a chunk more.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "host/device/journal.h"
#include "host/store/store.h"

namespace host {

struct ArchiveLimits {
  static constexpr std::uint64_t kDefaultEntries = 1'000'000;
  // The queue's bound: an append waits while the writer is this far behind.
  static constexpr std::size_t kQueueBytes = 4 * 1024 * 1024;

  std::uint64_t keepEntries = kDefaultEntries;  // at least 1
  // false: a search reads every entry in its range instead of asking the search index first (how
  // the benchmark and the tests compare the two; the index is kept either way).
  bool searchIndex = true;
  // The most entries not yet indexed, which a search reads one by one: a quarter of the default
  // bound, about a quarter of a second of reading at most.
  std::uint64_t maxUnindexed = 250'000;
};

// Thread-safe.
class JournalArchive final : public JournalHistory {
 public:
  // The largest sequence kept: the largest whole number a JavaScript number holds exactly.
  static constexpr std::uint64_t kMaxSequence = (std::uint64_t{1} << 53) - 1;

  // `store` outlives the archive. Fails when the journal table cannot be read,
  // and, naming the file as damaged, when it holds a sequence outside 1 to kMaxSequence.
  static Result<std::unique_ptr<JournalArchive>> open(Store& store, ArchiveLimits limits = {});
  // Writes what is queued.
  ~JournalArchive() override;
  JournalArchive(const JournalArchive&) = delete;
  JournalArchive& operator=(const JournalArchive&) = delete;

  // The sequence of the newest entry that earlier runs left (0: none). This run's entries follow
  // it: its first entry has the next one.
  std::uint64_t lastOfEarlierRuns() const override { return runStart_; }

  // Queues an entry (its JSON text, as the journal sends it) for the writer. Any thread; waits
  // while the queue is full. Entries may come out of order; each sequence comes once.
  void append(std::uint64_t sequence, std::string component, std::string json) override
      EXCLUDES(mutex_);
  // Waits until every entry appended before the call is written (or reported as lost). Not on the
  // store's writer thread.
  void flush() const EXCLUDES(mutex_);

  // Waits until every entry appended before the call is written, and every entry written is
  // indexed (the benchmarks, a file made for them, the tests). Not on the store's writer thread.
  void waitForIndex() EXCLUDES(mutex_);

  // A page of the history, as Journal::page reads one, once every entry appended before the call
  // is written. Without `since` or `before` it holds this run's entries alone; `more` also
  // counts matching entries of earlier runs, which `before` reaches. `dropped` counts this run's
  // entries deleted for the bound; `last` is the newest sequence appended.
  Result<JournalPage> page(const JournalQuery& query) const override EXCLUDES(mutex_);
  // Deletes every entry appended before the call, of this run and earlier ones.
  Result<> clear() override EXCLUDES(mutex_);

 private:
  struct Pending {
    std::uint64_t sequence;
    std::string component;
    std::string json;
  };

  JournalArchive(Store& store, ArchiveLimits limits, std::uint64_t runStart,
                 std::uint64_t indexedThrough);
  // Queues a batch's writing with the store's writer. Not under mutex_.
  void schedule() EXCLUDES(mutex_);
  // What a batch did, from its writing to its report.
  struct Batch {
    std::size_t entries = 0;
    std::uint64_t newest = 0;  // the newest sequence written
    std::int64_t through = 0;  // every entry up to it is indexed, after the batch
  };
  // On the writer's thread: writes the next batch of what it took from the queue (taking all that
  // waits when it has none left), and says what it did in `written`.
  Result<> writeNext(sql::Connection& db, Batch& written) EXCLUDES(mutex_);
  // On the writer's thread, once the batch is committed (or failed).
  void written(const Batch& batch, const Result<>& result) EXCLUDES(mutex_);
  // Queues the indexing of a chunk of the entries not yet indexed, unless one is queued, none is
  // left, entries wait to be written or the archive is going. Any thread.
  void scheduleIndexing() EXCLUDES(mutex_);
  // On the writer's thread, once the chunk is committed (or failed).
  void indexed(std::int64_t through, const Result<>& result) EXCLUDES(mutex_);

  Store& store_;
  const ArchiveLimits limits_;
  const std::uint64_t runStart_;
  // A leaf lock: nothing is written to the store, and nothing is queued with its writer, while it
  // is held.
  mutable Mutex mutex_;
  CondVar room_;             // for append(): the queue has room
  mutable CondVar written_;  // for flush(): a batch was written
  std::vector<Pending> queue_ GUARDED_BY(mutex_);
  std::size_t queueBytes_ GUARDED_BY(mutex_) = 0;
  std::uint64_t appended_ GUARDED_BY(mutex_) = 0;  // entries appended so far
  std::uint64_t done_ GUARDED_BY(mutex_) = 0;      // of them, written or lost
  std::uint64_t last_ GUARDED_BY(mutex_) = 0;      // the newest sequence appended
  // A batch's writing is queued with the store's writer: the queue is emptied without another.
  bool scheduled_ GUARDED_BY(mutex_) = false;
  // The store writer's ticket of the newest batch queued: the archive goes once it has ended.
  StoreWriter::Ticket lastBatch_ GUARDED_BY(mutex_) = 0;
  // The newest sequence written, and up to where the index reaches, as the writer's reports say:
  // entries after it wait to be indexed.
  std::uint64_t newestWritten_ GUARDED_BY(mutex_) = 0;
  std::uint64_t indexedThrough_ GUARDED_BY(mutex_) = 0;
  // A chunk's indexing is queued with the store's writer, or being queued (posting_): the
  // archive goes once it has ended, and queues no more once it is going (closing_).
  bool indexing_ GUARDED_BY(mutex_) = false;
  bool posting_ GUARDED_BY(mutex_) = false;
  bool closing_ GUARDED_BY(mutex_) = false;
  CondVar indexingDone_;  // for the destructor: posting_ is false
  // The writer's thread alone: the entries it took from the queue, written up to takenNext_.
  std::vector<Pending> taken_;
  std::size_t takenNext_ = 0;
};

}  // namespace host
