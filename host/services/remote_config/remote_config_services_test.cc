/*
 * Tests how the services join the journal, the facts and the device actions. A journal entry
 * reaches the facts through the journal's watcher, and the device channel sets and reads those
 * facts. The fixture holds the services in an optional so that a test can end them while the
 * journal lives on.
 */
#include "host/services/remote_config/remote_config_services.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "host/adapters/openssl_random.h"
#include "host/adapters/openssl_sha256.h"
#include "host/testing/fixed_time_zones.h"
#include "host/testing/manual_clock.h"

namespace host::services::remote_config {
namespace {

using platform::JsObject;
using platform::JsValue;
using Properties = std::map<std::string, std::string, std::less<>>;

class RemoteConfigServicesTest : public ::testing::Test {
 protected:
  // Built in place inside the optional, after the journal, so that reset() can end the services
  // while the journal outlives them.
  RemoteConfigServicesTest() { services_.emplace(journal_, zones_, sha256_, clock_, random_); }

  Properties userProperties() const { return services_->facts.facts().userProperties; }

  host::testing::ManualClock clock_;
  OpenSslRandom random_;
  Journal journal_{clock_};  // outlives the services, as a phone's does
  host::testing::FixedTimeZones zones_;
  OpenSslSha256 sha256_;
  std::optional<RemoteConfigServices> services_;
};

TEST_F(RemoteConfigServicesTest, TheUserPropertiesTheAppSetsThroughAnalyticsBecomeFacts) {
  journal_.append("analytics", "setUserProperty", {{"name", "tier"}, {"value", "gold"}});
  EXPECT_EQ(userProperties(), (Properties{{"tier", "gold"}}));
  // A null value takes the property away again, which leaves no user properties at all.
  journal_.append("analytics", "setUserProperty", {{"name", "tier"}, {"value", JsValue()}});
  EXPECT_EQ(userProperties(), Properties{});

  // Nothing else that is journaled is a fact.
  journal_.append("analytics", "logEvent", {{"name", "tier"}, {"value", "silver"}});
  // Each of these is refused: a service other than analytics, a name that is not a string, and a
  // missing value.
  journal_.append("remoteConfig", "setUserProperty", {{"name", "tier"}, {"value", "silver"}});
  journal_.append("analytics", "setUserProperty", {{"name", 7}, {"value", "silver"}});
  journal_.append("analytics", "setUserProperty", {{"name", "tier"}});
  EXPECT_EQ(userProperties(), Properties{});

  // Once the services are gone the journal's watcher reaches no facts (under ASan, reaching
  // them would be a use after their end).
  services_.reset();
  journal_.append("analytics", "setUserProperty", {{"name", "tier"}, {"value", "gold"}});
  // Six analytics entries, counting the one appended after the reset; the remoteConfig entry is
  // not among them.
  EXPECT_EQ(journal_.read("analytics").size(), 6u);
}

TEST_F(RemoteConfigServicesTest, TheDeviceChannelChangesAndReadsTheFacts) {
  DeviceActions actions;
  services_->registerActions(actions);

  // The answer to setFacts is the full set of facts, so the country can be read back from it.
  const DeviceResult set = actions.run("device.setFacts", {{"facts", JsObject{{"country", "DE"}}}});
  ASSERT_TRUE(set) << set.error().message;
  ASSERT_TRUE(*set);
  const JsValue* country = (*set)->find("country");
  ASSERT_TRUE(country != nullptr && country->isString());
  EXPECT_EQ(*country->asString(), "DE");
  EXPECT_EQ(services_->facts.facts().country, "DE");

  const DeviceResult read = actions.run("device.facts", {});
  ASSERT_TRUE(read) << read.error().message;
  // Reading the facts answers exactly what setting them answered.
  EXPECT_EQ(*read, *set);

  // A missing "facts" member and a country that is not a string both fail, and the facts stay as
  // they were.
  EXPECT_FALSE(actions.run("device.setFacts", {}));
  EXPECT_FALSE(actions.run("device.setFacts", {{"facts", JsObject{{"country", 7}}}}));
  EXPECT_EQ(services_->facts.facts().country, "DE");
  // The service's own actions come with them.
  EXPECT_TRUE(actions.run("remoteConfig.state", {}));
}

}  // namespace
}  // namespace host::services::remote_config
