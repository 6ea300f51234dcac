// The messaging plugin through the built program over stdio: the load step, retained listener
// events, pushes composed in the service's message format, user responses, the presentation
// setting of the configuration file and the service-error path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_process.h"

namespace e2e {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Plugin name sent with every call and listener registration below; the configuration files in the
// presentation cases use the same name as their key under "plugins".
constexpr char kPlugin[] = "FirebaseMessaging";

// Turns literal JSON text into an object, so an expected answer can be compared with == against
// what the program sent; the text must hold an object.
json::object parse(std::string_view text) { return json::parse(text).as_object(); }

// Starts the program with a configuration file of the test's own; `config` empty: no file.
class MessagingE2eTest : public ::testing::Test {
 protected:
  // Resets the process before deleting its configuration file, so the program is gone before its
  // file is. std::filesystem::remove returns false instead of throwing when no file was ever
  // written.
  ~MessagingE2eTest() override {
    app_.reset();
    std::filesystem::remove(configFile_);
  }

  // An empty `config` writes nothing, yet APP_HOST_CONFIG still names the path. The program is
  // then pointed at a file that does not exist, which is what the NoFile presentation case relies
  // on.
  AppProcess& start(const std::string& config = "") {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the process starts.
    if (!config.empty()) std::ofstream(configFile_) << config;
    app_ = std::make_unique<AppProcess>(
        AppProcess::Options{{{"APP_HOST_CONFIG", configFile_.string()}}});
    return *app_;
  }
  // Dereferences app_, so it is valid only after start() or after a test assigns app_ directly.
  AppProcess& app() { return *app_; }

  // Registers a listener for `event` under the call id `id`; it gets no answer of its own.
  void listen(const std::string& id, std::string_view event) {
    // Uses send rather than call, so nothing waits here. Delivery to this listener id is checked
    // later through eventFor.
    app_->send({{"type", "call"},
                {"id", id},
                {"plugin", kPlugin},
                {"method", "addListener"},
                {"options", {{"eventName", event}}}});
  }

  // Waits for the next event sent to the listener `id`; its data, or nothing on timeout.
  std::optional<json::object> eventFor(const std::string& id) {
    // Matches only messages of type "event" addressed to this listener id; answers and events for
    // other ids do not satisfy the wait.
    auto event = app_->waitFor([&id](const json::object& m) {
      return m.at("type") == "event" && m.at("id") == json::value(id);
    });
    if (!event) return std::nullopt;
    // The matched event must carry a "data" object.
    return event->at("data").as_object();
  }

  // Calls are handled in arrival order: once this answer is in, everything sent before it has
  // been answered or sent.
  void settle() { ASSERT_TRUE(app_->call(kPlugin, "isSupported")); }

  // Uses EXPECT rather than ASSERT, so a rejected or missing answer is recorded along with the
  // program's stderr and the test goes on. The result is an empty object whenever the answer has
  // no "data".
  json::object resolved(std::string_view method, json::object options = {}) {
    auto answer = app_->call(kPlugin, method, std::move(options));
    EXPECT_TRUE(answer && answer->at("type") == "resolve")
        << method << ": " << (answer ? json::serialize(*answer) : "no answer") << "\n"
        << app_->errorOutput();
    if (!answer || !answer->contains("data")) return {};
    return answer->at("data").as_object();
  }

  // Runs a device action through the program; an answer with ok other than true fails the
  // expectation. The answer's "data" object is returned, or an empty object when there is none.
  json::object device(std::string_view action, json::object args = {}) {
    auto result = app_->device(action, std::move(args));
    EXPECT_TRUE(result && result->at("ok") == true)
        << action << ": " << (result ? json::serialize(*result) : "no answer");
    if (!result || !result->contains("data")) return {};
    return result->at("data").as_object();
  }

  // Needs getToken to resolve with a string "token". A failed call yields an empty object, and
  // at() then has no key to find.
  std::string token() { return std::string(resolved("getToken").at("token").as_string()); }

  // The process id keeps test binaries running at the same time apart. All tests in one binary
  // share this path, which is why the destructor deletes the file.
  std::filesystem::path configFile_ = std::filesystem::temp_directory_path() /
                                      ("messaging_e2e_" + std::to_string(::getpid()) + ".json");
  // Null until start() runs or a test assigns it.
  std::unique_ptr<AppProcess> app_;
};

TEST_F(MessagingE2eTest, LoadHooksThePluginInOrderAndTheDeviceTokenReachesTheService) {
  // No configuration file, so every journal entry comes from the default load.
  start();
  // Device actions run after the main-queue tasks submitted before them, the device token's
  // posting among them.
  std::vector<std::string> ops;
  // Filled from the messaging setApnsToken entry; that entry is kept out of `ops` so the load
  // sequence stays contiguous.
  std::string deviceToken;
  for (const auto& entry : app().journal()) {
    const auto& e = entry.as_object();
    const std::string op =
        std::string(e.at("component").as_string()) + " " + std::string(e.at("op").as_string());
    // UIKit entries are dropped before anything else is checked.
    if (e.at("component") == "uikit") continue;
    if (op == "messaging setApnsToken") {
      deviceToken = e.at("args").at("token").as_string();
      continue;
    }
    if (op == "appCore defaultApp") continue;  // asked by every plugin that loads
    // Observer entries get the observed notification name appended, so the two addObserver entries
    // can be told apart.
    ops.push_back(op + (e.at("component") == "notificationObservers"
                            ? " " + std::string(e.at("args").at("name").as_string())
                            : ""));
  }
  // These five entries must appear back to back in this order, starting at the first
  // registerForRemoteNotifications entry.
  const std::vector<std::string> loadSequence = {
      "application registerForRemoteNotifications", "messaging setDelegate",
      "bridge setNotificationHandler",
      "notificationObservers addObserver bridgeDidRegisterForRemoteNotifications",
      "notificationObservers addObserver didReceiveRemoteNotification"};
  auto first = std::find(ops.begin(), ops.end(), loadSequence.front());
  ASSERT_NE(first, ops.end()) << json::serialize(app().journal());
  EXPECT_EQ(std::vector<std::string>(first, first + loadSequence.size()), loadSequence);
  // Tokens are journaled as hex, as the 00ff case below shows two bytes becoming four characters.
  // So 64 characters is a 32-byte token.
  EXPECT_EQ(deviceToken.size(), 64u);

  // A device-token notification without a byte buffer is ignored.
  ASSERT_TRUE(app().device("journal.clear"));
  // A "string" argument carries no byte buffer, so no setApnsToken entry may follow from it.
  device("app.postDeviceToken", {{"string", "not bytes"}});
  device("app.postDeviceToken", {{"hex", "00ff"}});
  // The journal was cleared, so exactly one messaging entry means only the hex posting reached the
  // service.
  const auto entries = app().journal("messaging");
  ASSERT_EQ(entries.size(), 1u) << json::serialize(entries);
  EXPECT_EQ(entries[0].at("args").at("token"), "00ff");
}

TEST_F(MessagingE2eTest, ATokenRefreshBeforeAnyListenerReachesTheFirstListenerOnly) {
  start();
  // Posted before any listener exists, so the event has to be held.
  device("messaging.refreshToken", {{"token", "refreshed-token"}});
  // The service reports on its worker before it answers a later token request.
  EXPECT_EQ(token(), "refreshed-token");
  // The held token event goes to this first listener once it registers.
  listen("l1", "tokenReceived");
  auto event = eventFor("l1");
  ASSERT_TRUE(event) << app().errorOutput();
  EXPECT_EQ(*event, parse(R"({"token": "refreshed-token"})"));

  // The held event was already handed to l1, so l2 must get nothing. settle() makes sure any such
  // event would already be among the untaken messages.
  listen("l2", "tokenReceived");
  settle();
  for (const auto& message : app().untaken()) {
    EXPECT_NE(message.at("type"), "event") << json::serialize(message);
  }
  // A refresh posted while listeners exist is delivered directly; an empty string still produces
  // an event.
  device("messaging.refreshToken", {{"token", ""}});
  event = eventFor("l1");
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, parse(R"({"token": ""})")) << "an empty token is still a token";
}

TEST_F(MessagingE2eTest, AComposedPushInTheForegroundIsReceivedAndShownWithTheDefaultFlags) {
  start();
  listen("l1", "notificationReceived");
  // Addressed to this install's own token, obtained from getToken.
  const auto result =
      device("messaging.send", {{"message",
                                 {{"token", token()},
                                  {"notification", {{"title", "Hello"}, {"body", "World"}}},
                                  {"data", {{"story", "42"}}},
                                  {"apns",
                                   {{"payload",
                                     {{"aps", {{"alert", {{"subtitle", "News"}}}, {"badge", 1}}},
                                      {"campaign", "spring"}}}}}}}});
  // The push was delivered, presented with the default flags and put in the delivered list.
  EXPECT_EQ(result.at("delivered"), true);
  EXPECT_EQ(result.at("flags"), 7);
  EXPECT_EQ(result.at("listed"), true);
  auto event = eventFor("l1");
  ASSERT_TRUE(event) << app().errorOutput();
  const auto& notification = event->at("notification").as_object();
  // The event's notification id equals the message id that the send returned.
  EXPECT_EQ(notification.at("id"), result.at("id"));
  EXPECT_EQ(notification.at("title"), "Hello");
  EXPECT_EQ(notification.at("subtitle"), "News");
  EXPECT_EQ(notification.at("body"), "World");
  // The user info is the APNs payload with the data pairs and the message id.
  EXPECT_EQ(notification.at("data"),
            parse(R"({"aps": {"alert": {"subtitle": "News", "title": "Hello", "body": "World"},
                              "badge": 1},
                      "campaign": "spring", "story": "42", "gcm.message_id": ")" +
                  std::string(result.at("id").as_string()) + R"("})"));
  const auto received = app().journal("messaging");
  // The messaging service saw the same user info last, as messageReceived.
  EXPECT_EQ(received.back().at("op"), "messageReceived");
  EXPECT_EQ(received.back().at("args").at("userInfo"), notification.at("data"));

  // The delivered list holds one entry, equal to the notification in the event.
  const auto delivered = resolved("getDeliveredNotifications").at("notifications").as_array();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0], event->at("notification"));
}

TEST_F(MessagingE2eTest, ContentAvailableInTheForegroundGivesTwoEvents) {
  start();
  listen("l1", "notificationReceived");
  // content-available set in aps while in the foreground.
  device("messaging.send", {{"message",
                             {{"token", token()},
                              {"notification", {{"title", "T"}}},
                              {"data", {{"k", "v"}}},
                              {"apns", {{"payload", {{"aps", {{"content-available", 1}}}}}}}}}});
  // Events arrive in order: first the full notification, then one holding only the data. In that
  // second event the title has been folded into aps.alert.
  auto full = eventFor("l1");
  auto payloadOnly = eventFor("l1");
  ASSERT_TRUE(full && payloadOnly);
  EXPECT_EQ(full->at("notification").at("title"), "T");
  const json::value& messageId = full->at("notification").at("id");
  EXPECT_EQ(payloadOnly->at("notification"),
            parse(R"({"data": {"aps": {"content-available": 1, "alert": {"title": "T"}},
                               "k": "v", "gcm.message_id": ")" +
                  std::string(messageId.as_string()) + R"("}})"));
}

TEST_F(MessagingE2eTest, InTheBackgroundAPushIsListedAndCanBeRemoved) {
  start();
  const std::string registration = token();
  // Subscribes to "news" only; the send to "sport" below has no subscriber.
  resolved("subscribeToTopic", {{"topic", "news"}});
  device("app.enterBackground");
  const auto toOtherTopic = device(
      "messaging.send", {{"message", {{"topic", "sport"}, {"notification", {{"body", "x"}}}}}});
  EXPECT_EQ(toOtherTopic.at("delivered"), false);
  // The "/topics/" form of the name reaches the "news" subscription.
  const auto result =
      device("messaging.send",
             {{"message", {{"topic", "/topics/news"}, {"notification", {{"body", "B"}}}}}});
  EXPECT_EQ(result.at("delivered"), true);
  EXPECT_FALSE(result.contains("flags")) << "not presented in the background";

  auto delivered = resolved("getDeliveredNotifications").at("notifications").as_array();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].at("body"), "B");
  // A notification without a title is listed with an empty title.
  EXPECT_EQ(delivered[0].at("title"), "");
  EXPECT_EQ(delivered[0].at("id"), result.at("id"));

  // One valid entry and one empty object: the whole request is rejected, and the count that
  // follows shows nothing was removed.
  const auto invalid = app().call(kPlugin, "removeDeliveredNotifications",
                                  {{"notifications", json::array{delivered[0], json::object{}}}});
  ASSERT_TRUE(invalid);
  EXPECT_EQ(invalid->at("message"), "The provided notifications are invalid.");
  EXPECT_EQ(resolved("getDeliveredNotifications").at("notifications").as_array().size(), 1u);

  // With only the valid entry, removal succeeds and the list becomes empty.
  resolved("removeDeliveredNotifications", {{"notifications", json::array{delivered[0]}}});
  EXPECT_TRUE(resolved("getDeliveredNotifications").at("notifications").as_array().empty());
}

TEST_F(MessagingE2eTest, AMalformedPushNamesTheFieldAndDeliversNothing) {
  start();
  listen("l1", "notificationReceived");
  // Data values must be strings. The number 1 makes the send fail, and the message names the exact
  // path.
  auto result = app().device(
      "messaging.send",
      {{"message",
        {{"token", token()}, {"notification", {{"title", "T"}}}, {"data", {{"n", 1}}}}}});
  ASSERT_TRUE(result);
  EXPECT_EQ(result->at("ok"), false);
  EXPECT_THAT(std::string(result->at("message").as_string()), HasSubstr(R"(message.data["n"])"));
  // settle() makes sure any event from the failed send would have arrived before the untaken
  // messages are checked.
  settle();
  for (const auto& message : app().untaken()) EXPECT_NE(message.at("type"), "event");
}

TEST_F(MessagingE2eTest, ResponsesCarryTheActionAndOnlyATextInputCarriesInputValue) {
  start();
  listen("l1", "notificationActionPerformed");
  const json::object notification = {{"id", "n1"}, {"title", "T"}, {"userInfo", {{"k", "v"}}}};
  // A reply with text; the respond action after it carries no text.
  device("notifications.respond",
         {{"notification", notification}, {"action", "reply"}, {"text", "on my way"}});
  device("notifications.respond", {{"notification", notification}, {"action", "default"}});
  auto reply = eventFor("l1");
  auto tap = eventFor("l1");
  ASSERT_TRUE(reply && tap) << app().errorOutput();
  // Missing body and subtitle come back as empty strings, and userInfo is reported as "data".
  EXPECT_EQ(*reply, parse(R"({"notification": {"body": "", "data": {"k": "v"}, "id": "n1",
                                                "subtitle": "", "title": "T"},
                              "actionId": "reply", "inputValue": "on my way"})"));
  // The "default" action is reported as "tap".
  EXPECT_EQ(tap->at("actionId"), "tap");
  EXPECT_FALSE(tap->contains("inputValue"));
}

// One presentation setting and what it must produce.
struct PresentationCase {
  const char* name;
  // An empty config starts the program with no configuration file.
  const char* config;  // "" for no configuration file
  // Expected flags of the notifications.present result.
  int flags;
  // Expected stdout journal lines, exactly and in order.
  std::vector<std::string> lines;
  // Expected "options" of every requestAuthorization entry.
  int requested;
};

// Reuses the messaging fixture, so start() writes each case's configuration file.
class PresentationE2eTest : public MessagingE2eTest,
                            public ::testing::WithParamInterface<PresentationCase> {};

TEST_P(PresentationE2eTest, TheSettingDecidesFlagsLinesAndThePermissionRequest) {
  const auto& param = GetParam();
  // Starts the program with this case's configuration.
  start(param.config);
  listen("l1", "notificationReceived");
  const auto result =
      device("notifications.present", {{"notification", {{"id", "n1"}, {"title", "T"}}}});
  EXPECT_EQ(result.at("flags"), param.flags);
  ASSERT_TRUE(eventFor("l1")) << "the event is sent whatever the flags";

  // Both permission calls must resolve as granted under every setting.
  EXPECT_EQ(resolved("requestPermissions"), parse(R"({"receive": "granted"})"));
  EXPECT_EQ(resolved("checkPermissions"), parse(R"({"receive": "granted"})"));
  const auto requests = app().journal("notifications");
  // At least one requestAuthorization entry must exist, and each one must carry the case's
  // options.
  bool found = false;
  for (const auto& entry : requests) {
    if (entry.at("op") == "requestAuthorization") {
      EXPECT_EQ(entry.at("args").at("options"), param.requested);
      found = true;
    }
  }
  EXPECT_TRUE(found);
  std::vector<std::string> journaled;
  // The journaled stdout lines must match the case exactly, and each line must also appear in the
  // process output.
  for (const auto& entry : app().journal("stdout")) {
    journaled.emplace_back(entry.at("args").at("text").as_string());
  }
  EXPECT_EQ(journaled, param.lines);
  for (const auto& line : param.lines) EXPECT_THAT(app().outputLines(), Contains(line));
}

// A list holding a non-string element behaves like having no file: same flags, same request and no
// line. Each name in the cases becomes part of its test's name.
INSTANTIATE_TEST_SUITE_P(
    Settings, PresentationE2eTest,
    ::testing::Values(
        PresentationCase{"NoFile", "", 7, {}, 7},
        PresentationCase{
            "NonStringElement",
            R"({"plugins": {"FirebaseMessaging": {"presentationOptions": ["badge", 3]}}})",
            7,
            {},
            7},
        PresentationCase{
            "CapitalSound",
            R"({"plugins": {"FirebaseMessaging": {"presentationOptions": ["alert", "Sound"]}}})",
            4,
            {"Unrecogizned presentation option: Sound"},
            7},
        PresentationCase{
            "CriticalAlert",
            R"({"plugins": {"FirebaseMessaging": {"presentationOptions": ["criticalAlert"]}}})",
            0,
            {"Unrecogizned presentation option: criticalAlert"},
            23}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessagingE2eTest, ServiceErrorsAreLoggedAndRejectedWithTheirDescription) {
  start();
  // Makes only the next token request fail, with this description.
  device("messaging.failNext",
         {{"op", "token"}, {"description", "The token could not be fetched"}});
  // Authorization answers granted but with an error, and the call is rejected with that error.
  device("notifications.answerAuthorization", {{"granted", true}, {"error", "Not allowed"}});
  auto answer = app().call(kPlugin, "getToken");
  ASSERT_TRUE(answer);
  // The whole rejection is compared; its id is copied from the answer because call() chooses it.
  EXPECT_EQ(*answer,
            parse(R"({"type": "reject", "id": ")" + std::string(answer->at("id").as_string()) +
                  R"(", "message": "The token could not be fetched"})"));
  answer = app().call(kPlugin, "requestPermissions");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("message"), "Not allowed");
  // A topic name containing a space is refused.
  answer = app().call(kPlugin, "subscribeToTopic", {{"topic", "a b"}});
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->at("message"), "Invalid topic name");

  std::vector<std::string> lines;
  for (const auto& entry : app().journal("bridge")) {
    if (entry.at("op") == "log") lines.emplace_back(entry.at("args").at("line").as_string());
  }
  // One log line per failure, in call order; the first is checked in full.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "[ FirebaseMessaging ]  Error Domain=MessagingErrorDomain Code=1 \"The token could "
            "not be fetched\" UserInfo={NSLocalizedDescription=The token could not be fetched}\n");
  EXPECT_THAT(lines[1], HasSubstr("\"Not allowed\""));
  EXPECT_THAT(lines[2], HasSubstr("\"Invalid topic name\""));

  // failNext affected only one request, so this getToken succeeds.
  EXPECT_TRUE(resolved("getToken").contains("token")) << "a later call starts afresh";
}

// Tokens reported while nobody listens are held for the next listener, the newest 100 of them;
// the program says how many older ones it dropped.
TEST_F(MessagingE2eTest, HeldEventsAreBoundedAndTheDroppedOnesCounted) {
  start();
  // 105 refreshes against a limit of 100 leaves t5 through t104 held and 5 dropped.
  for (int i = 0; i < 105; ++i) {
    device("messaging.refreshToken", {{"token", 't' + std::to_string(i)}});
  }
  // Polls stderr every 10 ms, up to 1000 tries, until the dropped count reaches 5.
  for (int tries = 0; app().errorOutput().find("(5 dropped so far)") == std::string::npos;
       ++tries) {
    ASSERT_LT(tries, 1000) << app().errorOutput();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_THAT(
      app().errorOutput(),
      HasSubstr("dropped the oldest held \"tokenReceived\" event of \"FirebaseMessaging\""));
  listen("l1", "tokenReceived");
  // The first listener receives the held tokens oldest first: t5 through t104.
  for (int i = 5; i < 105; ++i) {
    auto event = eventFor("l1");
    ASSERT_TRUE(event) << i;
    EXPECT_EQ(event->at("token"), json::value('t' + std::to_string(i)));
  }
}

// OpenSSL told to use a random generator that does not exist: no random bytes can be had, so no
// registration token can be made. The request fails as a service error and the program goes on.
TEST_F(MessagingE2eTest, ATokenThatCannotBeMadeIsRejectedAndTheProgramGoesOn) {
  // Placed next to the test's configuration path, so it shares the process id.
  const std::filesystem::path conf = configFile_.string() + ".openssl.cnf";
  std::ofstream(conf) << "openssl_conf = init\n[init]\nrandom = random\n"
                         "[random]\nrandom = NO-SUCH-GENERATOR\n";
  // Only OPENSSL_CONF is set; there is no APP_HOST_CONFIG here.
  app_ = std::make_unique<AppProcess>(AppProcess::Options{{{"OPENSSL_CONF", conf.string()}}});
  auto answer = app().call(kPlugin, "getToken");
  // Removed only after the call has been answered.
  std::filesystem::remove(conf);
  ASSERT_TRUE(answer) << app().errorOutput();
  EXPECT_EQ(answer->at("type"), "reject");
  EXPECT_EQ(answer->at("message"),
            "The registration token could not be made: no random bytes are available");
  // The program still answers calls after the rejection.
  settle();
  // Closing its input must end the program with status 0.
  app().closeInput();
  EXPECT_EQ(app().waitForExit(), 0) << app().errorOutput();
}

}  // namespace
}  // namespace e2e
