/*
 * Exercises ServiceApi against a real TemplateServer over an in-memory history, a push service
 * whose deliveries are collected, and a fake main queue. The call helper sends each request
 * through handle, checks that nothing is answered before the queue runs, then runs the queue.
 * journaled reads back the "rest" entries. The tests cover each route's status and error field,
 * the ETag publish and rollback flow, which requests go to templateWork, sends and topic batches,
 * quota failures, the shape and journaling of server refusals, query token stripping, and the
 * served paths with their body limits.
 */
#include "host/services/rest/service_api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "host/adapters/openssl_sha256.h"
#include "host/testing/fixed_time_zones.h"
#include "host/testing/manual_clock.h"
#include "platform/testing/fake_foundation.h"

namespace host::services {
namespace {

using platform::JsObject;
using platform::JsValue;
using ::testing::HasSubstr;

// A single device whose token is always "tok". Subscriptions are kept in a set and setSubscribed
// always succeeds, so any other token, such as "x" or "nope", matches no device.
class Registration final : public messaging::DeviceRegistration {
 public:
  std::optional<std::string> token() const override { return "tok"; }
  bool isSubscribed(std::string_view topic) const override {
    return topics.contains(std::string(topic));
  }
  bool setSubscribed(const std::string& topic, bool subscribed) override {
    if (subscribed) {
      topics.insert(topic);
    } else {
      topics.erase(topic);
    }
    return true;
  }
  std::set<std::string> topics;
};

class ServiceApiTest : public ::testing::Test {
 protected:
  // Works only for api_, whose default options have no templateWork, so every request is queued on
  // the main queue. The first expectation checks that handle queued the request rather than
  // answering it inline. An empty response is returned when no answer came.
  HttpApiResponse call(std::string method, std::string target, std::string body = "",
                       std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::optional<HttpApiResponse> answer;
    api_.handle({std::move(method), std::move(target), std::move(headers), std::move(body)},
                [&answer](HttpApiResponse response) { answer = std::move(response); });
    EXPECT_FALSE(answer) << "answered before the main queue ran";
    mainQueue_.runAll();
    EXPECT_TRUE(answer);
    return answer.value_or(HttpApiResponse{});
  }
  // A body that is not a JSON object fails the test and yields an empty object, so later lookups
  // find nothing instead of crashing.
  static JsObject json(const HttpApiResponse& response) {
    const auto decoded = wire::decode(response.body);
    EXPECT_TRUE(decoded && decoded->isObject()) << response.body;
    return decoded && decoded->isObject() ? *decoded->asObject() : JsObject();
  }
  // Names are compared exactly, and a missing header gives an empty string.
  static std::string header(const HttpApiResponse& response, std::string_view name) {
    for (const auto& [field, value] : response.headers) {
      if (field == name) return value;
    }
    return "";
  }
  std::vector<JsObject> journaled() {
    std::vector<JsObject> out;
    for (const JournalEntry& entry : journal_.read("rest")) out.push_back(entry.args);
    return out;
  }

  // Members are built in declaration order, which the initializers rely on: journal_ needs clock_,
  // templates_ needs history_, zones_, sha256_ and clock_, push_ needs device_ and delivered_, and
  // api_ comes last.
  testing::ManualClock clock_;
  Journal journal_{clock_};
  platform::testing::FakeMainQueue mainQueue_;
  remote_config::MemoryTemplateHistory history_;
  testing::FixedTimeZones zones_;
  OpenSslSha256 sha256_;
  remote_config::TemplateServer templates_{history_, zones_, sha256_, clock_};
  Registration device_;
  std::vector<messaging::Delivery> delivered_;
  messaging::PushService push_{device_,
                               [this](const messaging::Delivery& delivery) {
                                 delivered_.push_back(delivery);
                                 return JsObject();
                               },
                               [] { return std::string("0:1%00"); }};
  // Default options: project demo-app, default body limits, no templateWork.
  ServiceApi api_{{}, journal_, mainQueue_, templates_, push_};
};

// The smallest template used here: one parameter "k" with default "v".
constexpr std::string_view kTemplate = R"({"parameters": {"k": {"defaultValue": {"value": "v"}}}})";
const std::string kConfig = "/v1/projects/demo-app/remoteConfig";
const std::string kSend = "/v1/projects/demo-app/messages:send";

// Each case sends one request and checks its status. For an error it also checks that the body's
// code equals the status and that the journal entry records that status and the violated field, if
// any.
TEST_F(ServiceApiTest, AnswersEachRequestWithTheServicesStatusAndErrorField) {
  struct Case {
    std::string method;
    std::string target;
    std::string body;
    std::string ifMatch;  // empty: none
    unsigned status;
    std::string field;  // of the BadRequest violation; empty: none
  };
  // A PUT without If-Match and one with an etag that is not the current one both fail with 412;
  // "*" passes the precondition, so the later PUTs reach validation. Version 7 and a rollback to 1
  // are 404 because only version 0 exists.
  const Case cases[] = {
      {"GET", kConfig, "", "", 200, ""},
      {"GET", "/v1/projects/other/remoteConfig", "", "", 404, ""},
      {"GET", kConfig + "?versionNumber=x", "", "", 400, "versionNumber"},
      {"GET", kConfig + "?versionNumber=7", "", "", 404, ""},
      {"PUT", kConfig, std::string(kTemplate), "", 412, ""},
      {"PUT", kConfig, std::string(kTemplate), "etag-0-0000000000000000", 412, ""},
      {"PUT", kConfig, R"({"parameters": {"dash-key": {"defaultValue": {"value": "v"}}}})", "*",
       400, R"(parameters["dash-key"])"},
      {"PUT", kConfig, R"({"parameters": {}, "parameters": {}})", "*", 400, ""},
      {"PUT", kConfig + "?validateOnly=maybe", std::string(kTemplate), "*", 400, "validateOnly"},
      {"DELETE", kConfig, "", "", 404, ""},
      {"GET", kConfig + ":listVersions?pageSize=0", "", "", 400, "pageSize"},
      {"GET", kConfig + ":listVersions?startTime=yesterday", "", "", 400, "startTime"},
      {"POST", kConfig + ":rollback", R"({"versionNumber": "x"})", "", 400, "versionNumber"},
      {"POST", kConfig + ":rollback", R"({"versionNumber": "1"})", "", 404, ""},
      {"POST", kSend, R"({"message": {"token": "tok", "data": {"from": "x"}}})", "", 400,
       R"(message.data["from"])"},
      {"POST", kSend, R"({"message": {"token": "tok"}, "validate_only": 3})", "", 400,
       "validate_only"},
      {"POST", kSend, "{", "", 400, ""},
      {"POST", kSend, R"({"message": {"token": "nope"}})", "", 404, ""},
      {"POST", "/v1/projects/other/messages:send", R"({"message": {"token": "tok"}})", "", 403, ""},
      {"GET", kSend, "", "", 404, ""},
      {"POST", "/iid/v1:batchAdd", R"({"to": "/topics/a b", "registration_tokens": ["tok"]})", "",
       400, "to"},
      {"GET", "/v1/projects/demo-app/elsewhere", "", "", 404, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.ifMatch.empty()) headers.emplace_back("if-match", c.ifMatch);
    const HttpApiResponse response = call(c.method, c.target, c.body, headers);
    const std::string name = c.method + " " + c.target + " " + c.body.substr(0, 60);
    EXPECT_EQ(response.status, c.status) << name << "\n" << response.body;
    const JsObject body = json(response);
    if (c.status >= 400) {
      const JsObject* error = body.find("error") ? body.find("error")->asObject() : nullptr;
      ASSERT_NE(error, nullptr) << name;
      EXPECT_EQ(error->find("code")->asNumber() ? *error->find("code")->asNumber() : 0,
                static_cast<double>(c.status))
          << name;
      // Each call appends exactly one "rest" entry, so the last entry belongs to this case.
      const JsObject last = journaled().back();
      EXPECT_EQ(*last.find("status")->asNumber(), static_cast<double>(c.status)) << name;
      const JsValue* field = last.find("field");
      EXPECT_EQ(field != nullptr ? *field->asString() : "", c.field) << name;
    }
  }
  // No case in the table published a template or delivered a message.
  EXPECT_EQ(templates_.current().tmpl->version.number, 0) << "a refused publish changed it";
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(ServiceApiTest, PublishesAgainstTheETagItServedAndRollsBack) {
  // A fresh server serves version 0 with an ETag, which is then used as If-Match.
  const HttpApiResponse got = call("GET", kConfig);
  ASSERT_EQ(got.status, 200u);
  const std::string etag = header(got, "ETag");
  EXPECT_EQ(*json(got).find("version")->asObject()->find("versionNumber")->asString(), "0");

  // A validate-only publish answers 200 but keeps the served ETag, so nothing was published.
  const HttpApiResponse validated =
      call("PUT", kConfig + "?validate_only=true", std::string(kTemplate), {{"If-Match", etag}});
  ASSERT_EQ(validated.status, 200u) << validated.body;
  EXPECT_EQ(header(validated, "ETag"), etag);

  // The real publish becomes version 1, with the REST origin and an incremental update type, and
  // gets a new ETag.
  const HttpApiResponse published =
      call("PUT", kConfig, std::string(kTemplate), {{"If-Match", etag}});
  ASSERT_EQ(published.status, 200u) << published.body;
  const JsObject version = *json(published).find("version")->asObject();
  EXPECT_EQ(*version.find("versionNumber")->asString(), "1");
  EXPECT_EQ(*version.find("updateOrigin")->asString(), "REST_API");
  EXPECT_EQ(*version.find("updateType")->asString(), "INCREMENTAL_UPDATE");
  EXPECT_NE(header(published, "ETag"), etag);

  // What the GET served reads back unchanged, etag member and all.
  JsObject again = json(call("GET", kConfig));
  // The GET body, with its etag member set to the latest ETag, is accepted as a publish, making
  // version 2.
  again.set("etag", header(published, "ETag"));
  const HttpApiResponse republished =
      call("PUT", kConfig, wire::encode(again), {{"If-Match", header(published, "ETag")}});
  ASSERT_EQ(republished.status, 200u) << republished.body;

  // The version number is given here as a JSON number. Rolling back to 1 creates version 3, with
  // rollbackSource 1.
  const HttpApiResponse rolled = call("POST", kConfig + ":rollback", R"({"versionNumber": 1})");
  ASSERT_EQ(rolled.status, 200u) << rolled.body;
  const JsObject rolledVersion = *json(rolled).find("version")->asObject();
  EXPECT_EQ(*rolledVersion.find("versionNumber")->asString(), "3");
  EXPECT_EQ(*rolledVersion.find("rollbackSource")->asString(), "1");

  // With four versions kept and pageSize 2, two are listed and the next page token is "1".
  const JsObject listed = json(call("GET", kConfig + ":listVersions?pageSize=2"));
  ASSERT_EQ(listed.find("versions")->asArray()->size(), 2u);
  EXPECT_EQ(*listed.find("nextPageToken")->asString(), "1");
}

// The requests that read a whole template run where templateWork puts them, and only those: the
// rest is answered on the main queue, never behind them.
TEST_F(ServiceApiTest, TheRequestsThatReadATemplateRunOffTheMainQueue) {
  // templateWork collects the tasks instead of running them, so the test can see which requests
  // were sent off the main queue.
  std::vector<std::function<void()>> offMain;
  ServiceApiOptions options;
  options.templateWork = [&offMain](std::function<void()> work) {
    offMain.push_back(std::move(work));
  };
  ServiceApi api{std::move(options), journal_, mainQueue_, templates_, push_};
  // Each request is paired with whether it reads a whole template. The PUT to another project and
  // the plain GET stay on the main queue.
  const std::pair<HttpApiRequest, bool> cases[] = {
      {{"PUT", kConfig, {{"If-Match", "*"}}, std::string(kTemplate)}, true},
      {{"PUT", kConfig + "?validateOnly=true", {{"If-Match", "*"}}, std::string(kTemplate)}, true},
      {{"POST", kConfig + ":rollback", {}, R"({"versionNumber": "1"})"}, true},
      {{"GET", kConfig + "?versionNumber=1", {}, ""}, true},
      {{"GET", kConfig + "?version_number=1", {}, ""}, true},
      {{"GET", kConfig, {}, ""}, false},
      {{"GET", kConfig + ":listVersions", {}, ""}, false},
      {{"PUT", "/v1/projects/other/remoteConfig", {{"If-Match", "*"}}, ""}, false},
      {{"POST", kSend, {}, R"({"message": {"token": "tok"}})"}, false},
      {{"POST", "/iid/v1:batchAdd", {}, R"({"to": "/topics/a", "registration_tokens": []})"},
       false},
  };
  for (const auto& [request, readsTemplate] : cases) {
    offMain.clear();
    std::optional<HttpApiResponse> answer;
    api.handle(request, [&answer](HttpApiResponse response) { answer = std::move(response); });
    // A template read hands exactly one task to templateWork; any other request hands none.
    EXPECT_EQ(offMain.size(), readsTemplate ? 1u : 0u) << request.method << " " << request.target;
    mainQueue_.runAll();
    // Running the main queue answers only the requests that were not sent to templateWork.
    EXPECT_EQ(answer.has_value(), !readsTemplate) << request.method << " " << request.target;
    // The collected tasks run here on the test thread, which must answer every template read.
    for (const auto& work : offMain) work();
    EXPECT_TRUE(answer) << request.method << " " << request.target;
  }
}

TEST_F(ServiceApiTest, SendsAndManagesTopicsThroughThePushService) {
  // A send to the device's token is delivered once, and the name carries the project and the fixed
  // message id.
  const HttpApiResponse sent =
      call("POST", kSend, R"({"message": {"token": "tok", "notification": {"title": "Hi"}}})");
  ASSERT_EQ(sent.status, 200u) << sent.body;
  EXPECT_EQ(*json(sent).find("name")->asString(), "projects/demo-app/messages/0:1%00");
  ASSERT_EQ(delivered_.size(), 1u);

  // validateOnly answers 200 without delivering, so the delivery count stays at 1.
  const HttpApiResponse checked = call(
      "POST", kSend, R"({"message": {"token": "tok", "data": {"a": "b"}}, "validateOnly": true})");
  EXPECT_EQ(checked.status, 200u);
  EXPECT_EQ(delivered_.size(), 1u);

  // Subscribing "tok" and "x" gives an empty result for the known token and NOT_FOUND for the
  // unknown one, in request order.
  const HttpApiResponse added = call(
      "POST", "/iid/v1:batchAdd", R"({"to": "/topics/news", "registration_tokens": ["tok", "x"]})");
  ASSERT_EQ(added.status, 200u) << added.body;
  EXPECT_EQ(added.body, R"({"results":[{},{"error":"NOT_FOUND"}]})");
  EXPECT_TRUE(device_.isSubscribed("news"));
  // After subscribing, a send to the topic reaches the device, bringing deliveries to 2.
  EXPECT_EQ(call("POST", kSend, R"({"message": {"topic": "news", "data": {"a": "b"}}})").status,
            200u);
  EXPECT_EQ(delivered_.size(), 2u);

  const HttpApiResponse mismatch =
      call("POST", "/v1/projects/other/messages:send", R"({"message": {"token": "tok"}})");
  EXPECT_THAT(mismatch.body, HasSubstr(R"("errorCode":"SENDER_ID_MISMATCH")"));
}

TEST_F(ServiceApiTest, AQuotaFaultNamesTheProjectInAQuotaFailure) {
  // Two queued faults, used one per send in the order they were queued.
  ASSERT_TRUE(push_.failNext(messaging::SendErrorCode::kQuotaExceeded));
  ASSERT_TRUE(push_.failNext(messaging::SendErrorCode::kUnavailable));
  const std::string message = R"({"message": {"token": "tok"}})";

  const HttpApiResponse quota = call("POST", kSend, message);
  EXPECT_EQ(quota.status, 429u);
  const JsObject error = *json(quota).find("error")->asObject();
  EXPECT_EQ(*error.find("status"), JsValue("RESOURCE_EXHAUSTED"));
  const std::string description = *error.find("message")->asString();
  // A quota fault carries two details: the messaging error code, and a quota failure whose subject
  // is the served project and whose description repeats the error message.
  EXPECT_EQ(
      *error.find("details"),
      JsValue(platform::JsArray{
          JsObject{{"@type", "type.googleapis.com/google.firebase.fcm.v1.FcmError"},
                   {"errorCode", "QUOTA_EXCEEDED"}},
          JsObject{{"@type", "type.googleapis.com/google.rpc.QuotaFailure"},
                   {"violations", platform::JsArray{JsObject{{"subject", "projects/demo-app"},
                                                             {"description", description}}}}}}));

  // The second fault is not a quota fault, so it gives 503 without a quota failure, and neither
  // send delivered anything.
  const HttpApiResponse unavailable = call("POST", kSend, message);
  EXPECT_EQ(unavailable.status, 503u);
  EXPECT_EQ(unavailable.body.find("QuotaFailure"), std::string::npos);
  EXPECT_TRUE(delivered_.empty());
}

TEST_F(ServiceApiTest, WritesTheServersRefusalsInTheErrorShapeAndJournalsWhatTheServerGives) {
  // refused only shapes the body: the exact bytes are checked, and nothing is journaled until the
  // server asks.
  const HttpApiResponse refused =
      api_.refused({"PUT", kConfig, {}, {}}, 401, "the request needs the token");
  EXPECT_EQ(refused.status, 401u);
  EXPECT_EQ(refused.body, R"({"error":{"code":401,"message":"the request needs the token",)"
                          R"("status":"UNAUTHENTICATED","details":[]}})");
  EXPECT_TRUE(journaled().empty()) << "the server decides what of its refusals is journaled";

  // Without the token: no path. With it: the path as a request the API answers has it.
  api_.journalRefusal({401, "the request needs the token", "PUT", std::nullopt});
  api_.journalRefusal({413, "too large", "PUT", kConfig + "?token=secret&validateOnly=true"});
  // The count of refusals left out is journaled under its own op, "refused", as a number.
  api_.journalRefusalsLeftOut(42);
  const std::vector<JournalEntry> entries = journal_.read("rest");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].op, "request");
  EXPECT_EQ(
      entries[0].args,
      (JsObject{{"method", "PUT"}, {"status", 401.0}, {"error", "the request needs the token"}}));
  EXPECT_EQ(entries[1].args, (JsObject{{"method", "PUT"},
                                       {"path", kConfig + "?validateOnly=true"},
                                       {"status", 413.0},
                                       {"error", "too large"}}));
  EXPECT_EQ(entries[2].op, "refused");
  EXPECT_EQ(entries[2].args, (JsObject{{"refused", 42.0}}));

  // Each HTTP status stands for its canonical status; 500 is the first of the server's faults.
  const std::pair<unsigned, std::string_view> statuses[] = {
      {400, "INVALID_ARGUMENT"}, {403, "PERMISSION_DENIED"}, {404, "NOT_FOUND"},
      {413, "INVALID_ARGUMENT"}, {499, "INVALID_ARGUMENT"},  {500, "INTERNAL"},
      {501, "UNIMPLEMENTED"},    {503, "INTERNAL"},
  };
  for (const auto& [status, name] : statuses) {
    const JsObject error =
        *json(api_.refused({"GET", kConfig, {}, {}}, status, "no")).find("error")->asObject();
    EXPECT_EQ(*error.find("status")->asString(), name) << status;
    EXPECT_EQ(*error.find("code")->asNumber(), static_cast<double>(status));
  }
}

TEST_F(ServiceApiTest, JournalsEachRequestWithoutATokenGivenInItsQuery) {
  // Both token spellings are dropped wherever they appear in the query, and the remaining pair
  // keeps its place.
  call("GET", kConfig + "?token=secret&versionNumber=x&access_token=secret");
  const std::vector<JsObject> entries = journaled();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].find("path")->asString(), kConfig + "?versionNumber=x");
  EXPECT_EQ(*entries[0].find("method")->asString(), "GET");
  EXPECT_THAT(*entries[0].find("error")->asString(), HasSubstr("versionNumber"));
}

// serves claims the project and batch paths but not other server paths. maxBodyBytes gives 0 for a
// GET, the template limit for a publish, and the request limit for a send.
TEST_F(ServiceApiTest, ServesItsPathsWithTheBodiesTheyNeed) {
  EXPECT_TRUE(api_.serves(kConfig));
  EXPECT_TRUE(api_.serves("/iid/v1:batchRemove"));
  EXPECT_FALSE(api_.serves("/bridge"));
  EXPECT_FALSE(api_.serves("/index.html"));
  EXPECT_EQ(api_.maxBodyBytes("GET", kConfig), 0u);
  EXPECT_EQ(api_.maxBodyBytes("PUT", kConfig), ServiceApiOptions{}.maxTemplateBytes);
  EXPECT_EQ(api_.maxBodyBytes("POST", kSend), ServiceApiOptions{}.maxRequestBytes);
}

}  // namespace
}  // namespace host::services
