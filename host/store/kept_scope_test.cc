#include "host/store/kept_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/testing/scratch_folder.h"

namespace host {
namespace {

using platform::JsArray;
using platform::JsValue;
using ::testing::ElementsAre;
using ::testing::Pair;

class KeptScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open({folder_.file("state.db")});
    ASSERT_TRUE(store) << store.error().message;
    store_ = std::move(*store);
  }

  testing::ScratchFolder folder_;
  std::unique_ptr<Store> store_;
};

TEST_F(KeptScopeTest, KeepsJsonValuesUnderItsScope) {
  const KeptScope kept(store_.get(), Keeper::device, "messaging");
  (void)kept.write("token", JsValue("t1"));
  // Changes are written in the order they were queued: waiting for the last waits for all.
  kept.change({{"topics", JsValue(JsArray{"news"})}, {"token", std::nullopt}, {"id", 7.0}}).wait();
  EXPECT_EQ(kept.read("token"), std::nullopt);
  EXPECT_EQ(kept.read("topics"), JsValue(JsArray{"news"}));
  // A text that is not JSON reads as nothing.
  ASSERT_TRUE(store_->write(Keeper::device, "messaging", "broken", "{"));
  EXPECT_EQ(kept.read("broken"), std::nullopt);
  EXPECT_THAT(kept.readAll(),
              ElementsAre(Pair("topics", JsValue(JsArray{"news"})), Pair("id", JsValue(7.0))));

  kept.eraseAll().wait();
  EXPECT_TRUE(kept.readAll().empty());
  // Without a store a scope keeps nothing.
  const KeptScope none(nullptr, Keeper::device, "messaging");
  none.write("token", JsValue("t1")).wait();
  EXPECT_EQ(none.read("token"), std::nullopt);
}

// A read or a write that fails is one line on standard error naming what was done, the scope, the
// key and the file; the read gives nothing.
TEST_F(KeptScopeTest, ReportsEachFailureWithItsScopeKeyAndFile) {
  const KeptScope kept(store_.get(), Keeper::device, "messaging");
  // The kept values' table is gone: every statement on it fails.
  ASSERT_TRUE(
      store_->transaction([](sql::Connection& db) { return db.execute("DROP TABLE kept"); }));
  const struct {
    std::function<void()> run;
    std::string says;
  } cases[] = {
      {[&] { EXPECT_EQ(kept.read("token"), std::nullopt); }, "read messaging/token"},
      {[&] { EXPECT_TRUE(kept.readAll().empty()); }, "read messaging/*"},
      {[&] { kept.write("token", JsValue("t1")).wait(); }, "keep messaging/token"},
      {[&] { kept.erase("token").wait(); }, "keep messaging/token"},
      {[&] {
         kept.change({{"a", JsValue(1.0)}, {"b", std::nullopt}}).wait();
       },
       "keep messaging/*"},
      {[&] { kept.eraseAll().wait(); }, "forget messaging/*"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    c.run();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "app: could not " + c.says + " in " + store_->file() + ": no such table: kept\n");
  }
}

}  // namespace
}  // namespace host
