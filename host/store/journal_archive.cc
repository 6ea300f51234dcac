#include "host/store/journal_archive.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace host {

namespace {

// The most entries of one batch: a kept change waits for at most one batch.
constexpr std::size_t kBatchEntries = 4096;
// The most trigrams of a search's text whose frequency is looked up, spread over the text: the
// cost of a long text's lookups stays bounded.
constexpr std::size_t kProbedTrigrams = 32;
// A trigram's frequency near the start of a page: how far the first this many entries that hold it
// reach.
constexpr int kProbeEntries = 64;
// The index is asked for the entries that hold all of the text's rarest trigrams, this many: a
// common trigram beside them costs more than it removes.
constexpr std::size_t kAskedTrigrams = 2;

constexpr auto kMaxInt64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::int64_t clamped(std::uint64_t sequence) {
  return static_cast<std::int64_t>(std::min(sequence, kMaxInt64));
}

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

// The characters of `text`, one per code point as the trigram tokenizer reads them, or nothing
// when it is not UTF-8 or holds a NUL (which ends the tokenizer's reading): the index is not asked
// for such a text.
std::optional<std::vector<std::string_view>> characters(std::string_view text) {
  std::vector<std::string_view> characters;
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 0;
    char32_t point = 0;
    if (lead == 0) return std::nullopt;
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if (lead >= 0xc2 && lead < 0xe0) {
      length = 2, point = lead & 0x1f;
    } else if (lead >= 0xe0 && lead < 0xf0) {
      length = 3, point = lead & 0x0f;
    } else if (lead >= 0xf0 && lead < 0xf5) {
      length = 4, point = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (text.size() - at < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xc0) != 0x80) return std::nullopt;
      point = (point << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and points beyond Unicode's last are not UTF-8.
    constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || (point >= 0xd800 && point < 0xe000) || point > 0x10ffff)
      return std::nullopt;
    characters.push_back(text.substr(at, length));
    at += length;
  }
  return characters;
}

// The distinct trigrams of `text` (ASCII letters in one case, as the index keeps them), at most
// kProbedTrigrams of them spread over the text; none for a text the index is not asked for.
std::vector<std::string> trigrams(std::string_view text) {
  const auto split = characters(text);
  if (!split || split->size() < 3) return {};
  std::vector<std::string> all;
  for (std::size_t i = 0; i + 3 <= split->size(); ++i) {
    const std::string_view first = (*split)[i];
    std::string trigram(first.data(), (*split)[i + 2].data() + (*split)[i + 2].size());
    for (char& c : trigram) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (std::find(all.begin(), all.end(), trigram) == all.end()) all.push_back(std::move(trigram));
  }
  if (all.size() <= kProbedTrigrams) return all;
  std::vector<std::string> spread;
  for (std::size_t i = 0; i < kProbedTrigrams; ++i)
    spread.push_back(std::move(all[i * all.size() / kProbedTrigrams]));
  return spread;
}

// A trigram as a term of an FTS5 query: a string, its quotes doubled.
std::string term(std::string_view trigram) {
  std::string quoted = "\"";
  for (char c : trigram) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Where a page's entries lie: strictly between `above` and `below`, read from `below` down or,
// ascending, from `above` up.
struct Range {
  std::uint64_t above;
  std::uint64_t below;
  bool ascending;
};

// What the index says of a search's text in a range.
struct IndexPlan {
  enum Kind { kReadAll, kNothing, kAsk } kind = kReadAll;
  std::string match;  // kAsk: the FTS5 query of the rarest trigrams
};

// Looks up how often each trigram of `text` occurs near the start of the range, and keeps the
// rarest: kNothing when one of them occurs nowhere in the range, kReadAll when the text has none.
Result<IndexPlan> planSearch(sql::Connection& db, std::string_view text, const Range& range) {
  const std::vector<std::string> probed = trigrams(text);
  if (probed.empty()) return IndexPlan{};
  auto probe = db.prepare(
      std::string("SELECT count(*), coalesce(min(rowid), 0), coalesce(max(rowid), 0) FROM ("
                  "SELECT rowid FROM journal_text WHERE journal_text MATCH ?1 AND rowid > ?2 "
                  "AND rowid < ?3 ORDER BY rowid ") +
      (range.ascending ? "ASC" : "DESC") + " LIMIT " + std::to_string(kProbeEntries) + ")");
  if (!probe) return probe.error();
  struct Frequency {
    const std::string* trigram;
    std::int64_t found;  // of kProbeEntries
    std::int64_t reach;  // how far the last found lies from the range's start
  };
  std::vector<Frequency> frequencies;
  for (const std::string& trigram : probed) {
    probe->bind(1, term(trigram)).bind(2, clamped(range.above)).bind(3, clamped(range.below));
    auto row = probe->step();
    if (!row) return row.error();
    const std::int64_t found = probe->integer(0);
    const std::int64_t reach = range.ascending ? probe->integer(2) - clamped(range.above)
                                               : clamped(range.below) - probe->integer(1);
    probe->reset();
    if (found == 0) return IndexPlan{IndexPlan::kNothing, {}};
    frequencies.push_back({&trigram, found, reach});
  }
  // Rarer: fewer found, or as many found farther away.
  std::sort(frequencies.begin(), frequencies.end(), [](const Frequency& a, const Frequency& b) {
    return a.found != b.found ? a.found < b.found : a.reach > b.reach;
  });
  IndexPlan plan{IndexPlan::kAsk, {}};
  for (std::size_t i = 0; i < std::min(kAskedTrigrams, frequencies.size()); ++i) {
    if (i > 0) plan.match += ' ';
    plan.match += term(*frequencies[i].trigram);
  }
  return plan;
}

// A statement that reads, in the range's order, the entries of `range` that match `query`, or
// nothing when the index shows that none does. Values are bound as ?1 to ?5.
Result<std::optional<sql::Statement>> selectEntries(sql::Connection& db, const JournalQuery& query,
                                                    const Range& range, bool searchIndex) {
  IndexPlan plan;
  if (query.text && searchIndex) {
    auto planned = planSearch(db, *query.text, range);
    if (!planned) return planned.error();
    if (planned->kind == IndexPlan::kNothing) return std::optional<sql::Statement>();
    plan = std::move(*planned);
  }
  const std::string order = range.ascending ? " ASC" : " DESC";
  std::string sql;
  if (plan.kind == IndexPlan::kAsk) {
    // The index's candidates, in the order the index gives them, each checked against its text.
    sql =
        "SELECT j.entry FROM journal_text CROSS JOIN journal AS j ON j.sequence = "
        "journal_text.rowid WHERE journal_text MATCH ?5 AND journal_text.rowid > ?1 AND "
        "journal_text.rowid < ?2";
    if (query.component) sql += " AND j.component = ?3";
    sql += " AND j.entry LIKE ?4 ESCAPE '\\' ORDER BY journal_text.rowid" + order;
  } else {
    sql = "SELECT entry FROM journal WHERE sequence > ?1 AND sequence < ?2";
    if (query.component) sql += " AND component = ?3";
    if (query.text) sql += " AND entry LIKE ?4 ESCAPE '\\'";
    sql += " ORDER BY sequence" + order;
  }
  auto select = db.prepare(sql);
  if (!select) return select.error();
  select->bind(1, clamped(range.above)).bind(2, clamped(range.below));
  if (query.component) select->bind(3, std::string_view(*query.component));
  if (query.text) select->bind(4, containsPattern(*query.text));
  if (plan.kind == IndexPlan::kAsk) select->bind(5, std::string_view(plan.match));
  return std::optional<sql::Statement>(std::move(*select));
}

// Deletes the entries up to `sequence`, and their trigrams from the index. The index forgets an
// entry by reading its text again; when more entries go than stay, it is emptied and given the
// ones that stay instead.
Result<> deleteUpTo(sql::Connection& db, std::uint64_t sequence) {
  auto oldest = db.queryInteger("SELECT coalesce(min(sequence), 0) FROM journal");
  if (!oldest) return oldest.error();
  auto newest = db.queryInteger("SELECT coalesce(max(sequence), 0) FROM journal");
  if (!newest) return newest.error();
  const std::int64_t last = clamped(sequence);
  if (*oldest == 0 || *oldest > last) return {};
  // Sequences follow on, gaps aside: the counts are estimates, which is all the choice needs.
  const bool refill = last - *oldest + 1 > *newest - last;
  if (refill) {
    if (auto emptied = db.execute("INSERT INTO journal_text (journal_text) VALUES ('delete-all')");
        !emptied)
      return emptied;
  } else {
    auto forget = db.prepare(
        "INSERT INTO journal_text (journal_text, rowid, entry) "
        "SELECT 'delete', sequence, entry FROM journal WHERE sequence <= ?1");
    if (!forget) return forget.error();
    if (auto ran = forget->bind(1, last).run(); !ran) return ran;
  }
  auto erase = db.prepare("DELETE FROM journal WHERE sequence <= ?1");
  if (!erase) return erase.error();
  if (auto ran = erase->bind(1, last).run(); !ran) return ran;
  if (!refill) return {};
  return db.execute("INSERT INTO journal_text (rowid, entry) SELECT sequence, entry FROM journal");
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
  // An entry of a sequence already written replaces it: the index forgets the old text first.
  // No statement here may need a statement journal (an INSERT OR REPLACE, an INSERT ... SELECT):
  // FTS5 writes what it holds in memory to disk at each such statement, a segment per entry.
  auto existing = db.prepare("SELECT entry FROM journal WHERE sequence = ?1");
  if (!existing) return existing.error();
  auto forget =
      db.prepare("INSERT INTO journal_text (journal_text, rowid, entry) VALUES ('delete', ?1, ?2)");
  if (!forget) return forget.error();
  auto insert = db.prepare("INSERT INTO journal (sequence, component, entry) VALUES (?1, ?2, ?3)");
  if (!insert) return insert.error();
  auto replace = db.prepare("UPDATE journal SET component = ?2, entry = ?3 WHERE sequence = ?1");
  if (!replace) return replace.error();
  auto index = db.prepare("INSERT INTO journal_text (rowid, entry) VALUES (?1, ?2)");
  if (!index) return index.error();
  std::uint64_t newest = 0;
  for (const Pending& entry : batch) {
    const auto sequence = static_cast<std::int64_t>(entry.sequence);
    auto found = existing->bind(1, sequence).step();
    if (!found) return found.error();
    sql::Statement& write = *found ? *replace : *insert;
    if (*found) {
      const std::string old = existing->text(0);
      if (auto ran = forget->bind(1, sequence).bind(2, std::string_view(old)).run(); !ran)
        return ran;
    }
    existing->reset();
    write.bind(1, sequence)
        .bind(2, std::string_view(entry.component))
        .bind(3, std::string_view(entry.json));
    if (auto ran = write.run(); !ran) return ran;
    if (auto ran = index->bind(1, sequence).bind(2, std::string_view(entry.json)).run(); !ran)
      return ran;
    newest = std::max(newest, entry.sequence);
  }
  if (newest <= limits_.keepEntries) return {};
  return deleteUpTo(db, newest - limits_.keepEntries);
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

  auto read = store_.reading([&](sql::Connection& db) -> Result<> {
    auto select = selectEntries(db, query, {above, below, ascending}, limits_.searchIndex);
    if (!select) return select.error();
    if (*select) {
      sql::Statement& entries = **select;
      std::size_t bytes = 0;
      for (;;) {
        auto row = entries.step();
        if (!row) return row.error();
        if (!*row) break;
        std::string entry = entries.text(0);
        const bool fits =
            page.entries.size() < limit &&
            (page.entries.empty() || bytes + entry.size() <= JournalQuery::kPageBytes);
        if (!fits) {
          page.more = true;
          break;
        }
        bytes += entry.size();
        page.entries.push_back(std::move(entry));
      }
      entries.reset();
    }
    if (thisRun && !page.more) {
      // Earlier runs lie beyond this run's page: `before` reaches them.
      auto older = selectEntries(db, query, {0, runStart_ + 1, false}, limits_.searchIndex);
      if (!older) return older.error();
      if (*older) {
        auto row = (*older)->step();
        if (!row) return row.error();
        page.more = *row;
        (*older)->reset();
      }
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
  return store_.transaction([last](sql::Connection& db) { return deleteUpTo(db, last); });
}

}  // namespace host
