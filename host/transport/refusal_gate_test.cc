#include "host/transport/refusal_gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace host {
namespace {

using std::chrono::milliseconds;

TEST(RefusalGateTest, JournalsTenASecondAndCountsTheRestForTheNextSecond) {
  const RefusalGate::TimePoint start{std::chrono::hours(1)};
  RefusalGate gate;
  // The first ten of the second that begins at the first refusal are journaled.
  for (int i = 0; i < 10; ++i) {
    const RefusalGate::Decision decision = gate.admit(start + milliseconds(i));
    EXPECT_TRUE(decision.journal) << i;
    EXPECT_EQ(decision.leftOutBefore, 0u) << i;
  }
  EXPECT_FALSE(gate.leftOutDue());
  EXPECT_FALSE(gate.admit(start + milliseconds(500)).journal);
  EXPECT_FALSE(gate.admit(start + milliseconds(999)).journal);
  EXPECT_EQ(gate.leftOutDue(), start + milliseconds(1000));
  EXPECT_EQ(gate.takeLeftOut(start + milliseconds(999)), 0u) << "taken before the second ended";

  // The first refusal of a later second is told the count of the one before, once.
  const RefusalGate::Decision next = gate.admit(start + milliseconds(1000));
  EXPECT_TRUE(next.journal);
  EXPECT_EQ(next.leftOutBefore, 2u);
  EXPECT_FALSE(gate.leftOutDue());

  // Or the count is taken once the second has passed, with no refusal after it.
  for (int i = 0; i < 12; ++i) gate.admit(start + milliseconds(1100));
  EXPECT_EQ(gate.takeLeftOut(start + milliseconds(2000)), 3u);
  EXPECT_EQ(gate.takeLeftOut(start + milliseconds(2000)), 0u);
  EXPECT_EQ(gate.admit(start + milliseconds(2500)).leftOutBefore, 0u);

  // When the server stops, whatever is counted is taken at once.
  for (int i = 0; i < 10; ++i) gate.admit(start + milliseconds(2600));
  EXPECT_EQ(gate.takeAllLeftOut(), 1u);
  EXPECT_EQ(gate.takeAllLeftOut(), 0u);
}

}  // namespace
}  // namespace host
