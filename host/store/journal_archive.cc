#include "host/store/journal_archive.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

namespace host {

namespace {

// The most entries of one batch: a kept change waits for at most one batch.
constexpr std::size_t kBatchEntries = 4096;

// `text` as a LIKE pattern that matches it anywhere, with LIKE's own characters escaped. SQLite's
// LIKE ignores the case of ASCII letters, as the journal's search does.
std::string containsPattern(std::string_view text) {
  std::string pattern = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return pattern;
}

// The query's conditions as SQL: constant fragments whose values are bound as ?1 to ?4.
std::string conditions(const JournalQuery& query) {
  std::string sql = " WHERE sequence > ?1 AND sequence < ?2";
  if (query.component) sql += " AND component = ?3";
  if (query.text) sql += " AND entry LIKE ?4 ESCAPE '\\'";
  return sql;
}

void bindConditions(sql::Statement& statement, const JournalQuery& query, std::uint64_t above,
                    std::uint64_t below) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  statement.bind(1, static_cast<std::int64_t>(std::min(above, kMax)));
  statement.bind(2, static_cast<std::int64_t>(std::min(below, kMax)));
  if (query.component) statement.bind(3, std::string_view(*query.component));
  if (query.text) statement.bind(4, containsPattern(*query.text));
}

}  // namespace

Result<std::unique_ptr<JournalArchive>> JournalArchive::open(Store& store, ArchiveLimits limits) {
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
  auto read = store.reading([&](sql::Connection& db) -> Result<> {
    auto min = db.queryInteger("SELECT coalesce(min(sequence), 1) FROM journal");
    if (!min) return min.error();
    auto max = db.queryInteger("SELECT coalesce(max(sequence), 0) FROM journal");
    if (!max) return max.error();
    oldest = *min;
    newest = *max;
    return {};
  });
  if (!read)
    return fail("cannot read the journal of " + store.file() + ": " + read.error().message);
  // This program never writes another: one there would wrap the sequences that follow it, or
  // reach a page as a number that is not exact.
  if (oldest < 1 || static_cast<std::uint64_t>(newest) > kMaxSequence) {
    return fail(store.file() + " is damaged: its journal holds the sequence " +
                std::to_string(oldest < 1 ? oldest : newest) + ", outside 1 to " +
                std::to_string(kMaxSequence));
  }
  limits.keepEntries = std::max<std::uint64_t>(limits.keepEntries, 1);
  return std::unique_ptr<JournalArchive>(
      new JournalArchive(store, limits, static_cast<std::uint64_t>(newest)));
}

JournalArchive::JournalArchive(Store& store, ArchiveLimits limits, std::uint64_t runStart)
    : store_(store), limits_(limits), runStart_(runStart) {}

JournalArchive::~JournalArchive() {
  flush();
  StoreWriter::Ticket last = 0;
  {
    MutexLock lock(mutex_);
    last = lastBatch_;
  }
  store_.writer().waitFor(last);  // the last batch's report has run: nothing reaches `this` now
}

void JournalArchive::append(std::uint64_t sequence, std::string component, std::string json) {
  const std::size_t bytes = json.size() + component.size();
  bool schedule = false;
  {
    MutexLock lock(mutex_);
    // At least one entry is always let in, however large, so that nothing waits for ever.
    while (!queue_.empty() && queueBytes_ + bytes > limits_.kQueueBytes) room_.wait(lock);
    queue_.push_back({sequence, std::move(component), std::move(json)});
    queueBytes_ += bytes;
    ++appended_;
    last_ = std::max(last_, sequence);
    schedule = !std::exchange(scheduled_, true);
  }
  if (schedule) this->schedule();
}

void JournalArchive::schedule() {
  // How many entries the batch wrote, from its writing to its report.
  auto count = std::make_shared<std::size_t>(0);
  const StoreWriter::Ticket ticket =
      store_.writer().post([this, count](sql::Connection& db) { return writeNext(db, *count); },
                           [this, count](const Result<>& result) { written(*count, result); });
  MutexLock lock(mutex_);
  lastBatch_ = std::max(lastBatch_, ticket);
}

void JournalArchive::flush() const {
  MutexLock lock(mutex_);
  const std::uint64_t target = appended_;
  while (done_ < target) written_.wait(lock);
}

Result<> JournalArchive::writeNext(sql::Connection& db, std::size_t& count) {
  if (takenNext_ == taken_.size()) {
    // Everything that waits is taken at once, so that appending goes on while it is written.
    taken_.clear();
    takenNext_ = 0;
    {
      MutexLock lock(mutex_);
      taken_.swap(queue_);
      queueBytes_ = 0;
    }
    room_.notifyAll();
  }
  // At most kBatchEntries at once: a kept change queued meanwhile is written before the rest.
  const std::size_t from = takenNext_;
  takenNext_ = std::min(taken_.size(), from + kBatchEntries);
  count = takenNext_ - from;
  const std::span<const Pending> batch(taken_.data() + from, count);
  auto insert =
      db.prepare("INSERT OR REPLACE INTO journal (sequence, component, entry) VALUES (?1, ?2, ?3)");
  if (!insert) return insert.error();
  std::uint64_t newest = 0;
  for (const Pending& entry : batch) {
    insert->bind(1, static_cast<std::int64_t>(entry.sequence))
        .bind(2, std::string_view(entry.component))
        .bind(3, std::string_view(entry.json));
    if (auto ran = insert->run(); !ran) return ran;
    newest = std::max(newest, entry.sequence);
  }
  if (newest <= limits_.keepEntries) return {};
  auto trim = db.prepare("DELETE FROM journal WHERE sequence <= ?1");
  if (!trim) return trim.error();
  return trim->bind(1, static_cast<std::int64_t>(newest - limits_.keepEntries)).run();
}

void JournalArchive::written(std::size_t count, const Result<>& result) {
  bool more = false;
  {
    MutexLock lock(mutex_);
    if (!result && count == 0) {
      // The batch never ran (the writer could not begin its transaction): what was taken and what
      // waits is lost with it, as a failed batch's entries are, so that no flush waits for it.
      count = taken_.size() - takenNext_ + queue_.size();
      taken_.clear();
      takenNext_ = 0;
      queue_.clear();
      queueBytes_ = 0;
    }
    if (takenNext_ == taken_.size()) {  // what was written goes now, not with the next batch
      taken_.clear();
      takenNext_ = 0;
    }
    done_ += count;
    more = !taken_.empty() || !queue_.empty();
    scheduled_ = more;
  }
  if (!result) {
    // The entries stay in the journal's memory; only the history on disk misses them.
    std::fprintf(stderr, "app: %zu journal entries could not be written to %s: %s\n", count,
                 store_.file().c_str(), result.error().message.c_str());
  }
  room_.notifyAll();
  written_.notifyAll();
  if (more) schedule();  // behind what was queued with the writer meanwhile
}

Result<JournalPage> JournalArchive::page(const JournalQuery& query) const {
  flush();
  JournalPage page;
  {
    MutexLock lock(mutex_);
    page.last = std::max(runStart_, last_);
  }
  const bool thisRun = !query.since && !query.before;
  // Entries strictly between `above` and `below`, oldest first with `since`, else newest first.
  const bool ascending = query.since.has_value();
  const std::uint64_t above = query.since ? *query.since : thisRun ? runStart_ : 0;
  const std::uint64_t below = query.before.value_or(std::numeric_limits<std::uint64_t>::max());
  const std::size_t limit = query.limit.value_or(std::numeric_limits<std::size_t>::max());
  const std::string where = conditions(query);

  auto read = store_.reading([&](sql::Connection& db) -> Result<> {
    auto select = db.prepare("SELECT entry FROM journal" + where + " ORDER BY sequence " +
                             (ascending ? "ASC" : "DESC"));
    if (!select) return select.error();
    bindConditions(*select, query, above, below);
    std::size_t bytes = 0;
    for (;;) {
      auto row = select->step();
      if (!row) return row.error();
      if (!*row) break;
      std::string entry = select->text(0);
      const bool fits = page.entries.size() < limit &&
                        (page.entries.empty() || bytes + entry.size() <= JournalQuery::kPageBytes);
      if (!fits) {
        page.more = true;
        break;
      }
      bytes += entry.size();
      page.entries.push_back(std::move(entry));
    }
    select->reset();
    if (thisRun && !page.more) {
      // Earlier runs lie beyond this run's page: `before` reaches them.
      auto older = db.prepare("SELECT 1 FROM journal" + where + " LIMIT 1");
      if (!older) return older.error();
      bindConditions(*older, query, 0, runStart_ + 1);
      auto row = older->step();
      if (!row) return row.error();
      page.more = *row;
      older->reset();
    }
    auto oldest = db.queryInteger("SELECT coalesce(min(sequence), 0) FROM journal");
    if (!oldest) return oldest.error();
    const auto oldestKept = static_cast<std::uint64_t>(*oldest);
    if (oldestKept > runStart_ + 1) page.dropped = oldestKept - (runStart_ + 1);
    return {};
  });
  if (!read)
    return fail("cannot read the journal of " + store_.file() + ": " + read.error().message);
  if (!ascending) std::reverse(page.entries.begin(), page.entries.end());
  return page;
}

Result<> JournalArchive::clear() {
  flush();
  std::uint64_t last = 0;
  {
    MutexLock lock(mutex_);
    last = std::max(runStart_, last_);
  }
  return store_.transaction([last](sql::Connection& db) -> Result<> {
    auto erase = db.prepare("DELETE FROM journal WHERE sequence <= ?1");
    if (!erase) return erase.error();
    return erase->bind(1, static_cast<std::int64_t>(last)).run();
  });
}

}  // namespace host
