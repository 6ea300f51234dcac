#include "host/store/store_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/store/store.h"
#include "host/testing/held_writer.h"
#include "host/testing/scratch_folder.h"

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

class StoreWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open({folder_.file("state.db")});
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
  }

  std::vector<std::string> keptKeys() {
    auto items = store_->readAll(Keeper::device, "test");
    EXPECT_TRUE(items) << items.error().message;
    std::vector<std::string> keys;
    if (items) {
      for (const KeptItem& item : *items) keys.push_back(item.key);
    }
    return keys;
  }

  testing::ScratchFolder folder_;
  std::unique_ptr<Store> store_;
};

StoreWriter::Work keep(const std::string& key) {
  return Store::changeWork(Keeper::device, "test", {{key, "1"}});
}

// The works queued while the writer is busy are written together, in one transaction, each in a
// savepoint of its own: what happens to one of them happens to it alone, unless it ends the whole
// transaction.
TEST_F(StoreWriterTest, WritesWhatWaitsTogetherAndEachFailureAlone) {
  const struct {
    std::string label;
    StoreWriter::Work middle;
    std::vector<bool> succeeded;  // of the three works, in order
    std::vector<std::string> kept;
  } cases[] = {
      {"a work that fails is undone alone",
       [](sql::Connection& db) -> Result<> {
         if (auto ran = keep("b")(db); !ran) return ran;
         return fail("stopped halfway");
       },
       {true, false, true},
       {"a", "c"}},
      {"what a work throws is its failure",
       [](sql::Connection&) -> Result<> { throw std::runtime_error("no memory"); },
       {true, false, true},
       {"a", "c"}},
      {"a work that ends the transaction undoes the works before it in it",
       [](sql::Connection& db) -> Result<> {
         (void)db.execute("ROLLBACK");
         return fail("rolled back");
       },
       {false, false, true},
       {"c"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(store_->eraseAll(Keeper::device, "test"));
    std::mutex mutex;
    std::vector<bool> succeeded;
    auto record = [&](const Result<>& result) {
      std::lock_guard lock(mutex);
      succeeded.push_back(bool(result));
    };
    StoreWriter::Ticket last = 0;
    {
      testing::HeldWriter held(*store_);
      store_->writer().post(keep("a"), record);
      store_->writer().post(c.middle, record);
      last = store_->writer().post(keep("c"), record);
    }
    store_->writer().waitFor(last);
    EXPECT_THAT(succeeded, ElementsAreArray(c.succeeded));
    EXPECT_THAT(keptKeys(), ElementsAreArray(c.kept));
  }
}

// Threads that each change a value under their own lock and queue its writing there, then wait
// for it with the lock let go: once a thread's wait returns, its change, or a later one, is on
// disk, and the last change queued is the last written.
TEST_F(StoreWriterTest, AWaitReturnsOnceTheChangeAndEveryEarlierOneIsCommitted) {
  constexpr int kThreads = 4;
  constexpr int kChanges = 50;
  std::mutex serviceLock;
  int value = 0;
  std::vector<std::thread> threads;
  std::vector<std::string> faults[kThreads];
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kChanges; ++i) {
        int mine = 0;
        StoreWriter::Ticket ticket = 0;
        {
          std::lock_guard lock(serviceLock);
          mine = ++value;
          ticket = store_->writer().post(
              Store::changeWork(Keeper::device, "test", {{"value", std::to_string(mine)}}));
        }
        store_->writer().waitFor(ticket);
        auto kept = store_->read(Keeper::device, "test", "value");
        if (!kept || !*kept || std::stoi(**kept) < mine) faults[t].push_back(std::to_string(mine));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& fault : faults) EXPECT_THAT(fault, ElementsAre()) << "answered, not kept";
  EXPECT_EQ(*store_->read(Keeper::device, "test", "value"), std::to_string(kThreads * kChanges));
}

TEST_F(StoreWriterTest, AWaitOnTheWritersOwnThreadEndsTheProgramInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out of release builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)store_->transaction(
                   [this](sql::Connection&) { return store_->eraseAll(Keeper::device, "test"); }),
               "StoreWriter::run must not run on the worker \"store\"");
#endif
}

}  // namespace
}  // namespace host
