#include "host/store/journal_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/testing/held_writer.h"
#include "host/testing/journal_pages.h"
#include "host/testing/manual_clock.h"
#include "host/testing/scratch_folder.h"

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::ScratchFolder;
using testing::sequences;

// An entry's JSON text, in the journal's form; `op` names what the search tests look for.
std::string entryText(std::uint64_t sequence, const std::string& component, const std::string& op,
                      std::size_t padding = 0) {
  return R"({"component":")" + component + R"(","op":")" + op + R"(","args":{"pad":")" +
         std::string(padding, '.') + R"("},"sequence":)" + std::to_string(sequence) +
         R"(,"time":"2026-12-13T04:12:44.123Z"})";
}

// A query as the tests write one: Query().since(3).limit(2).
struct Query {
  JournalQuery query;
  Query& component(std::string value) { return query.component = std::move(value), *this; }
  Query& text(std::string value) { return query.text = std::move(value), *this; }
  Query& since(std::uint64_t value) { return query.since = value, *this; }
  Query& before(std::uint64_t value) { return query.before = value, *this; }
  Query& limit(std::size_t value) { return query.limit = value, *this; }
  operator JournalQuery() const { return query; }  // NOLINT: a query where one is wanted
};

class JournalArchiveTest : public ::testing::Test {
 protected:
  // Opens the store and the archive afresh, as a new run of the program does.
  void relaunch(ArchiveLimits limits = {}) {
    archive_.reset();
    store_.reset();
    auto store = Store::open({folder_.file("state.db")});
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
    auto archive = JournalArchive::open(*store_, limits);
    ASSERT_TRUE(archive) << archive.error().message;
    archive_ = std::move(*archive);
  }

  void SetUp() override { relaunch(); }

  // Appends entries with the next sequences, cycling through the components given.
  void append(int count, const std::vector<std::string>& components = {"analytics"},
              const std::string& op = "logEvent", std::size_t padding = 0) {
    for (int i = 0; i < count; ++i) {
      const std::uint64_t sequence = ++next_;
      const std::string& component = components[static_cast<std::size_t>(i) % components.size()];
      archive_->append(sequence, component, entryText(sequence, component, op, padding));
    }
  }

  JournalPage page(const JournalQuery& query) {
    archive_->flush();
    auto page = archive_->page(query);
    EXPECT_TRUE(page) << page.error().message;
    return page ? *page : JournalPage{};
  }

  // Once every entry is indexed, takes the entries from `sequence` on out of the search index, as
  // a burst of entries leaves them; the archive is not told, so that it does not index them again
  // until it writes a batch or opens anew.
  void unindexFrom(std::int64_t sequence) {
    archive_->waitForIndex();
    ASSERT_TRUE(store_->transaction([sequence](sql::Connection& db) -> Result<> {
      auto forget = db.prepare(
          "INSERT INTO journal_text (journal_text, rowid, entry) SELECT 'delete', sequence, entry "
          "FROM journal WHERE sequence >= ?1");
      if (!forget) return forget.error();
      if (auto ran = forget->bind(1, sequence).run(); !ran) return ran;
      auto set = db.prepare("UPDATE journal_indexed SET through = ?1");
      if (!set) return set.error();
      return set->bind(1, sequence - 1).run();
    }));
  }

  // FTS5's own check of the search index against the entries it holds, once every entry written is
  // indexed.
  ::testing::AssertionResult indexMatchesEntries() {
    archive_->waitForIndex();
    auto checked = store_->transaction([](sql::Connection& db) -> Result<> {
      if (auto ran = db.execute(
              "INSERT INTO journal_text (journal_text, rank) VALUES ('integrity-check', 1)");
          !ran)
        return ran;
      auto later = db.queryInteger(
          "SELECT count(*) FROM journal WHERE sequence > (SELECT through FROM journal_indexed)");
      if (!later) return later.error();
      if (*later != 0) return fail(std::to_string(*later) + " entries not indexed");
      return {};
    });
    if (checked) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << checked.error().message;
  }

  ScratchFolder folder_;
  std::unique_ptr<Store> store_;
  std::unique_ptr<JournalArchive> archive_;
  std::uint64_t next_ = 0;
};

TEST_F(JournalArchiveTest, AWrittenEntryIsReadAsItWasAppended) {
  append(1);
  const JournalPage read = page({});
  ASSERT_EQ(read.entries.size(), 1u);
  EXPECT_EQ(read.entries[0], entryText(1, "analytics", "logEvent"));
  EXPECT_FALSE(read.more);
  EXPECT_EQ(read.last, 1u);
  EXPECT_EQ(read.dropped, 0u);
}

TEST_F(JournalArchiveTest, ANewRunFollowsOnAndReadsItsOwnEntriesByDefault) {
  append(5);
  relaunch();
  EXPECT_EQ(archive_->lastOfEarlierRuns(), 5u);
  EXPECT_EQ(page({}).entries.size(), 0u);
  EXPECT_TRUE(page({}).more) << "earlier runs lie beyond this run's page";
  append(3);

  const JournalPage thisRun = page({});
  EXPECT_THAT(sequences(thisRun), ElementsAre(6, 7, 8));
  EXPECT_TRUE(thisRun.more);
  EXPECT_EQ(thisRun.last, 8u);
  // History is reached with `before` and `since`.
  EXPECT_THAT(sequences(page(Query().before(6))), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(sequences(page(Query().since(3).limit(3))), ElementsAre(4, 5, 6));
}

TEST_F(JournalArchiveTest, PagesBySequenceComponentAndText) {
  append(12, {"analytics", "messaging", "remoteConfig"});
  append(2, {"messaging"}, "getToken");
  append(1, {"analytics"}, "50%_off\\\\");  // in JSON text, two backslashes
  const struct {
    const char* name;
    JournalQuery query;
    std::vector<std::uint64_t> expected;
    bool more;
  } cases[] = {
      {"everything", {}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, false},
      {"the newest few", Query().limit(3), {13, 14, 15}, true},
      {"before", Query().before(4), {1, 2, 3}, false},
      {"before, limited", Query().before(10).limit(2), {8, 9}, true},
      {"since", Query().since(12), {13, 14, 15}, false},
      {"since, limited", Query().since(0).limit(2), {1, 2}, true},
      {"one component", Query().component("remoteConfig"), {3, 6, 9, 12}, false},
      {"a component and before", Query().component("messaging").before(13).limit(2), {8, 11}, true},
      {"an unknown component", Query().component("nobody"), {}, false},
      {"text in any case", Query().text("GETTOKEN"), {13, 14}, false},
      {"text and component", Query().component("analytics").text("gettoken"), {}, false},
      {"like's wildcards are plain text", Query().text("50%_off\\"), {15}, false},
      {"a percent sign alone", Query().text("%"), {15}, false},
      {"an underscore alone", Query().text("_"), {15}, false},
  };
  for (const auto& c : cases) {
    const JournalPage read = page(c.query);
    EXPECT_THAT(sequences(read), ElementsAreArray(c.expected)) << c.name;
    EXPECT_EQ(read.more, c.more) << c.name;
  }
}

// The search index finds exactly what reading every entry finds: ASCII letters in any case, other
// characters as they are, LIKE's own characters and the FTS5 query's quotes as plain text.
TEST_F(JournalArchiveTest, ASearchThroughTheIndexFindsWhatReadingEveryEntryFinds) {
  // The operations' JSON text (escaped as it is in an entry), sequences 1 to 11.
  const std::vector<std::string> ops = {
      "Hello World",   "50%_off",    "50xYoff",          R"(path\\to\\file)",
      R"(say \"hi\")", "Émile café", "émile CAFÉ",       "rocket 🚀 launch",
      "abcXbcd",       "ab",         "aNALYTICS-nearly",
  };
  for (const std::string& op : ops) append(1, {"analytics"}, op);
  append(1, {"messaging"}, "Hello again");  // 12
  archive_->waitForIndex();
  ArchiveLimits scanning;
  scanning.searchIndex = false;
  auto scan = JournalArchive::open(*store_, scanning);
  ASSERT_TRUE(scan) << scan.error().message;

  const struct {
    std::string text;
    std::vector<std::uint64_t> found;
    std::optional<std::string> component = {};
  } cases[] = {
      {"hello world", {1}},
      {"HELLO", {1, 12}},
      {"hello", {12}, "messaging"},
      {"50%_off", {2}},
      {"%_", {2}},
      {"%", {2}},
      {"_o", {2}},
      {"0xy", {3}},
      {R"(\\to\\)", {4}},
      {R"(\)", {4, 5}},
      {R"(\"hi\")", {5}},
      {R"("hi\")", {5}},
      {R"("hi")", {}},
      {R"(op":")", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"émile", {7}},
      {"ÉMILE", {6}},
      {"CAFé", {6}},
      {"CAFÉ", {7}},
      {"🚀 L", {8}},
      {"abcd", {}},
      {"ab", {9, 10}},
      {"zzz", {}},
      {"", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"\xff\xfe", {}},
      {"analytics-n", {11}},
  };
  // Every entry indexed; then the newer half not yet, the index's candidates and the entries
  // read one by one side by side; then none.
  for (const std::int64_t unindexed : {13, 7, 1}) {
    SCOPED_TRACE("indexed up to " + std::to_string(unindexed - 1));
    unindexFrom(unindexed);
    for (const auto& c : cases) {
      SCOPED_TRACE("text " + c.text);
      auto search = [&c] {
        Query query;
        query.text(c.text);
        if (c.component) query.component(*c.component);
        return query;
      };
      for (const JournalQuery& query : {search().before(100).query, search().since(0).query}) {
        const JournalPage indexed = page(query);
        auto scanned = (*scan)->page(query);
        ASSERT_TRUE(scanned) << scanned.error().message;
        EXPECT_EQ(sequences(indexed), c.found);
        EXPECT_EQ(sequences(*scanned), c.found) << "reading every entry";
      }
      // A page at a time, newest first: the index and the scan page alike.
      std::vector<std::uint64_t> paged;
      for (std::uint64_t before = 100;;) {
        const JournalPage one = page(search().before(before).limit(1));
        auto scanned = (*scan)->page(search().before(before).limit(1));
        ASSERT_TRUE(scanned);
        EXPECT_EQ(sequences(one), sequences(*scanned));
        EXPECT_EQ(one.more, scanned->more);
        if (one.entries.empty()) break;
        paged.insert(paged.begin(), sequences(one).front());
        before = sequences(one).front();
        if (!one.more) break;
      }
      EXPECT_EQ(paged, c.found);
    }
  }
}

// Which searches ask the index: with it emptied behind the archive's back, they find nothing.
TEST_F(JournalArchiveTest, ATextOfThreeCharactersOrMoreAsksTheIndex) {
  append(3, {"analytics"}, "Hello");
  archive_->waitForIndex();
  ASSERT_TRUE(store_->transaction([](sql::Connection& db) {
    return db.execute("INSERT INTO journal_text (journal_text) VALUES ('delete-all')");
  }));
  EXPECT_THAT(sequences(page(Query().text("hel").before(100))), ElementsAre());
  EXPECT_THAT(sequences(page(Query().text("he").before(100))), ElementsAre(1, 2, 3));
  EXPECT_THAT(sequences(page(Query().text("\xff").before(100))), ElementsAre());
}

// The index stays the journal's: what retention deletes, what Clear deletes and what a sequence
// written again replaces is gone from it too (FTS5's own check compares it with the entries),
// whether a batch leaves its entries to be indexed later or, too many left, indexes them itself.
TEST_F(JournalArchiveTest, TheSearchIndexFollowsRetentionClearAndReplacement) {
  for (const std::uint64_t maxUnindexed : {ArchiveLimits().maxUnindexed, std::uint64_t{0}}) {
    SCOPED_TRACE("at most " + std::to_string(maxUnindexed) + " entries not indexed");
    ArchiveLimits limits;
    limits.keepEntries = 4;
    limits.maxUnindexed = maxUnindexed;
    relaunch(limits);
    ASSERT_TRUE(archive_->clear());
    // Sequences follow on from the earlier iteration's: `at` gives them from where it ended.
    const std::uint64_t base = archive_->lastOfEarlierRuns();
    next_ = base;
    auto at = [base](std::vector<std::uint64_t> offsets) {
      for (std::uint64_t& offset : offsets) offset += base;
      return offsets;
    };
    auto found = [this](const std::string& text) {
      return sequences(page(Query().text(text).before(1000)));
    };
    // One at a time, each write deletes the oldest entry; ten at once delete more than stay.
    for (int i = 0; i < 6; ++i) append(1, {"analytics"}, "first-" + std::to_string(i));
    EXPECT_EQ(found("first-"), at({3, 4, 5, 6}));
    EXPECT_TRUE(indexMatchesEntries());
    for (int i = 0; i < 10; ++i) append(1, {"analytics"}, "second-" + std::to_string(i));
    EXPECT_THAT(found("first-"), ElementsAre());
    EXPECT_EQ(found("second-"), at({13, 14, 15, 16}));
    EXPECT_TRUE(indexMatchesEntries());

    // Written again once indexed, and before.
    archive_->append(base + 16, "analytics", entryText(base + 16, "analytics", "third"));
    EXPECT_EQ(found("second-"), at({13, 14, 15}));
    EXPECT_EQ(found("third"), at({16}));
    EXPECT_TRUE(indexMatchesEntries());
    unindexFrom(static_cast<std::int64_t>(base) + 14);
    archive_->append(base + 15, "analytics", entryText(base + 15, "analytics", "fourth"));
    EXPECT_EQ(found("fourth"), at({15}));
    EXPECT_EQ(found("second-"), at({13, 14}));

    // Retention of indexed entries and others alike.
    next_ = base + 16;
    append(2, {"analytics"}, "fifth");
    EXPECT_THAT(found("second-"), ElementsAre());
    EXPECT_EQ(found("fifth"), at({17, 18}));
    EXPECT_TRUE(indexMatchesEntries());

    ASSERT_TRUE(archive_->clear());
    EXPECT_THAT(found("fifth"), ElementsAre());
    EXPECT_TRUE(indexMatchesEntries());
    append(2, {"analytics"}, "after-clear");
    EXPECT_EQ(found("AFTER-CLEAR"), at({19, 20}));
    EXPECT_TRUE(indexMatchesEntries());
  }
}

// An entry that comes after the index has passed its sequence (entries come out of order) is
// indexed as it is written: a search through the index finds it.
TEST_F(JournalArchiveTest, AnEntryThatComesLateIsIndexedWithItsBatch) {
  archive_->append(1, "analytics", entryText(1, "analytics", "early"));
  archive_->append(3, "analytics", entryText(3, "analytics", "early"));
  EXPECT_TRUE(indexMatchesEntries());
  archive_->append(2, "analytics", entryText(2, "analytics", "late-comer"));
  EXPECT_THAT(sequences(page(Query().text("late-comer").before(100))), ElementsAre(2));
  EXPECT_TRUE(indexMatchesEntries());
}

// A file of the schema before the index gets one after it opens, of every entry it holds; until
// then a search reads those entries one by one.
TEST_F(JournalArchiveTest, OpeningAFileOfTheSchemaBeforeTheIndexIndexesItsEntriesAfterwards) {
  archive_.reset();
  store_.reset();
  const std::string file = folder_.file("older.db");
  {
    // Version 3: the schema just before the step that indexes the journal.
    auto older = Store::openAtVersion({file}, 3);
    ASSERT_TRUE(older) << older.error().message;
    ASSERT_TRUE((*older)->transaction([](sql::Connection& db) -> Result<> {
      auto insert =
          db.prepare("INSERT INTO journal (sequence, component, entry) VALUES (?1, ?2, ?3)");
      if (!insert) return insert.error();
      for (std::int64_t sequence = 1; sequence <= 3; ++sequence) {
        const auto text = entryText(static_cast<std::uint64_t>(sequence), "analytics",
                                    sequence == 2 ? "Found-Me" : "other");
        if (auto ran = insert->bind(1, sequence).bind(2, "analytics").bind(3, text).run(); !ran)
          return ran;
      }
      return {};
    }));
  }
  auto store = Store::open({file});
  ASSERT_TRUE(store) << store.error().message;
  store_ = std::move(*store);
  {
    // The writer waits, so that the entries are not indexed yet when first searched.
    testing::HeldWriter held(*store_);
    auto archive = JournalArchive::open(*store_);
    ASSERT_TRUE(archive) << archive.error().message;
    archive_ = std::move(*archive);
    auto unindexed = archive_->page(Query().text("found-me").before(100));
    ASSERT_TRUE(unindexed) << unindexed.error().message;
    EXPECT_THAT(sequences(*unindexed), ElementsAre(2));
  }
  EXPECT_TRUE(indexMatchesEntries());
  EXPECT_THAT(sequences(page(Query().text("found-me").before(100))), ElementsAre(2));
}

TEST_F(JournalArchiveTest, APageStopsAtItsBytesButHoldsAtLeastOneEntry) {
  append(5, {"analytics"}, "logEvent", 300 * 1024);
  const JournalPage newest = page({});
  EXPECT_THAT(sequences(newest), ElementsAre(3, 4, 5));
  EXPECT_TRUE(newest.more);

  append(1, {"analytics"}, "logEvent", 2 * JournalQuery::kPageBytes);
  EXPECT_THAT(sequences(page(Query().since(5))), ElementsAre(6));
}

TEST_F(JournalArchiveTest, KeepsTheNewestEntriesWithinItsBound) {
  ArchiveLimits limits;
  limits.keepEntries = 10;
  relaunch(limits);
  // Appended one after another: the bound holds exactly ten, and each one more drops the oldest.
  const struct {
    int appended;
    std::uint64_t oldest, newest, dropped;
  } steps[] = {{9, 1, 9, 0}, {1, 1, 10, 0}, {1, 2, 11, 1}, {14, 16, 25, 15}};
  for (const auto& step : steps) {
    append(step.appended);
    std::vector<std::uint64_t> kept;
    for (std::uint64_t sequence = step.oldest; sequence <= step.newest; ++sequence)
      kept.push_back(sequence);
    const JournalPage read = page(Query().since(0));
    EXPECT_EQ(sequences(read), kept);
    EXPECT_EQ(read.dropped, step.dropped) << "at " << step.newest;
  }
}

TEST_F(JournalArchiveTest, WritesWhatIsQueuedBeforeItStops) {
  append(3000);
  relaunch();  // no flush: the archive's end writes what waits
  EXPECT_EQ(archive_->lastOfEarlierRuns(), 3000u);
  EXPECT_EQ(sequences(page(Query().before(3001).limit(1))), std::vector<std::uint64_t>{3000});
}

TEST_F(JournalArchiveTest, TakesEntriesFromManyThreadsInAnyOrder) {
  // Entries larger than the queue's bound as a whole: appenders wait for the writer.
  constexpr int kThreads = 4;
  constexpr std::uint64_t kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, padding = ArchiveLimits::kQueueBytes / 1000] {
      for (std::uint64_t i = 0; i < kEach; ++i) {
        const std::uint64_t sequence = i * kThreads + static_cast<std::uint64_t>(t) + 1;
        archive_->append(sequence, "analytics", entryText(sequence, "analytics", "x", padding));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<std::uint64_t> all;
  for (JournalPage read = page(Query().since(0));; read = page(Query().since(all.back()))) {
    const auto some = sequences(read);
    all.insert(all.end(), some.begin(), some.end());
    if (!read.more) break;
  }
  ASSERT_EQ(all.size(), kThreads * kEach);
  for (std::size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i + 1);
}

// A batch that cannot be written is one line on standard error that counts its entries, and they
// count as written, so that no flush waits for them.
TEST_F(JournalArchiveTest, ABatchThatCannotBeWrittenIsReportedAndWaitsForNothing) {
  // Its transaction cannot begin: another connection holds the file's write lock, and the writer
  // does not wait for it. Each batch that meets the lock is one line.
  ASSERT_TRUE(store_->transaction(
      [](sql::Connection& db) { return db.execute("PRAGMA busy_timeout = 0"); }));
  auto other = sql::Connection::open(folder_.file("state.db"));
  ASSERT_TRUE(other);
  ASSERT_TRUE((*other)->execute("BEGIN IMMEDIATE"));
  ::testing::internal::CaptureStderr();
  append(3);
  archive_->flush();
  std::istringstream said(::testing::internal::GetCapturedStderr());
  const std::string prefix = "app: ";
  const std::string suffix =
      " journal entries could not be written to " + store_->file() + ": database is locked";
  int lost = 0;
  for (std::string line; std::getline(said, line);) {
    ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
    lost += std::stoi(line.substr(prefix.size()));
  }
  EXPECT_EQ(lost, 3);
  ASSERT_TRUE((*other)->execute("ROLLBACK"));

  // Its insert fails.
  ASSERT_TRUE(
      store_->transaction([](sql::Connection& db) { return db.execute("DROP TABLE journal"); }));
  ::testing::internal::CaptureStderr();
  {
    testing::HeldWriter held(*store_);  // the three go in one batch
    append(3);
  }
  archive_->flush();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "app: 3 journal entries could not be written to " + store_->file() +
                ": no such table: journal\n");
}

// The journal in memory with the archive as its history: numbers follow on across runs, a read
// sees the whole history, and clearing clears both.
TEST_F(JournalArchiveTest, TheJournalKeepsItsHistoryInTheArchive) {
  {
    testing::ManualClock clock;
    Journal journal(clock, {}, archive_.get());
    journal.append("analytics", "logEvent", {{"name", "first run"}});
    journal.append("analytics", "logEvent", {{"name", "first run"}});
  }
  relaunch();
  testing::ManualClock clock;
  Journal journal(clock, {}, archive_.get());
  journal.append("messaging", "token");
  EXPECT_THAT(sequences(journal.page({})), ElementsAre(3));
  auto thisRun = journal.pageOfHistory({});
  ASSERT_TRUE(thisRun);
  EXPECT_THAT(sequences(*thisRun), ElementsAre(3));
  EXPECT_TRUE(thisRun->more);
  auto search = journal.pageOfHistory(Query().text("FIRST RUN"));
  ASSERT_TRUE(search);
  EXPECT_THAT(sequences(*search), ElementsAre()) << "a search without before stays in this run";
  search = journal.pageOfHistory(Query().text("FIRST RUN").before(3));
  EXPECT_THAT(sequences(*search), ElementsAre(1, 2));

  ASSERT_TRUE(journal.clear());
  journal.append("messaging", "token");
  auto afterClear = journal.pageOfHistory(Query().since(0));
  ASSERT_TRUE(afterClear);
  EXPECT_THAT(sequences(*afterClear), ElementsAre(4));
  EXPECT_EQ(afterClear->dropped, 1u) << "this run's cleared entry";
}

// A sequence this program never writes (one that would wrap the next, or that a page would carry
// as an inexact number) makes the file damaged: refused, and left as it is.
TEST_F(JournalArchiveTest, ASequenceOutsideWhatAJavaScriptNumberHoldsIsADamagedFile) {
  append(2);
  archive_.reset();
  constexpr auto kMax = static_cast<std::int64_t>(JournalArchive::kMaxSequence);
  const struct {
    std::int64_t sequence;
    bool accepted;
  } cases[] = {
      {kMax, true}, {kMax + 1, false}, {std::numeric_limits<std::int64_t>::max(), false},
      {0, false},   {-1, false},
  };
  auto count = [this] {
    std::int64_t rows = -1;
    EXPECT_TRUE(store_->reading([&rows](sql::Connection& db) -> Result<> {
      auto counted = db.queryInteger("SELECT count(*) FROM journal");
      if (counted) rows = *counted;
      return {};
    }));
    return rows;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sequence);
    ASSERT_TRUE(store_->transaction([&c](sql::Connection& db) -> Result<> {
      auto insert =
          db.prepare("INSERT INTO journal (sequence, component, entry) VALUES (?1, ?2, ?3)");
      if (!insert) return insert.error();
      return insert->bind(1, c.sequence).bind(2, "analytics").bind(3, "{}").run();
    }));
    auto opened = JournalArchive::open(*store_);
    if (c.accepted) {
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ((*opened)->lastOfEarlierRuns(), JournalArchive::kMaxSequence);
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message,
                store_->file() + " is damaged: its journal holds the sequence " +
                    std::to_string(c.sequence) + ", outside 1 to 9007199254740991");
    }
    EXPECT_EQ(count(), 3) << "the file was changed";
    ASSERT_TRUE(store_->transaction([&c](sql::Connection& db) -> Result<> {
      auto erase = db.prepare("DELETE FROM journal WHERE sequence = ?1");
      if (!erase) return erase.error();
      return erase->bind(1, c.sequence).run();
    }));
  }
}

}  // namespace
}  // namespace host
