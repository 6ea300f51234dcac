// The services' own REST APIs of the built program, over HTTP on its real server, as a backend or
// a script speaks them: templates published, refused, listed and rolled back; sends refused or
// delivered, and what the app then sees through its bridge; conditions evaluated for the device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/app_process.h"
#include "e2e/loopback_connection.h"

namespace e2e {
namespace {

using ::testing::HasSubstr;

// The host's token. It is sent as a bearer token on HTTP requests and in the WebSocket upgrade,
// and it must never appear in the REST journal.
constexpr std::string_view kToken = "e2e-rest-token-0123456789abcdefghijkl";
// Both paths belong to project "demo-app". Requests to another project get 404 for remoteConfig
// and 403 for messages:send.
const std::string kConfig = "/v1/projects/demo-app/remoteConfig";
const std::string kSend = "/v1/projects/demo-app/messages:send";
// SetUp registers this token for the device, so sends addressed to it reach the app through the
// bridge.
constexpr std::string_view kDeviceToken = "device-token-1";

// status stays 0 when the response head does not start with "HTTP/1.1 ". body is null when the
// body is not JSON.
struct Reply {
  unsigned status = 0;
  std::string head;
  json::value body;

  // Looks for the name only right after a CRLF. The status line is never taken for a header, and a
  // longer name that merely ends in `name` does not match. The search is case-sensitive, and it
  // returns an empty string when the header is absent.
  std::string header(std::string_view name) const {
    const std::string wanted = "\r\n" + std::string(name) + ": ";
    const std::size_t at = head.find(wanted);
    if (at == std::string::npos) return {};
    const std::size_t start = at + wanted.size();
    return head.substr(start, head.find("\r\n", start) - start);
  }
  // The error's field, as its BadRequest detail names it; empty when none.
  std::string field() const {
    if (!body.is_object() || !body.as_object().contains("error")) return {};
    for (const auto& detail : body.at("error").at("details").as_array()) {
      if (detail.as_object().contains("fieldViolations")) {
        return std::string(detail.at("fieldViolations").at(0).at("field").as_string());
      }
    }
    return {};
  }
  // Returns the errorCode of the first detail that has one; an empty result means the reply
  // carried no error code. For example, an unregistered token yields "UNREGISTERED".
  std::string errorCode() const {
    if (!body.is_object() || !body.as_object().contains("error")) return {};
    for (const auto& detail : body.at("error").at("details").as_array()) {
      if (detail.as_object().contains("errorCode")) {
        return std::string(detail.at("errorCode").as_string());
      }
    }
    return {};
  }
};

// The program in WebSocket mode, with one bridge connection that plays the web layer and the
// device channel, and HTTP requests on fresh connections.
class RestApiE2eTest : public testing::Test {
 protected:
  // Port 0 lets the program pick a free port, which waitForServerPort then reports. The bridge has
  // to complete the upgrade (101) before any device action, and the device token has to be
  // registered before any send test runs.
  void SetUp() override {
    AppProcessOptions options;
    options.env["APP_HOST_TRANSPORT"] = "websocket";
    options.env["APP_HOST_PORT"] = "0";
    options.env["APP_HOST_TOKEN"] = std::string(kToken);
    app_.emplace(std::move(options));
    const std::optional<std::uint16_t> port = app_->waitForServerPort();
    ASSERT_TRUE(port) << app_->errorOutput();
    port_ = *port;
    bridge_.emplace(port_);
    bridge_->send(host::testing::upgradeRequest(port_, kToken));
    ASSERT_EQ(bridge_->readStatus(), 101u);
    ASSERT_TRUE(device("messaging.refreshToken", {{"token", kDeviceToken}}).at("ok").as_bool());
  }

  // The bridge is closed first, then the program is asked to stop with SIGTERM and must exit with
  // status 0.
  void TearDown() override {
    bridge_.reset();
    app_->signal(SIGTERM);
    EXPECT_EQ(app_->waitForExit(), 0) << app_->errorOutput();
  }

  // Each request uses a new connection. Content-Length is always sent, as 0 for a GET, so the
  // server never waits for a body. `token` set to false leaves out the Authorization header, to
  // exercise the refusal paths.
  Reply http(std::string_view method, std::string_view target, std::string_view body = {},
             std::vector<std::string> headers = {}, bool token = true) {
    Connection connection(port_);
    std::string request = std::string(method) + " " + std::string(target) +
                          " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    if (token) request += "Authorization: Bearer " + std::string(kToken) + "\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    connection.send(request);
    connection.send(body);
    Reply reply;
    reply.head = connection.readHead();
    if (!reply.head.starts_with("HTTP/1.1 ")) return reply;
    // The three characters after "HTTP/1.1 ", for example "200".
    reply.status = static_cast<unsigned>(std::stoul(reply.head.substr(9, 3)));
    const std::string text = connection.readBody(reply.head);
    boost::system::error_code ec;
    // Parsing with an error code means a body that is not JSON does not throw; the test then fails
    // on its own checks.
    reply.body = json::parse(text, ec);
    return reply;
  }
  // "If-Match: *" satisfies the precondition whatever the current ETag is. A PUT with no If-Match
  // at all gets 412.
  Reply publish(std::string_view tmpl) { return http("PUT", kConfig, tmpl, {"If-Match: *"}); }

  // Sends `message` on the bridge and reads frames until the answer with its id, keeping the
  // events that come meanwhile.
  json::object exchange(json::object message) {
    // Ids run "m1", "m2", and so on, so they never clash with the case names or with "heard",
    // which are sent as raw text.
    const std::string id = "m" + std::to_string(++ids_);
    message["id"] = id;
    return exchange(id, json::serialize(message));
  }
  // Sends the text `message` (whose id is `id`) as it stands.
  json::object exchange(const std::string& id, const std::string& message) {
    bridge_->send(host::testing::clientFrame(host::testing::kTextFrame, message));
    for (;;) {
      // A long message may come in several frames.
      std::string text;
      // Payloads are joined until a frame with fin set, so a template of about 990,000 characters
      // is read back as one message.
      for (bool fin = false; !fin;) {
        const std::optional<host::testing::ServerFrame> frame = bridge_->readFrame();
        if (!frame) {
          ADD_FAILURE() << "the bridge ended: " << app_->errorOutput();
          return {};
        }
        text += frame->payload;
        fin = frame->fin;
      }
      // An answer with a different id is dropped unless it is an event. Events are kept in events_
      // for notificationsReceived.
      json::object answer = json::parse(text).as_object();
      if (answer.contains("id") && answer.at("id") == json::value(id)) return answer;
      if (answer.at("type") == "event") events_.push_back(std::move(answer));
    }
  }
  json::object device(std::string_view action, json::object args = {}) {
    return exchange({{"type", "device"}, {"action", action}, {"args", std::move(args)}});
  }
  json::object call(std::string_view plugin, std::string_view method, json::object options = {}) {
    return exchange({{"type", "call"},
                     {"plugin", plugin},
                     {"method", method},
                     {"options", std::move(options)}});
  }

  // What the app gets for `key` after a fetch and an activation.
  std::string fetched(std::string_view key) {
    // The fetch and activate answers are not checked; only the string finally served for `key` is.
    // An interval of 0 makes each fetch pick up the latest publish.
    call("FirebaseRemoteConfig", "fetchConfig", {{"minimumFetchIntervalInSeconds", 0}});
    call("FirebaseRemoteConfig", "activate");
    const json::object answer = call("FirebaseRemoteConfig", "getString", {{"key", key}});
    return std::string(answer.at("data").at("value").as_string());
  }

  // The notifications the app was told of since the last look, through a listener added once.
  std::vector<json::object> notificationsReceived() {
    // The listener request is sent as raw text because its events carry the id "heard", and
    // exchange would return on the first of them as if it were an answer.
    if (!listening_) {
      bridge_->send(host::testing::clientFrame(
          host::testing::kTextFrame,
          R"({"type":"call","id":"heard","plugin":"FirebaseMessaging","method":"addListener",)"
          R"("options":{"eventName":"notificationReceived"}})"));
      listening_ = true;
    }
    device("journal.read", {{"component", "nothing"}});  // every event sent before is in
    std::vector<json::object> heard;
    // Taking the events also clears events_, so each call returns only what arrived since the
    // previous call.
    for (const json::object& event : std::exchange(events_, {})) {
      if (event.at("id") == "heard")
        heard.push_back(event.at("data").at("notification").as_object());
    }
    return heard;
  }

  // Held in optionals so that SetUp can build the program with its options and open the bridge
  // only once the port is known.
  std::optional<AppProcess> app_;
  std::uint16_t port_ = 0;
  std::optional<Connection> bridge_;
  std::vector<json::object> events_;
  int ids_ = 0;
  bool listening_ = false;
};

// The value characters are split evenly over the keys "p0", "p1", and so on. For example, (1500,
// 15000) gives 10 characters each, (3000, 990000) gives 330 each, and (3001, 3001) gives 1 each,
// where the refused key "p3000" is the 3001st.
std::string parameters(std::size_t count, std::size_t valueCharacters) {
  std::string out = R"({"parameters": {)";
  const std::size_t each = valueCharacters / count;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ",";
    out += "\"p" + std::to_string(i) + R"(": {"defaultValue": {"value": ")" +
           std::string(each, 'v') + "\"}}";
  }
  return out + "}}";
}

TEST_F(RestApiE2eTest, TemplatesAreAcceptedAndRefusedAsTheServiceDoes) {
  struct Case {
    std::string name;
    std::string tmpl;
    unsigned status;
    std::string field;  // of the refusal
  };
  const Case cases[] = {
      {"PersonalizationAndRolloutValues",
       R"({"parameters": {"a": {"defaultValue": {"personalizationValue": {"personalizationId": "p1"}}},
                          "b": {"defaultValue": {"rolloutValue": {"rolloutId": "r1", "value": "x", "percent": 50}}}}})",
       200, ""},
      {"KeyStartingWithADigit",
       R"({"parameters": {"1st_banner": {"defaultValue": {"value": "v"}}}})", 400,
       R"(parameters["1st_banner"])"},
      {"KeyWithASpace", R"({"parameters": {"has space": {"defaultValue": {"value": "v"}}}})", 400,
       R"(parameters["has space"])"},
      {"KeyWithADash", R"({"parameters": {"dash-key": {"defaultValue": {"value": "v"}}}})", 400,
       R"(parameters["dash-key"])"},
      {"KeyOf257Characters",
       R"({"parameters": {")" + std::string(257, 'k') + R"(": {"defaultValue": {"value": "v"}}}})",
       400, R"(parameters[")" + std::string(257, 'k') + R"("])"},
      {"EmptyKey", R"({"parameters": {"": {"defaultValue": {"value": "v"}}}})", 400,
       R"(parameters[""])"},
      {"RepeatedMember",
       R"({"parameters": {"a": {"defaultValue": {"value": "1"}}, "a": {"defaultValue": {"value": "2"}}}})",
       400, ""},
      {"NumberValueThatIsNot",
       R"({"parameters": {"n": {"defaultValue": {"value": "ten"}, "valueType": "NUMBER"}}})", 400,
       R"(parameters["n"].defaultValue.value)"},
      {"UnknownCondition",
       R"({"parameters": {"a": {"conditionalValues": {"nope": {"value": "1"}}}}})", 400,
       R"(parameters["a"].conditionalValues["nope"])"},
      {"OrInACondition",
       R"({"conditions": [{"name": "c", "expression": "device.os == 'ios' || true"}], "parameters": {}})",
       400, "conditions[0].expression"},
      {"ConditionNameOf100Characters",
       R"({"conditions": [{"name": ")" + std::string(100, 'n') +
           R"(", "expression": "true"}], "parameters": {}})",
       200, ""},
      {"ConditionNameOf101Characters",
       R"({"conditions": [{"name": ")" + std::string(101, 'n') +
           R"(", "expression": "true"}], "parameters": {}})",
       400, "conditions[0].name"},
      {"LookaheadInACondition",
       R"x({"conditions": [{"name": "c", "expression": "app.userProperty['a'].matches(['^(?!x)'])"}], "parameters": {}})x",
       400, "conditions[0].expression"},
      {"AndWithoutSpaces",
       R"({"conditions": [{"name": "c", "expression": "true&&true"}], "parameters": {}})", 400,
       "conditions[0].expression"},
      {"AudiencesCondition",
       R"({"conditions": [{"name": "c", "expression": "app.audiences.inAll(['buyers']) && true"}], "parameters": {}})",
       200, ""},
      {"VersionDescriptionOf1025Characters",
       R"({"parameters": {}, "version": {"description": ")" + std::string(1025, 'd') + R"("}})",
       400, "version.description"},
      {"Parameters1500", parameters(1500, 15000), 200, ""},
      {"Parameters3000With990000ValueCharacters", parameters(3000, 990000), 200, ""},
      {"Parameters3001", parameters(3001, 3001), 400, R"(parameters["p3000"])"},
  };
  for (const Case& c : cases) {
    const Reply reply = publish(c.tmpl);
    EXPECT_EQ(reply.status, c.status)
        << c.name << ": " << json::serialize(reply.body).substr(0, 300);
    EXPECT_EQ(reply.field(), c.field) << c.name;
    // Repeated members have no field of their own; the refusal is identified by its message
    // instead.
    if (c.name == "RepeatedMember") {
      EXPECT_THAT(std::string(reply.body.at("error").at("message").as_string()),
                  HasSubstr("more than once"));
    }
    // The device action reads the same documents the same way, and answers a large one.
    const json::object answer =
        exchange(c.name, R"({"type":"device","id":")" + c.name +
                             R"(","action":"remoteConfig.setServerTemplate","args":{"template":)" +
                             c.tmpl + "}}");
    // The exchange above sends c.tmpl as raw text inside the message, so a repeated member reaches
    // the program exactly as written instead of being merged into one by a JSON object. The device
    // action must accept exactly the templates that the REST API answers with 200.
    EXPECT_EQ(answer.at("type") == "device-result" && answer.at("ok").as_bool(), c.status == 200)
        << c.name << ": " << json::serialize(answer).substr(0, 300);
    if (c.status != 200) {
      // A device-result, or the bridge's error for a message it cannot take.
      const json::value& message = answer.at("message");
      EXPECT_THAT(std::string(message.as_string()), HasSubstr(c.field)) << c.name;
    }
  }
}

// Walks the versions in order. The first PUT becomes version 1, the publish of the GET output
// becomes 2, "three" becomes 3, and the rollback becomes 4.
TEST_F(RestApiE2eTest, PublishesAgainstItsETagListsVersionsAndRollsBack) {
  const Reply first = http("GET", kConfig);
  ASSERT_EQ(first.status, 200u);
  const std::string etag = first.header("ETag");
  EXPECT_THAT(etag, ::testing::MatchesRegex("etag-0-[0-9a-f]{16}"));

  const std::string one = R"({"parameters": {"k": {"defaultValue": {"value": "one"}}}})";
  EXPECT_EQ(http("PUT", kConfig, one).status, 412u) << "no If-Match";
  // validateOnly checks the template against the current ETag, and the follow-up GET confirms that
  // the ETag, and so the template, did not change.
  EXPECT_EQ(http("PUT", kConfig + "?validateOnly=true", one, {"If-Match: " + etag}).status, 200u);
  EXPECT_EQ(http("GET", kConfig).header("ETag"), etag) << "validating changed the template";
  const Reply published = http("PUT", kConfig, one, {"If-Match: " + etag});
  ASSERT_EQ(published.status, 200u);
  EXPECT_EQ(published.body.at("version").at("versionNumber"), "1");
  // The ETag from the first GET went stale when version 1 was published.
  EXPECT_EQ(http("PUT", kConfig, one, {"If-Match: " + etag}).status, 412u) << "a stale ETag";
  EXPECT_EQ(fetched("k"), "one");

  // What the GET served is published back unchanged.
  const Reply got = http("GET", kConfig);
  // The served template, version block included, is accepted back under its own ETag and becomes
  // version 2.
  const Reply again =
      http("PUT", kConfig, json::serialize(got.body), {"If-Match: " + got.header("ETag")});
  ASSERT_EQ(again.status, 200u) << json::serialize(again.body);
  ASSERT_EQ(publish(R"({"parameters": {"k": {"defaultValue": {"value": "three"}}}})").status, 200u);

  const Reply rolled = http("POST", kConfig + ":rollback", R"({"versionNumber": "1"})");
  ASSERT_EQ(rolled.status, 200u) << json::serialize(rolled.body);
  // A rollback is published as a new version (4) that records its source (1) and serves version
  // 1's value "one" again.
  EXPECT_EQ(rolled.body.at("version").at("versionNumber"), "4");
  EXPECT_EQ(rolled.body.at("version").at("updateType"), "ROLLBACK");
  EXPECT_EQ(rolled.body.at("version").at("rollbackSource"), "1");
  EXPECT_EQ(fetched("k"), "one");
  // Rolling back to a version that was never published gives 404.
  EXPECT_EQ(http("POST", kConfig + ":rollback", R"({"versionNumber": "9"})").status, 404u);

  const Reply page = http("GET", kConfig + ":listVersions?pageSize=3");
  ASSERT_EQ(page.status, 200u);
  std::vector<std::string> numbers;
  for (const auto& version : page.body.at("versions").as_array()) {
    numbers.emplace_back(version.at("versionNumber").as_string());
  }
  // Versions are listed newest first. With pageSize 3, the page holds 4, 3 and 2, and the token
  // for the next page is "1".
  EXPECT_EQ(numbers, (std::vector<std::string>{"4", "3", "2"}));
  EXPECT_EQ(page.body.at("nextPageToken"), "1");
  EXPECT_EQ(http("GET", kConfig + "?versionNumber=3")
                .body.at("parameters")
                .at("k")
                .at("defaultValue")
                .at("value"),
            "three");
}

TEST_F(RestApiE2eTest, ConditionsAreEvaluatedForThisDevice) {
  // The installation id is read from the device so that one term can match it exactly.
  const json::object facts = device("device.facts").at("data").as_object();
  const std::string installation(facts.at("installationId").as_string());
  // Two custom signals and two audiences are set here. The signal count matters at the end of the
  // test.
  ASSERT_TRUE(device("device.setFacts", {{"facts",
                                          {{"customSignals", {{"flag", "on"}, {"level", 7}}},
                                           {"audiences", {"buyers", "beta"}}}}})
                  .at("ok")
                  .as_bool());
  // This user property feeds the "tier" terms below.
  call("FirebaseAnalytics", "setUserProperty", {{"key", "tier"}, {"value", "gold"}});

  // Each term, once true and once false for this device (an iPhone in the United States in
  // English, app version 1.0.0, build 1).
  const std::pair<std::string, bool> terms[] = {
      {"device.os == 'ios'", true},
      {"device.os == 'android'", false},
      {"device.country in ['US', 'CA']", true},
      {"device.country in ['DE']", false},
      {"device.language in ['en']", true},
      {"device.language in ['de-DE']", false},
      {"app.id == '1:1234567890:ios:0a1b2c3d4e5f6a7b'", true},
      {"app.id == '1:1:ios:other'", false},
      {"app.version.>=(['1.0.0'])", true},
      {"app.version.>(['2.1'])", false},
      {"app.build.<([42])", true},
      {"app.build.exactlyMatches(['2'])", false},
      {"app.userProperty['tier'].exactlyMatches(['gold'])", true},
      {"app.userProperty['tier'].contains(['silver'])", false},
      {"app.customSignal['flag'].exactlyMatches(['on'])", true},
      {"app.customSignal['level'] > 9", false},
      {"app.firebaseInstallationId in ['" + installation + "']", true},
      {"app.firebaseInstallationId in ['someone-else']", false},
      {"app.firstOpenTimestamp >= ('2020-01-31T14:37:47', 'America/Los_Angeles')", true},
      {"app.firstOpenTimestamp < ('2020-01-31T14:37:47')", false},
      {"dateTime >= dateTime('2020-06-01T00:00:00', 'America/Los_Angeles')", true},
      {"dateTime < dateTime('2020-06-01T00:00:00')", false},
      {"percent <= 100", true},
      {"percent('seed') between 0 and 0", false},
      {"app.audiences.inAtLeastOne(['buyers', 'vip'])", true},
      {"app.audiences.inAll(['buyers', 'vip'])", false},
      {"device.os == 'ios' && device.country in ['US']", true},
      {"device.os == 'ios' && device.country in ['FR']", false},
  };
  // Each term is published alone as condition "c" on parameter "k". A term that holds serves
  // "conditional", and one that does not serves "default".
  for (const auto& [expression, holds] : terms) {
    const json::value condition = {{"name", "c"}, {"expression", expression}};
    const json::object tmpl = {{"conditions", json::array{condition}},
                               {"parameters",
                                {{"k",
                                  {{"defaultValue", {{"value", "default"}}},
                                   {"conditionalValues", {{"c", {{"value", "conditional"}}}}}}}}}};
    const Reply reply = publish(json::serialize(tmpl));
    ASSERT_EQ(reply.status, 200u) << expression << ": " << json::serialize(reply.body);
    EXPECT_EQ(fetched("k"), holds ? "conditional" : "default") << expression;
  }

  // The journal tells what a fetch served and why.
  const json::array resolved =
      device("journal.read", {{"component", "remoteConfig"}}).at("data").at("entries").as_array();
  bool found = false;
  for (const auto& entry : resolved) {
    const json::object& object = entry.as_object();
    // Every fetch journals what it resolved and the conditions behind it. This checks that at
    // least one entry carries "conditions".
    if (object.at("op") == "fetchResolved") {
      found = true;
      EXPECT_TRUE(object.at("args").as_object().contains("conditions"));
    }
  }
  EXPECT_TRUE(found);

  // A fact changed by the device action changes what the next fetch serves.
  ASSERT_EQ(publish(R"({"conditions": [{"name": "c", "expression": "device.os == 'ios'"}],
                        "parameters": {"k": {"defaultValue": {"value": "default"},
                                             "conditionalValues": {"c": {"value": "ios"}}}}})")
                .status,
            200u);
  EXPECT_EQ(fetched("k"), "ios");
  // Switching the platform fact to "android" makes "device.os == 'ios'" false on the next fetch,
  // without publishing again.
  ASSERT_TRUE(device("device.setFacts", {{"facts", {{"platform", "android"}}}}).at("ok").as_bool());
  EXPECT_EQ(fetched("k"), "default");

  // The device keeps at most 100 custom signals: it holds two, takes 98 more, and refuses the
  // next one by its name, keeping what it had.
  json::object signals;
  // 98 new signals join the two set earlier, reaching the limit of 100.
  for (int i = 0; i < 98; ++i) signals["s" + std::to_string(i)] = "v";
  ASSERT_TRUE(
      device("device.setFacts", {{"facts", {{"customSignals", signals}}}}).at("ok").as_bool());
  // The refused signal is named in the field path, and the device still holds 100 signals
  // afterwards.
  const json::object refused =
      device("device.setFacts", {{"facts", {{"customSignals", {{"one_more", "v"}}}}}});
  EXPECT_FALSE(refused.at("ok").as_bool());
  EXPECT_EQ(refused.at("message"),
            R"(facts.customSignals["one_more"]: a device keeps at most 100 custom signals)");
  EXPECT_EQ(device("device.facts").at("data").at("customSignals").as_object().size(), 100u);
}

// The host's own limits on conditions, each from its smallest reproduction: a template over one
// is refused whole with a 400 naming the condition, through the REST API and the device action
// alike, and the template served stays.
TEST_F(RestApiE2eTest, AConditionOverTheHostsLimitsIsRefusedNamingThePlace) {
  // Builds a template with the conditions named c0, c1, and so on, in order, and no parameters. A
  // refusal therefore names the condition by its index.
  const auto withConditions = [](const std::vector<std::string>& expressions) {
    json::array conditions;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
      conditions.push_back({{"name", "c" + std::to_string(i)}, {"expression", expressions[i]}});
    }
    return json::serialize(
        json::object{{"conditions", conditions}, {"parameters", json::object{}}});
  };
  // "true" followed by ten " && true" makes eleven terms, one more than a condition may have.
  std::string terms = "true";
  for (int i = 0; i < 10; ++i) terms += " && true";
  const std::string wide = "(?s).{0,240}z";  // a pattern of about 2,000 RE2 instructions
  // Five copies of the wide pattern in one condition. Three such conditions come to fifteen
  // patterns; the 20,000-instruction budget is crossed only in the third condition, so the refusal
  // names conditions[2].
  const std::string fivePatterns = "app.version.matches(['" + wide + "', '" + wide + "', '" + wide +
                                   "', '" + wide + "', '" + wide + "'])";
  // Worked check for the first case: "app.version.exactlyMatches(['" is 29 characters and "'])" is
  // 3, so adding 4,097 - 32 x's gives exactly 4,097 characters.
  const struct {
    std::string name;
    std::string tmpl;
    std::string field;
    std::string message;
  } cases[] = {
      {"ExpressionOf4097Characters",
       withConditions({"app.version.exactlyMatches(['" + std::string(4'097 - 32, 'x') + "'])"}),
       "conditions[0].expression", "a condition has at most 4,096 characters"},
      {"ElevenTerms", withConditions({terms}), "conditions[0].expression",
       "a condition has at most 10 terms"},
      {"SixPatterns",
       withConditions({"app.version.matches(['a', 'b', 'c']) && app.userProperty['u'].matches(["
                       "'d', 'e', 'f'])"}),
       "conditions[0].expression", "a condition has at most 5 regular expressions"},
      {"SixSubstrings", withConditions({"app.version.contains(['a', 'b', 'c', 'd', 'e', 'f'])"}),
       "conditions[0].expression", "a condition searches for at most 5 substrings"},
      {"PatternOverItsMemory", withConditions({"app.version.matches(['(?s).{0,1000}z'])"}),
       "conditions[0].expression",
       "needs more than the 65,536 bytes of memory a regular expression may use"},
      {"PatternsOverTheTemplatesProgramBudget",
       withConditions(std::vector<std::string>(3, fivePatterns)), "conditions[2].expression",
       "the regular expressions of a template compile to at most 20,000 RE2 instructions"},
  };
  // The ETag from before is compared at the end to show that none of the refused templates
  // replaced the one being served.
  const Reply before = http("GET", kConfig);
  ASSERT_EQ(before.status, 200u);
  for (const auto& c : cases) {
    const Reply reply = publish(c.tmpl);
    EXPECT_EQ(reply.status, 400u) << c.name;
    EXPECT_EQ(reply.field(), c.field) << c.name;
    EXPECT_THAT(std::string(reply.body.at("error").at("message").as_string()), HasSubstr(c.message))
        << c.name;
    // The device action takes the same document and refuses it, and its message starts with the
    // same field.
    const json::object answer =
        device("remoteConfig.setServerTemplate", {{"template", json::parse(c.tmpl)}});
    EXPECT_FALSE(answer.at("ok").as_bool()) << c.name;
    EXPECT_THAT(std::string(answer.at("message").as_string()), HasSubstr(c.field + ": ")) << c.name;
  }
  EXPECT_EQ(http("GET", kConfig).header("ETag"), before.header("ETag"));
}

// A user property longer than a condition reads, set by the page: the term about it is false,
// and the fetch's journal entry warns of it; one at the limit is read.
TEST_F(RestApiE2eTest, AUserPropertyTooLongToReadMakesItsTermFalseWithAWarning) {
  // The condition reads user property "bio". A value of 500 'a' characters matches "^a+$", while
  // one of 501 is not read at all.
  ASSERT_EQ(publish(R"json({"conditions": [{"name": "long", "expression":
                                "app.userProperty['bio'].matches(['^a+$'])"}],
                            "parameters": {"k": {"defaultValue": {"value": "default"},
                                                 "conditionalValues": {"long": {"value": "read"}}}}})json")
                .status,
            200u);
  // Looks backward through the journal for the newest fetchResolved entry and returns its
  // warnings, or an empty array when it has none.
  const auto warnings = [this] {
    const json::array entries =
        device("journal.read", {{"component", "remoteConfig"}}).at("data").at("entries").as_array();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
      if (it->at("op") != "fetchResolved") continue;
      const json::object& args = it->at("args").as_object();
      return args.contains("warnings") ? args.at("warnings").as_array() : json::array();
    }
    ADD_FAILURE() << "no fetchResolved entry";
    return json::array();
  };
  // At exactly 500 characters the property is read, the term holds, and the fetch gives no
  // warning.
  call("FirebaseAnalytics", "setUserProperty", {{"key", "bio"}, {"value", std::string(500, 'a')}});
  EXPECT_EQ(fetched("k"), "read");
  EXPECT_TRUE(warnings().empty());

  // At 501 characters the term is false and a warning is added, even though "^a+$" would still
  // match.
  call("FirebaseAnalytics", "setUserProperty", {{"key", "bio"}, {"value", std::string(501, 'a')}});
  EXPECT_EQ(fetched("k"), "default");
  EXPECT_EQ(warnings(), (json::array{"the user property \"bio\" has more than the 500 characters "
                                     "a condition reads: the terms about it are false"}));
  // The property itself is kept as the page set it.
  EXPECT_EQ(device("device.facts").at("data").at("userProperties").at("bio").as_string().size(),
            501u);
}

TEST_F(RestApiE2eTest, SendsAreRefusedOrDeliveredAndTheAppSeesWhatApnsDelivers) {
  struct Case {
    std::string name;
    std::string body;
    unsigned status;
    std::string field;      // of a refusal
    std::string errorCode;  // of a refusal
    std::string title;      // of what the app sees; "-": it sees nothing
    std::string body_;
  };
  // Cases use "-" as the title when the app must see nothing. The title and body are compared only
  // when something arrives.
  const std::string token = std::string(kDeviceToken);
  // Some worked cases. LocalizedAlert fills "GAME_PLAY %@ %@" with ["Ann", "Go"] to give
  // "GAME_PLAY Ann Go". The topic data of key "k" plus 2047 characters makes 2048 bytes, while
  // 2048 characters make 2049. A ttl of 2419201s is one second over 28 × 86400 = 2419200. Under
  // left-to-right reading, ('news' || 'sport') && 'tv' is false for a device subscribed only to
  // "news".
  const Case cases[] = {
      {"LocalizedAlert",
       R"({"message": {"token": ")" + token +
           R"(", "apns": {"payload": {"aps": {"alert": {"loc-key": "GAME_PLAY %@ %@", "loc-args": ["Ann", "Go"], "title-loc-key": "INVITE"}}}}}})",
       200, "", "", "INVITE", "GAME_PLAY Ann Go"},
      {"OnlyATitleKey",
       R"({"message": {"token": ")" + token +
           R"(", "apns": {"payload": {"aps": {"alert": {"title-loc-key": "HELLO"}}}}}})",
       200, "", "", "HELLO", ""},
      {"ValidateOnly",
       R"({"validate_only": true, "message": {"token": ")" + token +
           R"(", "notification": {"title": "T"}}})",
       200, "", "", "-", ""},
      {"ReservedFrom", R"({"message": {"token": ")" + token + R"(", "data": {"from": "x"}}})", 400,
       R"(message.data["from"])", "INVALID_ARGUMENT", "-", ""},
      {"ReservedMessageType",
       R"({"message": {"token": ")" + token + R"(", "data": {"message_type": "x"}}})", 400,
       R"(message.data["message_type"])", "INVALID_ARGUMENT", "-", ""},
      {"ForgedMessageId",
       R"({"message": {"token": ")" + token + R"(", "data": {"gcm.message_id": "fake"}}})", 400,
       R"(message.data["gcm.message_id"])", "INVALID_ARGUMENT", "-", ""},
      {"ReservedVendorPrefix",
       R"({"message": {"token": ")" + token + R"(", "data": {"google.x": "y"}}})", 400,
       R"(message.data["google.x"])", "INVALID_ARGUMENT", "-", ""},
      {"BodyOf5000Characters",
       R"({"message": {"token": ")" + token + R"(", "notification": {"body": ")" +
           std::string(5000, 'b') + R"("}}})",
       400, "message", "INVALID_ARGUMENT", "-", ""},
      {"StringAlertOverridesTheTitle",
       R"({"message": {"token": ")" + token +
           R"(", "notification": {"title": "General"}, "apns": {"payload": {"aps": {"alert": "Just this"}}}}})",
       200, "", "", "", "Just this"},
      {"UnknownToken", R"({"message": {"token": "never-issued", "notification": {"title": "T"}}})",
       404, "", "UNREGISTERED", "-", ""},
      {"ConditionOnTopics",
       R"x({"message": {"condition": "'news' in topics && !('sport' in topics)", "notification": {"title": "News"}}})x",
       200, "", "", "News", ""},
      {"ConditionReadFromLeftToRight",
       R"x({"message": {"condition": "'news' in topics || 'sport' in topics && 'tv' in topics", "notification": {"title": "T"}}})x",
       200, "", "", "-", ""},
      {"DataOf2048BytesToATopic",
       R"({"message": {"topic": "news", "notification": {"title": "Data"}, "data": {"k": ")" +
           std::string(2047, 'v') + R"("}}})",
       200, "", "", "Data", ""},
      {"DataOf2049BytesToATopic",
       R"({"message": {"topic": "news", "data": {"k": ")" + std::string(2048, 'v') + R"("}}})", 400,
       "message.data", "INVALID_ARGUMENT", "-", ""},
      {"AndroidAndWebpushBlocksAreCheckedNotDelivered",
       R"({"message": {"token": ")" + token +
           R"(", "notification": {"title": "Both"}, "android": {"priority": "HIGH", "ttl": "3600s", "notification": {"color": "#ff0000"}}, "webpush": {"fcm_options": {"link": "https://example.com"}}}})",
       200, "", "", "Both", ""},
      {"AndroidTtlOverFourWeeks",
       R"({"message": {"token": ")" + token + R"(", "android": {"ttl": "2419201s"}}})", 400,
       "message.android.ttl", "INVALID_ARGUMENT", "-", ""},
      {"WebpushLinkNotHttps",
       R"({"message": {"token": ")" + token +
           R"(", "webpush": {"fcm_options": {"link": "http://example.com"}}}})",
       400, "message.webpush.fcm_options.link", "INVALID_ARGUMENT", "-", ""},
  };
  // The device is subscribed to "news" through the topic management API.
  const Reply added =
      http("POST", "/iid/v1:batchAdd",
           R"({"to": "/topics/news", "registration_tokens": [")" + token + R"(", "other"]})");
  // The device's own token is subscribed to "news". "other" was never issued and gets its own
  // NOT_FOUND result without failing the batch.
  ASSERT_EQ(added.status, 200u);
  EXPECT_EQ(json::serialize(added.body), R"({"results":[{},{"error":"NOT_FOUND"}]})");
  // This registers the notification listener and drains any earlier events, so each case below
  // sees only what its own send delivered.
  notificationsReceived();

  for (const Case& c : cases) {
    const Reply reply = http("POST", kSend, c.body);
    EXPECT_EQ(reply.status, c.status) << c.name << ": " << json::serialize(reply.body);
    EXPECT_EQ(reply.field(), c.field) << c.name;
    EXPECT_EQ(reply.errorCode(), c.errorCode) << c.name;
    // For each 400 refusal, the device action must refuse the same message under the same field.
    if (c.status == 400) {
      // The device action refuses the same message, naming the same field.
      const json::object refused =
          device("messaging.send", {{"message", json::parse(c.body).at("message")}});
      EXPECT_FALSE(refused.at("ok").as_bool()) << c.name;
      EXPECT_THAT(std::string(refused.at("message").as_string()), HasSubstr(c.field + ": "))
          << c.name;
    }
    // The events are read after every case, including refusals and validate-only sends, so that
    // nothing is delivered when it should not be.
    const std::vector<json::object> seen = notificationsReceived();
    if (c.title == "-") {
      EXPECT_TRUE(seen.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].at("title"), json::value(c.title)) << c.name;
    EXPECT_EQ(seen[0].at("body"), json::value(c.body_)) << c.name;
    // The user info carries the message id the send answered with.
    const std::string name(reply.body.at("name").as_string());
    EXPECT_EQ("projects/demo-app/messages/" +
                  std::string(seen[0].at("data").at("gcm.message_id").as_string()),
              name)
        << c.name;
  }
}

TEST_F(RestApiE2eTest, AnswersOnlyTheTokenOfThisHostForItsOwnProject) {
  // Without the Authorization header the request gets 401 with status UNAUTHENTICATED.
  const Reply anonymous = http("GET", kConfig, {}, {}, false);
  EXPECT_EQ(anonymous.status, 401u);
  EXPECT_EQ(anonymous.body.at("error").at("status"), "UNAUTHENTICATED");
  // A request whose Origin is another site is refused with 403, even though it carries the token.
  // An Origin equal to the host's own address and port is accepted.
  EXPECT_EQ(http("GET", kConfig, {}, {"Origin: http://evil.test"}).status, 403u);
  EXPECT_EQ(http("GET", kConfig, {}, {"Origin: http://127.0.0.1:" + std::to_string(port_)}).status,
            200u);
  EXPECT_EQ(http("GET", "/v1/projects/other/remoteConfig").status, 404u);
  // A send to another project is refused with 403 and SENDER_ID_MISMATCH, not with the 404 the
  // remoteConfig path gives.
  const Reply mismatch =
      http("POST", "/v1/projects/other/messages:send", R"({"message": {"topic": "news"}})");
  EXPECT_EQ(mismatch.status, 403u);
  EXPECT_EQ(mismatch.errorCode(), "SENDER_ID_MISMATCH");

  // One queued failure makes the next send answer 429. Its second detail is a QuotaFailure whose
  // single violation repeats the error message for project "demo-app".
  ASSERT_TRUE(device("messaging.failNextSend", {{"code", "QUOTA_EXCEEDED"}}).at("ok").as_bool());
  const Reply quota = http("POST", kSend, R"({"message": {"topic": "news"}})");
  EXPECT_EQ(quota.status, 429u);
  EXPECT_EQ(quota.errorCode(), "QUOTA_EXCEEDED");
  const json::array& details = quota.body.at("error").at("details").as_array();
  ASSERT_EQ(details.size(), 2u) << json::serialize(quota.body);
  EXPECT_EQ(details[1].at("@type"), "type.googleapis.com/google.rpc.QuotaFailure");
  const json::value violation = {{"subject", "projects/demo-app"},
                                 {"description", quota.body.at("error").at("message")}};
  EXPECT_EQ(details[1].at("violations"), json::value(json::array{violation}));

  // Each request is journaled with its outcome, and never with the token.
  const json::object read = device("journal.read", {{"component", "rest"}});
  // The whole journal is serialized so that a single search proves the token appears nowhere in
  // it.
  const std::string journal = json::serialize(read);
  EXPECT_THAT(journal, HasSubstr(R"("status":401)"));
  EXPECT_THAT(journal, HasSubstr(R"("path":"/v1/projects/other/messages:send")"));
  EXPECT_EQ(journal.find(kToken), std::string::npos);
}

// A flood of requests without the token cannot fill the journal: each is answered, but at most ten
// a second are journaled, without the path, and the rest are counted once their second has passed.
TEST_F(RestApiE2eTest, AFloodWithoutTheTokenIsJournaledAtTenASecondWithoutItsPaths) {
  constexpr std::size_t kRequests = 100;
  // The 4,000-character query makes any journaled path easy to spot. No entry may contain "path".
  const std::string secret = kConfig + "?secret=" + std::string(4000, 's');
  for (std::size_t i = 0; i < kRequests; ++i) {
    ASSERT_EQ(http("GET", secret, {}, {}, false).status, 401u) << i;
  }
  // Every refusal is accounted for, one by one or in a count; a hundred refusals sent in less
  // than the nine seconds that ten seconds of ten each would take overflow one second at least.
  std::size_t journaled = 0, counted = 0, counts = 0;  // entries, the counts' sum, count entries
  // Count entries appear only once their second has passed, so the journal is re-read every 100ms,
  // for up to about ten seconds, until every refusal is accounted for. The totals are reset on
  // each attempt because each read returns the whole journal.
  for (int attempt = 0; attempt < 100 && journaled + counted < kRequests; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    journaled = counted = counts = 0;
    const json::object read = device("journal.read", {{"component", "rest"}});
    for (const json::value& entry : read.at("data").at("entries").as_array()) {
      const json::object& args = entry.at("args").as_object();
      EXPECT_FALSE(args.contains("path")) << json::serialize(entry).substr(0, 200);
      if (entry.at("op") == "refused") {
        // A count entry stands for that many refusals that were not journaled one by one.
        counted += static_cast<std::size_t>(args.at("refused").to_number<double>());
        ++counts;
      } else {
        // Each refusal journaled on its own carries only the method, the status and the error
        // text.
        EXPECT_EQ(json::serialize(args), R"({"method":"GET","status":401,"error":"the request )"
                                         R"(needs the header \"Authorization: Bearer\" with the )"
                                         R"(host's token"})");
        ++journaled;
      }
    }
  }
  EXPECT_EQ(journaled + counted, kRequests);
  // At least one second must have gone over the limit of ten, which leaves at least one count
  // entry.
  EXPECT_GE(counts, 1u);
}

}  // namespace
}  // namespace e2e
