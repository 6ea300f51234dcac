/*
 * Tests the typed reads against every kind of value, resolve with and without data, and answer
 * gating for promise, kept and concurrently answered calls, checked through the answers that
 * makeCall's record collects.
 */
#include "platform/plugin_call.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/testing/recording_call.h"

namespace platform {
namespace {

using testing::makeCall;

// Every kind of value under "v", read with every typed read.
TEST(PluginCallTest, TypedReadsYieldOnlyTheirOwnType) {
  struct Case {
    const char* name;
    JsValue value;
    // Each flag says whether the read of the same name should yield a value.
    bool string, boolean, integer, number, object, array;
  };
  const Case cases[] = {
      {"null", nullptr, false, false, false, false, false, false},
      {"true", true, false, true, false, false, false, false},
      {"false", false, false, true, false, false, false, false},
      {"whole number", 3.0, false, false, true, true, false, false},
      {"fraction", 2.5, false, false, false, true, false, false},
      {"huge number", 1e20, false, false, false, true, false, false},
      {"empty string", "", true, false, false, false, false, false},
      {"numeric string", "12", true, false, false, false, false, false},
      {"string true", "true", true, false, false, false, false, false},
      {"array", JsArray{1, 2}, false, false, false, false, false, true},
      {"object", JsObject{{"k", 1}}, false, false, false, false, true, false},
  };
  for (const auto& c : cases) {
    // A fresh call per case keeps each value alone under "v".
    auto [call, record] = makeCall("m", JsObject{{"v", c.value}});
    SCOPED_TRACE(c.name);
    EXPECT_EQ(call->getString("v").has_value(), c.string);
    EXPECT_EQ(call->getBoolean("v").has_value(), c.boolean);
    EXPECT_EQ(call->getInt("v").has_value(), c.integer);
    EXPECT_EQ(call->getDouble("v").has_value(), c.number);
    EXPECT_EQ(call->getObject("v").has_value(), c.object);
    EXPECT_EQ(call->getArray("v").has_value(), c.array);
    // A missing key reads as absent for every read.
    EXPECT_FALSE(call->getString("missing") || call->getBoolean("missing") ||
                 call->getInt("missing") || call->getDouble("missing") ||
                 call->getObject("missing") || call->getArray("missing"));
  }
}

TEST(PluginCallTest, ReadsReturnTheValues) {
  auto [call, record] = makeCall(
      "m", JsObject{{"s", "text"}, {"b", false}, {"i", -7}, {"d", 0.5}, {"o", JsObject{{"x", 1}}}});
  EXPECT_EQ(call->getString("s"), "text");
  EXPECT_EQ(call->getBoolean("b"), false);
  EXPECT_EQ(call->getInt("i"), -7);
  EXPECT_EQ(call->getDouble("d"), 0.5);
  EXPECT_EQ(call->getObject("o"), (JsObject{{"x", 1}}));
}

TEST(PluginCallTest, PromiseCallTakesOneAnswerAndDropsTheRest) {
  // No keep-alive is set, so this call is gated as a promise.
  auto [call, record] = makeCall("m", {}, "c1");
  call->reject("first");
  // Later answers are dropped whatever their kind; only the first reject is sent.
  call->resolve();
  call->unimplemented("third");
  ASSERT_EQ(record->answers().size(), 1u);
  EXPECT_EQ(record->answers()[0].kind, CallAnswer::Kind::kReject);
  EXPECT_EQ(record->answers()[0].message, "first");
  EXPECT_EQ(record->dropped().size(), 2u);
}

TEST(PluginCallTest, ResolveWithDataDiffersFromResolveWithout) {
  auto [withData, r1] = makeCall("m");
  // An empty object still counts as data and must stay distinct from resolve().
  withData->resolve(JsObject{});
  auto [without, r2] = makeCall("m");
  without->resolve();
  ASSERT_TRUE(r1->only() && r2->only());
  EXPECT_TRUE(r1->only()->data.has_value());
  EXPECT_FALSE(r2->only()->data.has_value());
}

TEST(PluginCallTest, KeptCallTakesEveryAnswer) {
  auto [call, record] = makeCall("m", {}, "k1");
  // Keep-alive is set before answering, so all three answers pass the gate and none is dropped.
  call->setKeepAlive(true);
  call->resolve(JsObject{{"n", 1}});
  call->reject("error");
  call->resolve(JsObject{{"n", 2}});
  EXPECT_EQ(record->answers().size(), 3u);
  EXPECT_TRUE(record->dropped().empty());
}

TEST(PluginCallTest, ConcurrentAnswersToAPromiseCallSendExactlyOne) {
  auto [call, record] = makeCall("m", {}, "c1");
  std::vector<std::thread> threads;
  // Each thread holds its own copy of the shared pointer; the atomic exchange lets one resolve
  // through and drops the other seven.
  for (int i = 0; i < 8; ++i) threads.emplace_back([c = call] { c->resolve(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(record->answers().size(), 1u);
  EXPECT_EQ(record->dropped().size(), 7u);
}

}  // namespace
}  // namespace platform
