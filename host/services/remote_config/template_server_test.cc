/*
 * Tests TemplateServer. The server serves the current template under an etag and publishes a new
 * version when If-Match is the current etag or "*". It can also validate without publishing, roll
 * back by republishing a kept version, list versions in pages, and forget versions that are too
 * many or too old. Each test gives the server the fixture's in-memory history, fixed zones,
 * SHA-256 adapter and manual clock, so a second server built over the same history stands for a
 * restart.
 */
#include "host/services/remote_config/template_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/adapters/openssl_sha256.h"
#include "host/services/common/document.h"
#include "host/testing/fixed_time_zones.h"
#include "host/testing/manual_clock.h"

namespace host::services::remote_config {
namespace {

using platform::JsObject;
using platform::JsValue;
using ::testing::HasSubstr;

// On a decode error this records a failure with the decoder's message and returns a default
// JsValue, so the test can still run its own checks.
JsValue doc(std::string_view text) {
  auto value = decodeDocument(text);
  EXPECT_TRUE(value) << value.error().message;
  return value ? *value : JsValue();
}

// withValue("one") gives parameter "k" the default "one" and the description "set one". The text
// goes into the JSON as it is, so it must hold no quote or backslash.
JsValue withValue(std::string_view value) {
  return doc(R"({"parameters": {"k": {"defaultValue": {"value": ")" + std::string(value) +
             R"("}}}, "version": {"description": "set )" + std::string(value) + R"("}})");
}

// Returns "" when there is no parameter or no default, and otherwise expects the default to hold a
// plain string, as withValue makes it.
std::string servedValue(const ServedTemplate& served) {
  const auto& parameters = served.tmpl->parameters;
  if (parameters.empty() || !parameters[0].defaultValue) return "";
  return std::get<std::string>(*parameters[0].defaultValue);
}

const Instant kStart(std::chrono::sys_days(std::chrono::year(2026) / 1 / 1));

class TemplateServerTest : public ::testing::Test {
 protected:
  // Built over the fixture's members, so calling it after some publishes gives a server that sees
  // what the earlier one wrote.
  std::unique_ptr<TemplateServer> makeServer() {
    return std::make_unique<TemplateServer>(history_, zones_, sha256_, clock_);
  }
  // Each publish a second after the one before, from 2026-01-01.
  RestResult<ServedTemplate> publish(std::string_view value, std::string_view ifMatch = "*") {
    // Moving the clock first puts publish n at kStart + n seconds, which the time-range listing
    // cases depend on.
    clock_.advance(std::chrono::seconds(1));
    return server_->publish(withValue(value), ifMatch, false, {});
  }
  std::vector<std::int64_t> keptNumbers() const {
    std::vector<std::int64_t> numbers;
    for (const Version& version : history_.versions()) numbers.push_back(version.number);
    return numbers;
  }

  MemoryTemplateHistory history_;
  testing::FixedTimeZones zones_;
  OpenSslSha256 sha256_;
  testing::ManualClock clock_{kStart};
  // Declared last, so every member that makeServer reads is already constructed when this
  // initializer runs.
  std::unique_ptr<TemplateServer> server_ = makeServer();
};

// With nothing published, the server serves an empty version 0 and adds nothing to the history.
TEST_F(TemplateServerTest, ServesVersionZeroBeforeAnyPublish) {
  const ServedTemplate served = server_->current();
  EXPECT_EQ(served.tmpl->version.number, 0);
  EXPECT_TRUE(served.tmpl->parameters.empty());
  EXPECT_THAT(served.etag, ::testing::MatchesRegex("etag-0-[0-9a-f]{16}"));
  EXPECT_TRUE(history_.versions().empty());
}

TEST_F(TemplateServerTest, PublishesOnlyAgainstTheCurrentETagOrAStar) {
  const std::string first = server_->current().etag;
  struct Case {
    std::optional<std::string> ifMatch;  // nullopt: no header
    Status status;                       // kInternal: published
    UpdateType type = UpdateType::kUnspecified;
  };
  // The cases share one server in order. The third case publishes with the first etag, which makes
  // that etag stale for the fourth, and "*" then forces version 2.
  const Case cases[] = {
      {std::nullopt, Status::kFailedPrecondition},
      {"etag-0-0000000000000000", Status::kFailedPrecondition},
      {first, Status::kInternal, UpdateType::kIncrementalUpdate},
      {first, Status::kFailedPrecondition},  // stale now
      {"*", Status::kInternal, UpdateType::kForcedUpdate},
  };
  // Raised only by the cases that publish, so those cases expect 1 and then 2.
  std::int64_t version = 0;
  for (const Case& c : cases) {
    const std::string before = server_->current().etag;
    auto published = server_->publish(withValue("v"), c.ifMatch, false, {});
    if (c.status != Status::kInternal) {
      ASSERT_FALSE(published) << c.ifMatch.value_or("(none)");
      EXPECT_EQ(published.error().status, c.status);
      EXPECT_THAT(published.error().message, HasSubstr(before));
      EXPECT_EQ(server_->current().etag, before);
      continue;
    }
    ASSERT_TRUE(published) << published.error().message;
    EXPECT_EQ(published->tmpl->version.number, ++version);
    EXPECT_EQ(published->tmpl->version.updateType, c.type);
    EXPECT_EQ(published->tmpl->version.description, "set v");
    EXPECT_NE(published->etag, before);
    EXPECT_EQ(server_->current().etag, published->etag);
  }
}

TEST_F(TemplateServerTest, ValidatingAloneOrRefusingChangesNothing) {
  ASSERT_TRUE(publish("one"));
  const ServedTemplate before = server_->current();

  // The true argument asks for validation alone: the result holds the checked template but still
  // the current etag.
  auto validated = server_->publish(withValue("two"), "*", true, {});
  ASSERT_TRUE(validated);
  EXPECT_EQ(servedValue(*validated), "two");
  EXPECT_EQ(validated->etag, before.etag);

  auto refused = server_->publish(
      doc(R"({"parameters": {"1st": {"defaultValue": {"value": "x"}}}})"), "*", false, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, Status::kInvalidArgument);
  EXPECT_THAT(refused.error().message, HasSubstr(R"(parameters["1st"])"));

  EXPECT_EQ(server_->current().etag, before.etag);
  EXPECT_EQ(servedValue(server_->current()), "one");
  EXPECT_EQ(history_.versions().size(), 1u);
}

TEST_F(TemplateServerTest, RollsBackToAKeptOlderVersionAsANewOne) {
  ASSERT_TRUE(publish("one"));
  ASSERT_TRUE(publish("two"));
  // After versions 1 and 2, rolling back to 1 publishes version 3 with the content of 1. It is
  // marked as a rollback from 1 and carries the origin given here.
  auto rolled = server_->rollback(1, {UpdateOrigin::kConsole, ""});
  ASSERT_TRUE(rolled) << rolled.error().message;
  EXPECT_EQ(servedValue(*rolled), "one");
  EXPECT_EQ(rolled->tmpl->version.number, 3);
  EXPECT_EQ(rolled->tmpl->version.updateType, UpdateType::kRollback);
  EXPECT_EQ(rolled->tmpl->version.rollbackSource, 1);
  EXPECT_EQ(rolled->tmpl->version.updateOrigin, UpdateOrigin::kConsole);

  for (std::int64_t number : {0, 3, 4, -1}) {  // never kept, the current, newer, nonsense
    auto refused = server_->rollback(number, {});
    ASSERT_FALSE(refused) << number;
    EXPECT_EQ(refused.error().status, Status::kNotFound) << number;
  }
  EXPECT_EQ(server_->current().tmpl->version.number, 3);
}

TEST_F(TemplateServerTest, GetsAKeptVersionByItsNumber) {
  ASSERT_TRUE(publish("one"));
  ASSERT_TRUE(publish("two"));
  auto old = server_->get(1);
  ASSERT_TRUE(old);
  EXPECT_EQ(servedValue(*old), "one");
  EXPECT_EQ(old->tmpl->version.description, "set one");
  EXPECT_EQ(servedValue(*server_->get(std::nullopt)), "two");
  EXPECT_EQ(server_->get(9).error().status, Status::kNotFound);
}

TEST_F(TemplateServerTest, KeepsTheNewestVersionsAndPagesThroughThemNewestFirst) {
  // The expected first and last numbers, 305 and 6, together with the kept count imply 300 kept
  // versions. Version 5 is therefore gone.
  for (std::size_t i = 0; i < kKeptVersions + 5; ++i) ASSERT_TRUE(publish("v"));
  EXPECT_EQ(history_.versions().size(), kKeptVersions);
  EXPECT_EQ(server_->rollback(5, {}).error().status, Status::kNotFound);

  VersionQuery query;
  // 300 versions at 120 per page come back as 120, 120 and 60, which makes three pages.
  query.pageSize = 120;
  std::vector<std::string> numbers;
  int pages = 0;
  for (;;) {
    auto page = server_->listVersions(query);
    ASSERT_TRUE(page);
    ++pages;
    for (const JsValue& version : *page->find("versions")->asArray()) {
      numbers.push_back(*version.asObject()->find("versionNumber")->asString());
    }
    const JsValue* next = page->find("nextPageToken");
    if (next == nullptr) break;
    // The token is a version number sent as a string. The loop ends at the page that has none.
    query.pageToken = std::stoll(*next->asString());
  }
  EXPECT_EQ(pages, 3);
  ASSERT_EQ(numbers.size(), kKeptVersions);
  EXPECT_EQ(numbers.front(), "305");
  EXPECT_EQ(numbers.back(), "6");
}

TEST_F(TemplateServerTest, ForgetsVersionsOlderThanNinetyDaysAtEachPublishAndAtStart) {
  using std::chrono::days;
  ASSERT_TRUE(publish("one"));  // kStart + 1 s
  clock_.set(kStart + days(10));
  ASSERT_TRUE(publish("two"));  // kStart + 10 days + 1 s
  clock_.set(kStart + days(100));
  // This publish happens at kStart + 100 days + 1 s, exactly 90 days after two. Two stays, and
  // one, at 100 days old, goes.
  ASSERT_TRUE(publish("three"));
  EXPECT_EQ(keptNumbers(), (std::vector<std::int64_t>{3, 2})) << "two is 90 days old, not older";
  EXPECT_EQ(server_->rollback(1, {}).error().status, Status::kNotFound);
  EXPECT_EQ(server_->get(1).error().status, Status::kNotFound);

  // Four lands at kStart + 100 days + 2 s, one second past 90 days after two, so two goes now.
  ASSERT_TRUE(publish("four"));
  EXPECT_EQ(keptNumbers(), (std::vector<std::int64_t>{4, 3}));

  // A server that starts long after forgets every old version but the one it serves.
  clock_.set(kStart + days(400));
  // Building a server also prunes the history. Version 4 is kept although it is 300 days old,
  // because it is the one served.
  server_ = makeServer();
  EXPECT_EQ(keptNumbers(), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(servedValue(server_->current()), "four");
  EXPECT_EQ(server_->current().tmpl->version.number, 4);
}

TEST_F(TemplateServerTest, ListsVersionsWithinTheirNumbersAndTimes) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(publish("v"));  // at seconds 1..5
  const auto at = [](int second) { return kStart + std::chrono::seconds(second); };
  struct Case {
    VersionQuery query;
    std::vector<std::string> numbers;
  };
  // Version n is at second n. The start time is inclusive and the end time exclusive, so seconds 2
  // to 4 give 3 and 2. endVersionNumber is inclusive, and pageSize cuts from the newest end.
  const Case cases[] = {
      {{}, {"5", "4", "3", "2", "1"}},
      {{.endVersionNumber = 3}, {"3", "2", "1"}},
      {{.startTime = at(2), .endTime = at(4)}, {"3", "2"}},
      {{.pageSize = 2, .endVersionNumber = 4}, {"4", "3"}},
  };
  for (const Case& c : cases) {
    auto page = server_->listVersions(c.query);
    ASSERT_TRUE(page);
    std::vector<std::string> numbers;
    for (const JsValue& version : *page->find("versions")->asArray()) {
      numbers.push_back(*version.asObject()->find("versionNumber")->asString());
    }
    EXPECT_EQ(numbers, c.numbers);
  }
}

TEST_F(TemplateServerTest, AServerMadeFromAHistoryServesItsNewestVersion) {
  ASSERT_TRUE(publish("one"));
  ASSERT_TRUE(publish("two"));
  const std::string etag = server_->current().etag;
  server_ = makeServer();
  EXPECT_EQ(servedValue(server_->current()), "two");
  EXPECT_EQ(server_->current().tmpl->version.number, 2);
  // The restarted server gives version 2 the same etag, so a client holding that etag can publish
  // version 3.
  EXPECT_EQ(server_->current().etag, etag);
  auto next = publish("three", etag);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_EQ(next->tmpl->version.number, 3);
}

TEST_F(TemplateServerTest, TellsItsListenersOfEachTemplateServed) {
  std::vector<std::string> told;
  server_->onPublish(
      [&told](const ServedTemplate& served) { told.push_back(servedValue(served)); });
  ASSERT_TRUE(publish("one"));
  ASSERT_TRUE(server_->publish(withValue("checked"), "*", true, {}));
  ASSERT_TRUE(
      server_->publish(withValue("quiet"), "*", false, {UpdateOrigin::kConsole, "", false}));
  ASSERT_TRUE(publish("two"));
  ASSERT_TRUE(server_->rollback(1, {}));
  // The validation-only call and the publish whose options end in false tell no listener. The
  // rollback does.
  EXPECT_EQ(told, (std::vector<std::string>{"one", "two", "one"}));
}

}  // namespace
}  // namespace host::services::remote_config
