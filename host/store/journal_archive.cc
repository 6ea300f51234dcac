#include "host/store/journal_archive.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

namespace host {

namespace {

// The most entries of one batch: a kept change waits for at most one batch.
constexpr std::size_t kBatchEntries = 4096;
// The most entries indexed in one transaction when the writer has nothing else to write: a kept
// change that comes meanwhile waits for about as long as for a batch.
constexpr int kIndexChunk = 2048;
// From how many entries not yet indexed an archive says at its start that it indexes them (about a
// second's work; an earlier run that ended after a burst of calls, a file of an older schema).
constexpr std::int64_t kSayUnindexed = 50'000;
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

// Every entry up to this sequence is in the search index; none after it is.
Result<std::int64_t> indexedThrough(sql::Connection& db) {
  return db.queryInteger("SELECT through FROM journal_indexed");
}

Result<> setIndexedThrough(sql::Connection& db, std::int64_t through) {
  auto set = db.prepare("UPDATE journal_indexed SET through = ?1");
  if (!set) return set.error();
  return set->bind(1, through).run();
}

// Indexes the next `count` entries after those indexed, at most; says up to which sequence every
// entry is indexed now.
Result<std::int64_t> indexNextEntries(sql::Connection& db, std::int64_t count) {
  auto through = indexedThrough(db);
  if (!through) return through.error();
  auto next = db.prepare(
      "SELECT coalesce(max(sequence), 0) FROM (SELECT sequence FROM journal WHERE sequence > ?1 "
      "ORDER BY sequence LIMIT ?2)");
  if (!next) return next.error();
  auto row = next->bind(1, *through).bind(2, count).step();
  if (!row) return row.error();
  const std::int64_t upTo = next->integer(0);
  next->reset();
  if (upTo <= *through) return *through;
  auto index = db.prepare(
      "INSERT INTO journal_text (rowid, entry) SELECT sequence, entry FROM journal WHERE sequence "
      "> ?1 AND sequence <= ?2");
  if (!index) return index.error();
  if (auto ran = index->bind(1, *through).bind(2, upTo).run(); !ran) return ran.error();
  if (auto set = setIndexedThrough(db, upTo); !set) return set.error();
  return upTo;
}

// Indexes the next chunk of entries; `through` is set to where the index reaches.
Result<> indexNextChunk(sql::Connection& db, std::int64_t& through) {
  auto indexed = indexNextEntries(db, kIndexChunk);
  if (!indexed) return indexed.error();
  through = *indexed;
  return {};
}

// The entries of a page's range that match its query, in the range's order: read by one
// statement, or merged from two (the index's candidates, and the entries not yet indexed).
class Entries {
 public:
  Entries() = default;
  Entries(std::optional<sql::Statement> first, std::optional<sql::Statement> second, bool ascending)
      : ascending_(ascending) {
    if (first) arms_[0].statement = std::move(first);
    if (second) arms_[1].statement = std::move(second);
  }

  // The next entry's text, or nothing after the last.
  Result<std::optional<std::string>> next() {
    Arm* chosen = nullptr;
    for (Arm& arm : arms_) {
      if (!arm.statement) continue;
      if (arm.due) {
        auto row = arm.statement->step();
        if (!row) return row.error();
        arm.due = false;
        if (!*row) {
          arm.statement->reset();
          arm.statement.reset();
          continue;
        }
        arm.sequence = arm.statement->integer(0);
      }
      const bool first = chosen == nullptr || (ascending_ ? arm.sequence < chosen->sequence
                                                          : arm.sequence > chosen->sequence);
      if (first) chosen = &arm;
    }
    if (chosen == nullptr) return std::optional<std::string>();
    chosen->due = true;
    return std::optional<std::string>(chosen->statement->text(1));
  }

 private:
  struct Arm {
    std::optional<sql::Statement> statement;  // rows of (sequence, entry); gone after its last
    bool due = true;                          // its current row was taken: step before comparing
    std::int64_t sequence = 0;
  };
  Arm arms_[2];
  bool ascending_ = false;
};

// Prepares `sql` with the query's values bound as ?1 to ?5.
Result<sql::Statement> prepareBound(sql::Connection& db, const std::string& sql,
                                    const JournalQuery& query, const Range& range,
                                    const std::string* match) {
  auto select = db.prepare(sql);
  if (!select) return select.error();
  select->bind(1, clamped(range.above)).bind(2, clamped(range.below));
  if (query.component) select->bind(3, std::string_view(*query.component));
  if (query.text) select->bind(4, containsPattern(*query.text));
  if (match != nullptr) select->bind(5, std::string_view(*match));
  return std::move(*select);
}

// Reads, in the range's order, the entries of `range` that match `query`.
Result<Entries> selectEntries(sql::Connection& db, const JournalQuery& query, const Range& range,
                              bool searchIndex) {
  IndexPlan plan;
  if (query.text && searchIndex) {
    auto planned = planSearch(db, *query.text, range);
    if (!planned) return planned.error();
    plan = std::move(*planned);
  }
  const std::string order = range.ascending ? " ASC" : " DESC";
  std::string filters;
  if (query.component) filters += " AND j.component = ?3";
  if (query.text) filters += " AND j.entry LIKE ?4 ESCAPE '\\'";
  if (plan.kind == IndexPlan::kReadAll) {
    auto all =
        prepareBound(db,
                     "SELECT j.sequence, j.entry FROM journal AS j WHERE j.sequence > ?1 AND "
                     "j.sequence < ?2" +
                         filters + " ORDER BY j.sequence" + order,
                     query, range, nullptr);
    if (!all) return all.error();
    return Entries(std::move(*all), std::nullopt, range.ascending);
  }
  // The index's candidates, in the order the index gives them, each checked against its text;
  // none when one of the text's trigrams is in no indexed entry of the range.
  std::optional<sql::Statement> candidates;
  if (plan.kind == IndexPlan::kAsk) {
    auto asked = prepareBound(
        db,
        "SELECT j.sequence, j.entry FROM journal_text CROSS JOIN journal AS j ON j.sequence = "
        "journal_text.rowid WHERE journal_text MATCH ?5 AND journal_text.rowid > ?1 AND "
        "journal_text.rowid < ?2" +
            filters + " ORDER BY journal_text.rowid" + order,
        query, range, &plan.match);
    if (!asked) return asked.error();
    candidates = std::move(*asked);
  }
  // And every entry not indexed yet, each checked against its text.
  auto through = indexedThrough(db);
  if (!through) return through.error();
  Range later = range;
  later.above = std::max(range.above, static_cast<std::uint64_t>(*through));
  auto unindexed =
      prepareBound(db,
                   "SELECT j.sequence, j.entry FROM journal AS j WHERE j.sequence > ?1 "
                   "AND j.sequence < ?2" +
                       filters + " ORDER BY j.sequence" + order,
                   query, later, nullptr);
  if (!unindexed) return unindexed.error();
  return Entries(std::move(candidates), std::move(*unindexed), range.ascending);
}

// Deletes the entries up to `sequence`, and their trigrams from the index. The index forgets an
// entry by reading its text again; when more entries go than stay, it is emptied instead, and the
// ones that stay are indexed again later.
Result<> deleteUpTo(sql::Connection& db, std::uint64_t sequence) {
  auto oldest = db.queryInteger("SELECT coalesce(min(sequence), 0) FROM journal");
  if (!oldest) return oldest.error();
  auto newest = db.queryInteger("SELECT coalesce(max(sequence), 0) FROM journal");
  if (!newest) return newest.error();
  auto through = indexedThrough(db);
  if (!through) return through.error();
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
    if (auto ran = forget->bind(1, std::min(last, *through)).run(); !ran) return ran;
  }
  auto erase = db.prepare("DELETE FROM journal WHERE sequence <= ?1");
  if (!erase) return erase.error();
  if (auto ran = erase->bind(1, last).run(); !ran) return ran;
  // No entry up to `last` is left; emptied, the index holds none after it either.
  if (refill || *through < last) return setIndexedThrough(db, last);
  return {};
}

}  // namespace

Result<std::unique_ptr<JournalArchive>> JournalArchive::open(Store& store, ArchiveLimits limits) {
  std::int64_t oldest = 0;
  std::int64_t newest = 0;
  std::int64_t through = 0;
  auto read = store.reading([&](sql::Connection& db) -> Result<> {
    auto min = db.queryInteger("SELECT coalesce(min(sequence), 1) FROM journal");
    if (!min) return min.error();
    auto max = db.queryInteger("SELECT coalesce(max(sequence), 0) FROM journal");
    if (!max) return max.error();
    auto indexed = indexedThrough(db);
    if (!indexed) return indexed.error();
    oldest = *min;
    newest = *max;
    through = *indexed;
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
  auto archive = std::unique_ptr<JournalArchive>(new JournalArchive(
      store, limits, static_cast<std::uint64_t>(newest), static_cast<std::uint64_t>(through)));
  // Sequences follow on, gaps aside: counted from them, not by reading the entries at start.
  const std::int64_t unindexed = newest - std::max(through, oldest - 1);
  if (unindexed >= kSayUnindexed) {
    std::fprintf(stderr,
                 "app: indexing %lld journal entries of %s for search after the start; "
                 "until then a search reads them one by one\n",
                 static_cast<long long>(unindexed), store.file().c_str());
  }
  archive->scheduleIndexing();
  return archive;
}

JournalArchive::JournalArchive(Store& store, ArchiveLimits limits, std::uint64_t runStart,
                               std::uint64_t indexedThrough)
    : store_(store),
      limits_(limits),
      runStart_(runStart),
      newestWritten_(runStart),
      indexedThrough_(indexedThrough) {}

JournalArchive::~JournalArchive() {
  StoreWriter::Ticket last = 0;
  {
    // No indexing is queued from here on: what is left waits for the next run.
    MutexLock lock(mutex_);
    closing_ = true;
  }
  flush();
  {
    MutexLock lock(mutex_);
    while (posting_) indexingDone_.wait(lock);
    last = lastBatch_;
  }
  // The last batch's or chunk's report has run: nothing reaches `this` now.
  store_.writer().waitFor(last);
}

void JournalArchive::scheduleIndexing() {
  {
    MutexLock lock(mutex_);
    if (closing_ || indexing_ || posting_ || scheduled_ || indexedThrough_ >= newestWritten_)
      return;
    indexing_ = true;
    posting_ = true;
  }
  // Up to where the chunk indexed, from its writing to its report.
  auto through = std::make_shared<std::int64_t>(0);
  const StoreWriter::Ticket ticket =
      store_.writer().post([through](sql::Connection& db) { return indexNextChunk(db, *through); },
                           [this, through](const Result<>& result) { indexed(*through, result); });
  {
    MutexLock lock(mutex_);
    lastBatch_ = std::max(lastBatch_, ticket);
    posting_ = false;
  }
  indexingDone_.notifyAll();
}

void JournalArchive::indexed(std::int64_t through, const Result<>& result) {
  {
    MutexLock lock(mutex_);
    indexing_ = false;
    if (result) {
      const auto reached = static_cast<std::uint64_t>(through);
      // Nothing was left to index: every entry written before the chunk ran is indexed (a later
      // batch's report follows this one).
      indexedThrough_ = reached > indexedThrough_ ? reached : std::max(reached, newestWritten_);
    }
  }
  if (!result) {
    // The entries stay unindexed, and searches read them one by one; the next batch tries again.
    std::fprintf(stderr, "app: journal entries of %s could not be indexed: %s\n",
                 store_.file().c_str(), result.error().message.c_str());
    return;
  }
  scheduleIndexing();
}

void JournalArchive::waitForIndex() {
  flush();
  for (std::int64_t before = -1;;) {
    std::int64_t through = 0;
    auto ran =
        store_.transaction([&through](sql::Connection& db) { return indexNextChunk(db, through); });
    if (!ran || through == before) return;
    before = through;
    MutexLock lock(mutex_);
    indexedThrough_ = std::max(indexedThrough_, static_cast<std::uint64_t>(through));
  }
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
  // What the batch did, from its writing to its report.
  auto batch = std::make_shared<Batch>();
  const StoreWriter::Ticket ticket =
      store_.writer().post([this, batch](sql::Connection& db) { return writeNext(db, *batch); },
                           [this, batch](const Result<>& result) { written(*batch, result); });
  MutexLock lock(mutex_);
  lastBatch_ = std::max(lastBatch_, ticket);
}

void JournalArchive::flush() const {
  MutexLock lock(mutex_);
  const std::uint64_t target = appended_;
  while (done_ < target) written_.wait(lock);
}

Result<> JournalArchive::writeNext(sql::Connection& db, Batch& written) {
  std::size_t& count = written.entries;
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
  // While the entries not yet indexed are fewer than the bound, a new entry waits for the index;
  // else the batch indexes as many of the oldest of them as it writes, and a chunk more. An entry
  // of a sequence already indexed (written again, or come late) is indexed with its batch: the
  // index forgets its old text first.
  // No statement here may need a statement journal (an INSERT OR REPLACE, an INSERT ... SELECT):
  // FTS5 writes what it holds in memory to disk at each such statement, a segment per entry.
  bool atBound = false;
  {
    MutexLock lock(mutex_);
    atBound = newestWritten_ - std::min(newestWritten_, indexedThrough_) >= limits_.maxUnindexed;
  }
  auto through = indexedThrough(db);
  if (!through) return through.error();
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
    const bool indexed = sequence <= *through;
    auto found = existing->bind(1, sequence).step();
    if (!found) return found.error();
    if (*found && indexed) {
      const std::string old = existing->text(0);
      if (auto ran = forget->bind(1, sequence).bind(2, std::string_view(old)).run(); !ran)
        return ran;
    }
    existing->reset();
    sql::Statement& write = *found ? *replace : *insert;
    write.bind(1, sequence)
        .bind(2, std::string_view(entry.component))
        .bind(3, std::string_view(entry.json));
    if (auto ran = write.run(); !ran) return ran;
    if (indexed) {
      if (auto ran = index->bind(1, sequence).bind(2, std::string_view(entry.json)).run(); !ran)
        return ran;
    }
    newest = std::max(newest, entry.sequence);
  }
  if (atBound) {
    if (auto caught = indexNextEntries(db, static_cast<std::int64_t>(count) + kIndexChunk); !caught)
      return caught.error();
  }
  written.newest = newest;
  if (newest > limits_.keepEntries) {
    if (auto deleted = deleteUpTo(db, newest - limits_.keepEntries); !deleted) return deleted;
  }
  auto after = indexedThrough(db);
  if (!after) return after.error();
  written.through = *after;
  return {};
}

void JournalArchive::written(const Batch& batch, const Result<>& result) {
  std::size_t count = batch.entries;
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
    if (result) {
      newestWritten_ = std::max(newestWritten_, batch.newest);
      indexedThrough_ = static_cast<std::uint64_t>(batch.through);
    }
  }
  if (!result) {
    // The entries stay in the journal's memory; only the history on disk misses them.
    std::fprintf(stderr, "app: %zu journal entries could not be written to %s: %s\n", count,
                 store_.file().c_str(), result.error().message.c_str());
  }
  room_.notifyAll();
  written_.notifyAll();
  if (more) {
    schedule();  // behind what was queued with the writer meanwhile
  } else {
    scheduleIndexing();  // nothing else to write
  }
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
    auto entries = selectEntries(db, query, {above, below, ascending}, limits_.searchIndex);
    if (!entries) return entries.error();
    std::size_t bytes = 0;
    for (;;) {
      auto entry = entries->next();
      if (!entry) return entry.error();
      if (!*entry) break;
      const bool fits =
          page.entries.size() < limit &&
          (page.entries.empty() || bytes + (*entry)->size() <= JournalQuery::kPageBytes);
      if (!fits) {
        page.more = true;
        break;
      }
      bytes += (*entry)->size();
      page.entries.push_back(std::move(**entry));
    }
    if (thisRun && !page.more) {
      // Earlier runs lie beyond this run's page: `before` reaches them.
      auto older = selectEntries(db, query, {0, runStart_ + 1, false}, limits_.searchIndex);
      if (!older) return older.error();
      auto entry = older->next();
      if (!entry) return entry.error();
      page.more = entry->has_value();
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
  std::int64_t through = 0;
  auto cleared = store_.transaction([last, &through](sql::Connection& db) -> Result<> {
    if (auto deleted = deleteUpTo(db, last); !deleted) return deleted;
    auto after = indexedThrough(db);
    if (!after) return after.error();
    through = *after;
    return {};
  });
  if (!cleared) return cleared;
  {
    MutexLock lock(mutex_);
    indexedThrough_ = static_cast<std::uint64_t>(through);
  }
  scheduleIndexing();
  return {};
}

}  // namespace host
