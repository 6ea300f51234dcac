/*
 * Drives DeviceFactsKeeper over a MemoryDeviceFactsStore and a manual clock that stands at
 * kFirstLaunch. Each launch() builds a new keeper on the same store, as an app restart would, with
 * random bytes chosen by the test.
 */
#include "host/services/remote_config/device_facts_keeper.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/services/common/document.h"
#include "host/testing/function_random.h"
#include "host/testing/manual_clock.h"

namespace host::services::remote_config {
namespace {

const Instant kFirstLaunch{std::chrono::milliseconds(1'767'225'600'000)};

// Fills the bytes with 0, 1, 2 and so on. The first byte becomes 0x70 once the id's top bits are
// forced, so the id starts with 'c'.
Result<> counting(std::span<std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
  return {};
}

class DeviceFactsKeeperTest : public ::testing::Test {
 protected:
  std::unique_ptr<DeviceFactsKeeper> launch(testing::FunctionRandom::Fill fill = counting) {
    testing::FunctionRandom random(std::move(fill));
    return std::make_unique<DeviceFactsKeeper>(store_, random, clock_);
  }
  MemoryDeviceFactsStore store_;
  testing::ManualClock clock_{kFirstLaunch};
};

TEST_F(DeviceFactsKeeperTest, MakesTheInstallationOnceAndKeepsItAcrossLaunches) {
  const DeviceFacts first = launch()->facts();
  ASSERT_TRUE(first.installationId);
  // An id can start only with 'c' to 'f', because its first four bits are fixed to 0111.
  EXPECT_THAT(*first.installationId, ::testing::MatchesRegex("[c-f][A-Za-z0-9_-]{21}"));
  EXPECT_EQ(first.firstOpen, kFirstLaunch);
  EXPECT_EQ(store_.load(), first);

  // The next launch finds them kept, whatever its random bytes and clock would make.
  const DeviceFacts again = launch([](std::span<std::uint8_t> bytes) -> Result<> {
                              std::fill(bytes.begin(), bytes.end(), 0xff);
                              return {};
                            })->facts();
  EXPECT_EQ(again, first);
}

TEST_F(DeviceFactsKeeperTest, WithoutRandomBytesTheDeviceHasNoInstallationId) {
  const DeviceFacts facts =
      launch([](std::span<std::uint8_t>) -> Result<> { return fail("no entropy"); })->facts();
  EXPECT_FALSE(facts.installationId);
  EXPECT_EQ(facts.firstOpen, kFirstLaunch);
}

TEST_F(DeviceFactsKeeperTest, KeepsWhatIsSetAndNothingOfARefusedChange) {
  auto keeper = launch();
  auto changed = keeper->apply(*decodeDocument(R"({"country": "DE", "language": "de-DE"})"));
  ASSERT_TRUE(changed) << changed.error().message;
  keeper->setUserProperty("tier", "gold");
  EXPECT_EQ(store_.load()->country, "DE");
  EXPECT_EQ(store_.load()->userProperties.at("tier"), "gold");

  // "language" is valid here, but it is not kept, because "country" in the same change is refused.
  auto refused = keeper->apply(*decodeDocument(R"({"language": "fr", "country": 7})"));
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, ::testing::HasSubstr("country"));
  EXPECT_EQ(keeper->facts().language, "de-DE");

  keeper->setUserProperty("tier", std::nullopt);
  EXPECT_FALSE(keeper->facts().userProperties.contains("tier"));
  // A new keeper on the same store reads back the removal, which shows that setUserProperty saved
  // it.
  EXPECT_EQ(launch()->facts(), keeper->facts());
}

}  // namespace
}  // namespace host::services::remote_config
