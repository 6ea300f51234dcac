/*
 * Tests JournalFeed over a recording transport that stores every sent message and hands the test
 * the handlers the feed wrapped, so the test can open and close page and inspector connections by
 * hand. Each test appends to the journal directly and runs device actions, with or without a
 * caller id. It then decodes what the feed pushed into (connection, op, sequence) triples.
 */
#include "host/transport/journal_feed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "host/device/journal_actions.h"
#include "host/testing/manual_clock.h"
#include "host/wire/wire.h"

namespace host {
namespace {

// The transport under the feed: records what is sent and lets the test open and close.
class RecordingTransport final : public Transport {
 public:
  // Keeps the feed's wrapped handlers. Each one is a feed wrapper, so open, close and the
  // inspector calls below can run even where the fixture supplied no handler.
  void start(Handlers handlers) override { handlers_ = std::move(handlers); }
  void send(ConnectionId connection, std::string message) override {
    // Locked because the journal's watcher sends from the writer thread in the stress test.
    std::lock_guard lock(mutex_);
    sent_.emplace_back(connection, std::move(message));
  }
  void stop() override {}

  void open(ConnectionId id) { handlers_.onOpen(id); }
  void close(ConnectionId id) { handlers_.onClose(id); }
  void openInspector(ConnectionId id) { handlers_.onInspectorOpen(id); }
  void closeInspector(ConnectionId id) { handlers_.onInspectorClose(id); }
  // Returns a copy taken under the lock, so callers can look at it while sends continue.
  std::vector<std::pair<ConnectionId, std::string>> sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  Handlers handlers_;
  std::mutex mutex_;
  std::vector<std::pair<ConnectionId, std::string>> sent_;
};

class JournalFeedTest : public ::testing::Test {
 protected:
  JournalFeedTest() {
    auto transport = std::make_unique<RecordingTransport>();
    // The raw pointer stays valid for as long as feed_, which owns the transport.
    transport_ = transport.get();
    feed_ = std::make_unique<JournalFeed>(journal_, std::move(transport));
    feed_->registerActions(actions_);
    // Registers journal.read beside the feed's two actions, so tests can page back through older
    // entries.
    addJournalActions(actions_, journal_);
    // Only the first and third handlers are given. They record the web layer's opens and closes,
    // which the feed passes on after updating its own state.
    feed_->start({[this](ConnectionId id) { opened_.push_back(id); },
                  {},
                  [this](ConnectionId id) { closed_.push_back(id); },
                  {},
                  {},
                  {}});
  }

  // The sequences of the entries in the answer to `action` (journal.subscribe or journal.read).
  std::vector<double> page(const std::string& action, const platform::JsObject& args,
                           bool* more = nullptr) {
    // A run naming no caller stands for the web layer, so it fails while none is connected.
    const DeviceResult result = actions_.run(action, args);
    EXPECT_TRUE(result.has_value()) << result.error().message;
    std::vector<double> sequences;
    if (!result.has_value()) return sequences;
    // Sequences are JSON numbers, hence doubles.
    for (const platform::JsValue& entry : *result.value()->find("entries")->asArray()) {
      sequences.push_back(*entry.asObject()->find("sequence")->asNumber());
    }
    if (more != nullptr) *more = *result.value()->find("more")->asBoolean();
    return sequences;
  }
  std::vector<double> subscribe(const platform::JsObject& args = {}, bool* more = nullptr) {
    return page("journal.subscribe", args, more);
  }

  // The pushed entries as (connection, op, sequence).
  std::vector<std::tuple<ConnectionId, std::string, double>> pushes() {
    std::vector<std::tuple<ConnectionId, std::string, double>> out;
    // Every message sent is taken to be a journal push, since nothing else is sent to the
    // recording transport here.
    for (const auto& [connection, text] : transport_->sent()) {
      const auto decoded = wire::decode(text);
      const platform::JsObject& message = *decoded->asObject();
      EXPECT_EQ(*message.find("type")->asString(), "journal");
      const platform::JsObject& entry = *message.find("entry")->asObject();
      out.emplace_back(connection, *entry.find("op")->asString(),
                       *entry.find("sequence")->asNumber());
    }
    return out;
  }

  testing::ManualClock clock_;
  // The journal takes its times from the manual clock; the push test removes "time" before
  // comparing.
  Journal journal_{clock_};
  DeviceActions actions_;
  RecordingTransport* transport_ = nullptr;
  std::unique_ptr<JournalFeed> feed_;
  std::vector<ConnectionId> opened_;
  std::vector<ConnectionId> closed_;
};

// "before" is 1 and "connected" is 2, so the answer holds {1, 2} and the feed records 2 for
// connection 1. "after" is 3, which is greater than 2, so it is pushed once.
TEST_F(JournalFeedTest, SubscriberGetsTheHistoryThenEachNewEntry) {
  EXPECT_FALSE(actions_.run("journal.subscribe", {}).has_value());  // nobody connected
  journal_.append("analytics", "before");
  transport_->open(1);
  EXPECT_EQ(opened_, std::vector<ConnectionId>{1});
  journal_.append("analytics", "connected");
  EXPECT_TRUE(pushes().empty());  // not asked for yet

  EXPECT_EQ(subscribe(), (std::vector<double>{1, 2}));
  journal_.append("analytics", "after", {{"name", "x"}});
  using Push = std::tuple<ConnectionId, std::string, double>;
  EXPECT_EQ(pushes(), (std::vector<Push>{{1, "after", 3}}));
  platform::JsObject entry =
      *wire::decode(transport_->sent().back().second)->asObject()->find("entry")->asObject();
  EXPECT_TRUE(entry.erase("time"));
  EXPECT_EQ(entry, (platform::JsObject{{"component", "analytics"},
                                       {"op", "after"},
                                       {"args", platform::JsObject{{"name", "x"}}},
                                       {"sequence", 3}}));

  ASSERT_TRUE(actions_.run("journal.unsubscribe", {}).has_value());
  journal_.append("analytics", "unsubscribed");
  // After unsubscribing, the count stays at one and "unsubscribed" goes nowhere.
  EXPECT_EQ(pushes().size(), 1u);
}

// Closing connection 1 drops its subscription. "while closed" is 1 and "before subscribe" is 2,
// and connection 2 gets both in its answer, not as pushes; only entry 3 is pushed.
TEST_F(JournalFeedTest, ANewConnectionStartsUnsubscribed) {
  transport_->open(1);
  subscribe();
  transport_->close(1);
  EXPECT_EQ(closed_, std::vector<ConnectionId>{1});
  journal_.append("analytics", "while closed");
  transport_->open(2);
  journal_.append("analytics", "before subscribe");
  EXPECT_TRUE(pushes().empty());
  EXPECT_EQ(subscribe(), (std::vector<double>{1, 2}));
  journal_.append("analytics", "to the new page");
  using Push = std::tuple<ConnectionId, std::string, double>;
  EXPECT_EQ(pushes(), (std::vector<Push>{{2, "to the new page", 3}}));
}

// "first" is 1. Inspector 2 subscribes up to 1 and gets "to the inspector" (2). The page
// subscribes up to 2, and "to both" (3) goes to 1 and 2. After inspector 2 closes, "to the page"
// (4) goes to 1 alone, and "to nobody" (5) follows the page's unsubscribe. Inspector 3 never
// subscribed and gets nothing.
TEST_F(JournalFeedTest, EachConnectionThatAsksIsFedUntilItLeavesOrStops) {
  transport_->open(1);
  transport_->openInspector(2);
  transport_->openInspector(3);
  journal_.append("analytics", "first");
  ASSERT_TRUE(actions_.run("journal.subscribe", {}, 2).has_value());
  journal_.append("analytics", "to the inspector");
  ASSERT_TRUE(actions_.run("journal.subscribe", {}, 1).has_value());
  journal_.append("analytics", "to both");
  // A connection that is gone, or never was, is fed nothing.
  EXPECT_FALSE(actions_.run("journal.subscribe", {}, 9).has_value());
  transport_->closeInspector(2);
  EXPECT_FALSE(actions_.run("journal.subscribe", {}, 2).has_value());
  journal_.append("analytics", "to the page");
  ASSERT_TRUE(actions_.run("journal.unsubscribe", {}, 1).has_value());
  journal_.append("analytics", "to nobody");

  using Push = std::tuple<ConnectionId, std::string, double>;
  std::vector<Push> got = pushes();
  // Sorting removes any dependence on the order in which one entry is sent to several connections.
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<Push>{{1, "to both", 3},
                                    {1, "to the page", 4},
                                    {2, "to both", 3},
                                    {2, "to the inspector", 2}}));
}

TEST_F(JournalFeedTest, TheAnswerIsTheNewestPageAndOlderPagesAreRead) {
  transport_->open(1);
  for (int i = 0; i < 5; ++i) journal_.append("analytics", "op");
  bool more = false;
  // With five entries and limit 2, the answer is the newest two, with "more" set.
  EXPECT_EQ(subscribe({{"limit", 2}}, &more), (std::vector<double>{4, 5}));
  EXPECT_TRUE(more);
  EXPECT_EQ(page("journal.read", {{"before", 4}, {"limit", 2}}, &more),
            (std::vector<double>{2, 3}));
  EXPECT_TRUE(more);
  EXPECT_EQ(page("journal.read", {{"before", 2}, {"limit", 2}}, &more), (std::vector<double>{1}));
  EXPECT_FALSE(more);
  // The answer covered up to 5, so entry 6 is pushed once.
  journal_.append("analytics", "pushed");
  EXPECT_EQ(pushes().size(), 1u);

  // A zero limit fails in journalQuery before the lock is taken, so no subscription is recorded.
  const DeviceResult wrong = actions_.run("journal.subscribe", {{"limit", 0}});
  EXPECT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "limit must be a positive integer");
}

TEST_F(JournalFeedTest, EveryEntryArrivesExactlyOnceWhileOthersAppend) {
  transport_->open(1);
  constexpr int kEntries = 2000;
  // The writer appends while the subscription is taken, so the page boundary falls at an unknown
  // point.
  std::thread writer([this] {
    for (int i = 0; i < kEntries; ++i) journal_.append("stress", "op");
  });
  bool more = false;
  const std::vector<double> answered = subscribe({{"limit", 50}}, &more);
  writer.join();
  // A multiset keeps duplicates, so an entry delivered both in the answer and as a push would be
  // counted twice.
  std::multiset<double> seen(answered.begin(), answered.end());
  for (const auto& push : pushes()) seen.insert(std::get<2>(push));
  // Then older pages, from the oldest entry the subscriber holds, as the console reads them.
  for (double oldest = answered.empty() ? 0 : answered.front(); more;) {
    const std::vector<double> older =
        page("journal.read", {{"before", oldest}, {"limit", 300}}, &more);
    ASSERT_FALSE(older.empty());
    seen.insert(older.begin(), older.end());
    oldest = older.front();
  }
  // The size check catches duplicates and gaps together.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kEntries));
  double expected = 1;
  // A multiset iterates in ascending order, so the sequences must run 1, 2, … 2000 with none
  // missing.
  for (double sequence : seen) EXPECT_EQ(sequence, expected++);
}

}  // namespace
}  // namespace host
