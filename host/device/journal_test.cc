/*
 * Tests the journal and its read action. An appended entry reaches watchers and readers as the
 * same JSON text, with a sequence and a millisecond UTC time. Appends from many threads get
 * gap-free sequences. Bounds keep the newest entries and count the rest. Clearing keeps sequences
 * going. Page queries filter, page both ways and stop at a byte budget. The action rejects wrongly
 * typed arguments by name. Each test builds its own journal on a manual clock, so no state or time
 * is shared between tests.
 */
#include "host/device/journal.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/device/journal_actions.h"
#include "host/testing/journal_pages.h"
#include "host/testing/manual_clock.h"

namespace host {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::MatchesRegex;
using testing::sequences;

// The sequence numbers of `entries` in order, so a case can compare a page or a read against a
// short list such as {4, 5, 6}.
std::vector<std::uint64_t> sequences(const std::vector<JournalEntry>& entries) {
  std::vector<std::uint64_t> result;
  for (const JournalEntry& entry : entries) result.push_back(entry.sequence);
  return result;
}

TEST(Journal, AnEntryIsSentWithItsSequenceAndTime) {
  testing::ManualClock clock;
  Journal journal(clock);
  std::vector<std::string> watched;
  journal.watch(
      [&watched](const JournalEntry&, const std::string& json) { watched.push_back(json); });
  journal.append("analytics", "logEvent", {{"name", "x"}, {"parameters", nullptr}});
  const JournalPage page = journal.page({});
  ASSERT_EQ(page.entries.size(), 1u);
  EXPECT_EQ(watched, page.entries) << "a watcher sees the text a reader gets";
  // The pattern fixes the key order (component, op, args, sequence, time) and a time of the form
  // YYYY-MM-DDTHH:MM:SS.mmmZ, so any change to the encoding's order or time format fails here.
  EXPECT_THAT(
      page.entries[0],
      MatchesRegex(
          R"(\{"component":"analytics","op":"logEvent",)"
          R"("args":\{"name":"x","parameters":null\},"sequence":1,)"
          R"("time":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z"\})"));
  const std::vector<JournalEntry> read = journal.read();
  ASSERT_EQ(read.size(), 1u);
  // The structured entry and the stored text must agree: the entry's object equals what the page's
  // text decodes back to.
  EXPECT_EQ(read[0].toJs(), decodeJournalEntry(page.entries[0]));
}

// Appends from many threads get consecutive sequences in the order they were stored, and a watcher,
// which runs outside the journal's lock, may read the journal and append to it.
TEST(Journal, ConcurrentAppendsAreOrderedAndWatchersMayUseTheJournal) {
  testing::ManualClock clock;
  Journal journal(clock);
  std::mutex seenMutex;
  std::vector<std::uint64_t> seen;
  journal.watch([&](const JournalEntry& entry, const std::string&) {
    // Echo entries return at once; otherwise each echo would trigger another echo without end.
    // This gives exactly one echo per probe, so the journal ends with twice the probes.
    if (entry.component == "echo") return;
    journal.page({});  // reads under the lock the append has let go of
    // Appending from inside a watcher only works because the journal has released its lock before
    // calling watchers; under the lock this call would deadlock.
    journal.append("echo", "of", {{"sequence", static_cast<double>(entry.sequence)}});
    std::lock_guard lock(seenMutex);
    seen.push_back(entry.sequence);
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&journal] {
      for (int i = 0; i < kEach; ++i) journal.append("probe", "op");
    });
  }
  for (auto& thread : threads) thread.join();

  const std::vector<JournalEntry> entries = journal.read();
  // 4 threads × 250 probes, plus one echo each, gives 2000 entries.
  ASSERT_EQ(entries.size(), 2u * kThreads * kEach);
  // Sequences run 1, 2, … 2000 with no gap or repeat, and storage order matches sequence order
  // even under contention.
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].sequence, i + 1);
  EXPECT_TRUE(
      std::is_sorted(entries.begin(), entries.end(),
                     [](const JournalEntry& a, const JournalEntry& b) { return a.time < b.time; }));
  // `seen` counts only probe entries, because echoes return before being recorded: 4 × 250 = 1000.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach));
}

// Each case appends six entries and checks which sequences survive. The dropped count is 6 minus
// the number held, and `last` is 6 however many were dropped. For example, a count bound of 3
// keeps {4, 5, 6} and drops 3.
TEST(Journal, KeepsTheNewestEntriesWithinItsBoundsAndCountsTheRest) {
  const struct {
    const char* name;
    JournalLimits limits;
    std::size_t argBytes;
    std::vector<std::uint64_t> held;
  } cases[] = {
      {"by count", {3, 1 << 20}, 10, {4, 5, 6}},
      // Each entry's text is a little over 1000 bytes: 2500 bytes hold two of them.
      {"by bytes", {100, 2500}, 1000, {5, 6}},
      // The newest entry stays even when it alone is over the bound.
      {"one over the bound", {100, 500}, 1000, {6}},
  };
  for (const auto& c : cases) {
    testing::ManualClock clock;
    Journal journal(clock, c.limits);
    for (int i = 0; i < 6; ++i) journal.append("c", "op", {{"text", std::string(c.argBytes, 'x')}});
    EXPECT_THAT(sequences(journal.read()), ElementsAreArray(c.held)) << c.name;
    const JournalPage page = journal.page({});
    EXPECT_THAT(sequences(page), ElementsAreArray(c.held)) << c.name;
    EXPECT_EQ(page.dropped, 6 - c.held.size()) << c.name;
    EXPECT_EQ(page.last, 6u) << c.name;
  }
}

// After clear, nothing is held but the two cleared entries count as dropped. The next append gets
// sequence 3, not 1, so a reader's `since` position stays valid across a clear.
TEST(Journal, ClearDropsWhatIsHeldAndSequencesGoOn) {
  testing::ManualClock clock;
  Journal journal(clock);
  journal.append("c", "one");
  journal.append("c", "two");
  ASSERT_TRUE(journal.clear());
  EXPECT_TRUE(journal.page({}).entries.empty());
  EXPECT_EQ(journal.page({}).dropped, 2u);
  journal.append("c", "three");
  const JournalPage page = journal.page({});
  EXPECT_THAT(sequences(page), ElementsAre(3));
  EXPECT_EQ(page.dropped, 2u);
  JournalQuery since;
  since.since = 1;
  // since = 1 names a cleared entry; the page still starts after it and only yields 3.
  EXPECT_THAT(sequences(journal.page(since)), ElementsAre(3)) << "past what was cleared";
}

// Ten entries: odd sequences of component "a", even ones of "b"; the fifth says "Hello".
class JournalPageTest : public ::testing::Test {
 protected:
  // Entry i has {"n": i, "note": …}. Every note is "-" except the fifth, which says "Hello".
  JournalPageTest() {
    for (int i = 1; i <= 10; ++i) {
      journal_.append(i % 2 ? "a" : "b", "op", {{"n", i}, {"note", i == 5 ? "Hello" : "-"}});
    }
  }
  testing::ManualClock clock_;
  Journal journal_{clock_};
};

TEST_F(JournalPageTest, SelectsAndPagesInEitherDirection) {
  struct Case {
    const char* name;
    JournalQuery query;
    std::vector<std::uint64_t> sequences;
    bool more;
  };
  // Builds a query by applying each setter in turn, so a case names only the fields it sets.
  auto query = [](auto&&... set) {
    JournalQuery q;
    (set(q), ...);
    return q;
  };
  auto component = [](const char* c) { return [c](JournalQuery& q) { q.component = c; }; };
  auto text = [](const char* t) { return [t](JournalQuery& q) { q.text = t; }; };
  auto since = [](std::uint64_t s) { return [s](JournalQuery& q) { q.since = s; }; };
  auto before = [](std::uint64_t b) { return [b](JournalQuery& q) { q.before = b; }; };
  auto limit = [](std::size_t l) { return [l](JournalQuery& q) { q.limit = l; }; };
  // Without `since`, a limited page takes the newest matches, e.g. limit 3 gives {8, 9, 10}. With
  // `since`, it takes the oldest after it, e.g. since 2 limit 2 gives {3, 4}. `more` is true only
  // when matches remain beyond the page: component "a" since 5 limit 2 gives {7, 9}, and no "a"
  // follows 9, so it is false. The text "\"n\":1" matches entries 1 and 10, because "n":10 begins
  // with "n":1.
  const Case cases[] = {
      {"everything", query(), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, false},
      {"the newest three", query(limit(3)), {8, 9, 10}, true},
      {"older than 4", query(before(4)), {1, 2, 3}, false},
      {"two older than 4", query(before(4), limit(2)), {2, 3}, true},
      {"before the first", query(before(1)), {}, false},
      {"before far past the newest", query(before(1000), limit(1)), {10}, true},
      {"newer than 7", query(since(7)), {8, 9, 10}, false},
      {"two newer than 2", query(since(2), limit(2)), {3, 4}, true},
      {"newer than the newest", query(since(10)), {}, false},
      {"since wins over before", query(since(8), before(3)), {9, 10}, false},
      {"one component", query(component("b")), {2, 4, 6, 8, 10}, false},
      {"one component, paged back", query(component("b"), before(8), limit(2)), {4, 6}, true},
      {"one component, paged on", query(component("a"), since(5), limit(2)), {7, 9}, false},
      {"text in any letter case", query(text("hELLO")), {5}, false},
      {"text in the JSON, keys too", query(text("\"n\":1"), since(0)), {1, 10}, false},
      {"text and component", query(text("hello"), component("b")), {}, false},
      {"no such component", query(component("z")), {}, false},
  };
  for (const Case& c : cases) {
    const JournalPage page = journal_.page(c.query);
    EXPECT_THAT(sequences(page), ElementsAreArray(c.sequences)) << c.name;
    EXPECT_EQ(page.more, c.more) << c.name;
    EXPECT_EQ(page.dropped, 0u) << c.name;
  }
}

// Six entries carry a quarter of the page budget each, and a seventh carries the whole budget.
TEST(JournalPage, StopsAtTheByteBudgetButHoldsAtLeastOneEntry) {
  testing::ManualClock clock;
  Journal journal(clock);
  const std::string quarter(JournalQuery::kPageBytes / 4, 'q');
  for (int i = 0; i < 6; ++i) journal.append("c", "op", {{"text", quarter}});
  journal.append("c", "op", {{"text", std::string(JournalQuery::kPageBytes, 'w')}});
  JournalQuery query;
  // Entry 7 alone exceeds the budget but is still returned, so paging always moves forward; `more`
  // reports the older entries left behind.
  EXPECT_THAT(sequences(journal.page(query)), ElementsAre(7)) << "alone over the budget";
  EXPECT_TRUE(journal.page(query).more);
  query.before = 7;
  // Below 7, the newest three quarters fit. A fourth quarter, plus each entry's JSON overhead,
  // would pass the budget.
  EXPECT_THAT(sequences(journal.page(query)), ElementsAre(4, 5, 6)) << "three quarters fit";
  EXPECT_TRUE(journal.page(query).more);
  query = {};
  query.since = 0;
  // With `since`, paging runs from the oldest, so the same budget admits 1, 2 and 3.
  EXPECT_THAT(sequences(journal.page(query)), ElementsAre(1, 2, 3));
  EXPECT_TRUE(journal.page(query).more);
}

// Runs journal.read through the action registry: since 1 limit 1 answers entry 2 alone, with more
// true and none dropped. Each wrongly typed argument must fail with the exact message naming it.
TEST(JournalRead, AnswersAPageAndNamesAWrongArgument) {
  testing::ManualClock clock;
  Journal journal(clock);
  DeviceActions actions;
  addJournalActions(actions, journal);
  for (int i = 0; i < 3; ++i) journal.append("c", "op");
  const DeviceResult read = actions.run("journal.read", {{"since", 1}, {"limit", 1}});
  ASSERT_TRUE(read.has_value()) << read.error().message;
  const JsArray& entries = *read.value()->find("entries")->asArray();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].asObject()->find("sequence"), JsValue(2));
  EXPECT_EQ(*read.value()->find("more"), JsValue(true));
  EXPECT_EQ(*read.value()->find("dropped"), JsValue(0));
  EXPECT_TRUE(actions.run("journal.read", {{"limit", nullptr}, {"text", nullptr}}).has_value())
      << "null reads as absent";

  const std::pair<JsObject, const char*> wrong[] = {
      {{{"limit", 0}}, "limit must be a positive integer"},
      {{{"limit", 1.5}}, "limit must be a positive integer"},
      {{{"limit", "3"}}, "limit must be a positive integer"},
      {{{"since", -1}}, "since must be a non-negative integer"},
      {{{"since", 1e300}}, "since must be a non-negative integer"},
      {{{"before", true}}, "before must be a non-negative integer"},
      {{{"component", 1}}, "component must be a string"},
      {{{"text", JsArray{}}}, "text must be a string"},
  };
  for (const auto& [args, message] : wrong) {
    const DeviceResult result = actions.run("journal.read", args);
    EXPECT_FALSE(result.has_value()) << message;
    EXPECT_EQ(result.error().message, message);
  }
}

}  // namespace
}  // namespace host
