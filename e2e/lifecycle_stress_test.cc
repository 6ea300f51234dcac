// The app's lifecycle under seeded random interleavings, over stdio and WebSocket with a state
// file. Each round sends a burst of actions back to back, without waiting for their answers —
// terminate, launch, a tap, a push, a foreground notification, a reinstall — or restarts the whole
// program (stopped or killed). The device actions must then have been applied one after another
// in the order sent, whatever lifecycle step each landed in: every answer is the one that order
// gives, every tap was heard once by the first listener of the run that got it, and the delivered
// notifications and the registration token are what the answered changes left, across restarts.
//
// APP_STRESS_SEED (default 1) and APP_STRESS_ROUNDS (default 30 per transport) choose the run; a
// failure names the seed, the round and its burst.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/app_process.h"
#include "e2e/loopback_connection.h"
#include "host/testing/scratch_folder.h"
#include "host/testing/websocket_frames.h"

namespace e2e {
namespace {

constexpr std::string_view kMessaging = "FirebaseMessaging";
constexpr std::string_view kToken = "e2e-stress-token-0123456789abcdefghij";
constexpr std::string_view kProject = "demo-app";

std::uint64_t environmentNumber(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  return std::strtoull(text, nullptr, 10);
}

using Match = std::function<bool(const json::object&)>;

bool hasId(const json::object& message, std::string_view id) {
  const auto* value = message.if_contains("id");
  return value != nullptr && value->is_string() && value->get_string() == id;
}

// The web layer's side of one program: protocol messages out, every message in kept until taken.
class Peer {
 public:
  virtual ~Peer() = default;
  virtual void send(const json::object& message) = 0;
  virtual std::optional<json::object> waitFor(const Match& match) = 0;
  // The messages not taken yet, taken.
  virtual std::vector<json::object> takeAll() = 0;
  // A push through the services' REST API, when this program serves it: the message id, or
  // nothing when it was refused.
  virtual std::optional<std::string> restPush(const std::string& token) = 0;
  virtual bool hasRestApi() const = 0;
  virtual AppProcess& process() = 0;
};

class StdioPeer final : public Peer {
 public:
  explicit StdioPeer(const std::string& stateFile)
      : app_({.env = {{"APP_HOST_STATE", stateFile}}}) {}

  void send(const json::object& message) override { app_.send(message); }
  std::optional<json::object> waitFor(const Match& match) override { return app_.waitFor(match); }
  std::vector<json::object> takeAll() override {
    std::vector<json::object> all;
    while (auto message = app_.waitFor([](const json::object&) { return true; }, 0ms)) {
      all.push_back(std::move(*message));
    }
    return all;
  }
  std::optional<std::string> restPush(const std::string&) override { return std::nullopt; }
  bool hasRestApi() const override { return false; }
  AppProcess& process() override { return app_; }

 private:
  AppProcess app_;
};

// The bridge over the program's WebSocket server, its frames read on a thread of their own.
class WebSocketPeer final : public Peer {
 public:
  explicit WebSocketPeer(const std::string& stateFile)
      : app_({.env = {{"APP_HOST_STATE", stateFile},
                      {"APP_HOST_TRANSPORT", "websocket"},
                      {"APP_HOST_PORT", "0"},
                      {"APP_HOST_TOKEN", std::string(kToken)}}}) {
    const std::optional<std::uint16_t> port = app_.waitForServerPort();
    if (!port) return;
    port_ = *port;
    bridge_.emplace(port_);
    bridge_->send(host::testing::upgradeRequest(port_, kToken));
    if (bridge_->readStatus() != 101) return;
    reader_ = std::thread([this] { read(); });
  }
  ~WebSocketPeer() override {
    if (bridge_) bridge_->shutdown();
    if (reader_.joinable()) reader_.join();
  }

  bool connected() const { return reader_.joinable(); }

  void send(const json::object& message) override {
    std::lock_guard lock(sendMutex_);
    bridge_->send(host::testing::clientFrame(host::testing::kTextFrame, json::serialize(message)));
  }
  std::optional<json::object> waitFor(const Match& match) override {
    std::unique_lock lock(mutex_);
    std::optional<json::object> found;
    changed_.wait_for(lock, kDefaultTimeout, [&] {
      auto it = std::find_if(inbox_.begin(), inbox_.end(), match);
      if (it == inbox_.end()) return false;
      found = std::move(*it);
      inbox_.erase(it);
      return true;
    });
    return found;
  }
  std::vector<json::object> takeAll() override {
    std::lock_guard lock(mutex_);
    std::vector<json::object> all(inbox_.begin(), inbox_.end());
    inbox_.clear();
    return all;
  }
  std::optional<std::string> restPush(const std::string& token) override {
    const std::string body = json::serialize(
        json::object{{"message", {{"token", token}, {"notification", {{"title", "stress"}}}}}});
    Connection connection(port_);
    connection.send("POST /v1/projects/" + std::string(kProject) +
                    "/messages:send HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                    "\r\nAuthorization: Bearer " + std::string(kToken) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    const std::string head = connection.readHead();
    if (!head.starts_with("HTTP/1.1 200")) return std::nullopt;
    boost::system::error_code ec;
    const json::value answer = json::parse(connection.readBody(head), ec);
    if (ec || !answer.is_object() || !answer.as_object().contains("name")) return std::nullopt;
    const std::string name(answer.at("name").as_string());
    return name.substr(name.rfind('/') + 1);
  }
  bool hasRestApi() const override { return true; }
  AppProcess& process() override { return app_; }

 private:
  void read() {
    std::string text;
    while (std::optional<host::testing::ServerFrame> frame = bridge_->readFrame()) {
      if (frame->opcode == host::testing::kCloseFrame) return;
      text += frame->payload;
      if (!frame->fin) continue;
      boost::system::error_code ec;
      json::value parsed = json::parse(text, ec);
      text.clear();
      if (ec || !parsed.is_object()) continue;
      std::lock_guard lock(mutex_);
      inbox_.push_back(std::move(parsed.as_object()));
      changed_.notify_all();
    }
  }

  AppProcess app_;
  std::uint16_t port_ = 0;
  std::optional<Connection> bridge_;
  std::mutex sendMutex_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<json::object> inbox_;
  std::thread reader_;
};

enum class Op { kTerminate, kLaunch, kTap, kPush, kPresent, kReinstall };

std::string_view opName(Op op) {
  switch (op) {
    case Op::kTerminate:
      return "terminate";
    case Op::kLaunch:
      return "launch";
    case Op::kTap:
      return "tap";
    case Op::kPush:
      return "push";
    case Op::kPresent:
      return "present";
    case Op::kReinstall:
      return "reinstall";
  }
  return "?";
}

// What the phone holds, as the answered actions left it, and the app's runs as the page saw them.
struct Model {
  bool running = true;
  std::set<std::string> delivered;
  std::optional<std::string> token;
};

class LifecycleStress {
 public:
  LifecycleStress(std::function<std::unique_ptr<Peer>(const std::string&)> start, std::string name)
      : start_(std::move(start)), name_(std::move(name)) {}

  void run() {
    const std::uint64_t seed = environmentNumber("APP_STRESS_SEED", 1);
    const std::uint64_t rounds = environmentNumber("APP_STRESS_ROUNDS", 30);
    std::mt19937_64 random(seed);
    restart(false);
    if (::testing::Test::HasFatalFailure()) return;
    for (std::uint64_t round = 0; round < rounds; ++round) {
      trace_ = name_ + ", APP_STRESS_SEED=" + std::to_string(seed) + ", round " +
               std::to_string(round) + ": ";
      SCOPED_TRACE(trace_);
      if (random() % 12 == 0) {
        trace_ += "restart";
        restart(random() % 2 == 0);
      } else {
        burst(random);
      }
      if (::testing::Test::HasFailure()) return;
    }
    trace_ = name_ + ", APP_STRESS_SEED=" + std::to_string(seed) + ", at the end: ";
    stop(false);
  }

 private:
  json::object device(std::string_view action, json::object args = {}) {
    const std::string id = nextId();
    peer_->send({{"type", "device"}, {"id", id}, {"action", action}, {"args", std::move(args)}});
    auto answer = peer_->waitFor([&](const json::object& m) { return hasId(m, id); });
    if (!answer) {
      ADD_FAILURE() << trace_ << action << " was not answered\n" << peer_->process().errorOutput();
      return {};
    }
    if (answer->at("ok") != true) {
      ADD_FAILURE() << trace_ << action << ": " << json::serialize(*answer);
      return {};
    }
    const json::value* data = answer->if_contains("data");
    return data != nullptr && data->is_object() ? data->as_object() : json::object();
  }

  // Appended rather than `"s" + std::to_string(...)`, which GCC 12 at -O3 warns of wrongly
  // (-Wrestrict).
  std::string nextId() {
    std::string id = "s";
    id += std::to_string(++ids_);
    return id;
  }

  // Stops the program: with SIGKILL when `kill`, else as a user stops it.
  void stop(bool kill) {
    if (!peer_) return;
    peer_->process().signal(kill ? SIGKILL : SIGTERM);
    const std::optional<int> status = peer_->process().waitForExit();
    EXPECT_EQ(status, kill ? 128 + SIGKILL : 0) << trace_ << peer_->process().errorOutput();
    peer_.reset();
  }

  // A fresh program on the same state file, the one before stopped first.
  void restart(bool kill) {
    stop(kill);
    peer_ = start_(folder_.file("state.db"));
    ASSERT_TRUE(peer_) << trace_ << "the program did not start";
    model_.running = true;
    listen();
    checkKept();
  }

  // The page registers its listener in the run now going, and knows it is registered once a call
  // sent after it is answered.
  void listen() {
    listener_ = nextId();
    peer_->send({{"type", "call"},
                 {"id", listener_},
                 {"plugin", kMessaging},
                 {"method", "addListener"},
                 {"options", {{"eventName", "notificationActionPerformed"}}}});
    const std::string after = nextId();
    peer_->send({{"type", "call"},
                 {"id", after},
                 {"plugin", kMessaging},
                 {"method", "checkPermissions"},
                 {"options", json::object()}});
    auto answer = peer_->waitFor([&](const json::object& m) { return hasId(m, after); });
    ASSERT_TRUE(answer) << trace_ << "no answer after the listener";
    ASSERT_EQ(answer->at("type"), "resolve") << trace_ << json::serialize(*answer);
  }

  // What the answered changes left is there.
  void checkKept() {
    const json::object list = device("notifications.delivered");
    const json::object state = device("messaging.state");
    if (::testing::Test::HasFailure()) return;
    std::set<std::string> delivered;
    for (const auto& n : list.at("notifications").as_array()) {
      delivered.insert(std::string(n.at("id").as_string()));
    }
    EXPECT_EQ(delivered, model_.delivered) << trace_ << "the delivered notifications";
    const json::value& token = state.at("token");
    EXPECT_EQ(token.is_string() ? std::optional(std::string(token.as_string())) : std::nullopt,
              model_.token)
        << trace_ << "the registration token";
  }

  void burst(std::mt19937_64& random) {
    // The delivered list has no bound of its own: the test keeps it short.
    if (model_.delivered.size() > 32) {
      device("notifications.setDelivered", {{"notifications", json::array()}});
      model_.delivered.clear();
    }
    if (!model_.token) {
      model_.token = "token-" + std::to_string(++tokens_);
      device("messaging.refreshToken", {{"token", *model_.token}});
    }
    const std::size_t length = 1 + random() % 6;
    std::vector<Op> ops;
    for (std::size_t i = 0; i < length; ++i) ops.push_back(static_cast<Op>(random() % 6));
    // A push through the REST API is not ordered with the device channel: a reinstall beside it
    // could come before or after it.
    const bool restPushes = peer_->hasRestApi() && std::ranges::count(ops, Op::kPush) > 0 &&
                            std::ranges::count(ops, Op::kReinstall) == 0;
    for (Op op : ops) trace_ += std::string(opName(op)) + " ";
    SCOPED_TRACE(trace_);

    struct Sent {
      Op op;
      std::string id;      // of the device message
      std::string notice;  // of the notification presented or tapped
    };
    std::vector<Sent> sent;
    std::vector<std::thread> pushes;
    std::mutex pushed;
    std::vector<std::string> pushedIds;
    bool pushRefused = false;
    for (Op op : ops) {
      Sent s{op, nextId(), {}};
      json::object message{{"type", "device"}, {"id", s.id}};
      switch (op) {
        case Op::kTerminate:
          message["action"] = "app.terminate";
          break;
        case Op::kLaunch:
          message["action"] = "app.launch";
          break;
        case Op::kReinstall:
          message["action"] = "app.reinstall";
          break;
        case Op::kTap:
          s.notice = "tap-" + s.id;
          message["action"] = "notifications.respond";
          message["args"] = {{"notification", {{"id", s.notice}}}, {"action", "default"}};
          break;
        case Op::kPresent:
          s.notice = "shown-" + std::to_string(random() % 8);
          message["action"] = "notifications.present";
          message["args"] = {{"notification", {{"id", s.notice}, {"title", "t"}}}};
          break;
        case Op::kPush:
          if (restPushes) {
            pushes.emplace_back([this, &pushed, &pushedIds, &pushRefused, token = *model_.token] {
              std::optional<std::string> id = peer_->restPush(token);
              std::lock_guard lock(pushed);
              if (id) pushedIds.push_back(*id);
              pushRefused = pushRefused || !id;
            });
            continue;
          }
          message["action"] = "messaging.send";
          message["args"] = {
              {"message", {{"token", *model_.token}, {"notification", {{"title", "t"}}}}}};
          break;
      }
      peer_->send(message);
      sent.push_back(std::move(s));
    }

    // The answers, against the order they were sent in; the page's view of the runs.
    std::vector<std::string> notices;  // "terminated" / "running", as the model expects them
    int run = model_.running ? 0 : -1;
    const int firstRun = run;
    int runs = 0;
    struct Tap {
      std::string notice;
      int run;
    };
    std::vector<Tap> taps;
    for (const Sent& s : sent) {
      auto answer = peer_->waitFor([&](const json::object& m) { return hasId(m, s.id); });
      ASSERT_TRUE(answer) << trace_ << opName(s.op) << " was not answered\n"
                          << peer_->process().errorOutput();
      const bool ok = answer->at("ok") == true;
      const std::string text = json::serialize(*answer);
      switch (s.op) {
        case Op::kTerminate:
          EXPECT_EQ(ok, model_.running) << trace_ << "terminate: " << text;
          if (model_.running) notices.push_back("terminated");
          model_.running = false;
          break;
        case Op::kLaunch:
          EXPECT_EQ(ok, !model_.running) << trace_ << "launch: " << text;
          if (!model_.running) {
            notices.push_back("running");
            run = ++runs;
          }
          model_.running = true;
          break;
        case Op::kReinstall:
          EXPECT_TRUE(ok) << trace_ << "reinstall: " << text;
          if (model_.running) notices.push_back("terminated");
          model_.running = false;
          model_.delivered.clear();
          model_.token.reset();
          break;
        case Op::kTap:
          ASSERT_TRUE(ok) << trace_ << "tap: " << text;
          EXPECT_EQ(answer->at("data").at("handled"), true) << trace_ << "tap: " << text;
          if (!model_.running) {
            notices.push_back("running");
            run = ++runs;
          }
          model_.running = true;
          taps.push_back({s.notice, run});
          break;
        case Op::kPresent:
          ASSERT_TRUE(ok) << trace_ << "present: " << text;
          model_.delivered.insert(s.notice);
          break;
        case Op::kPush:
          EXPECT_EQ(ok, model_.token.has_value()) << trace_ << "push: " << text;
          if (ok) {
            EXPECT_EQ(answer->at("data").at("listed"), true) << trace_ << "push: " << text;
            model_.delivered.insert(std::string(answer->at("data").at("id").as_string()));
          }
          break;
      }
    }
    for (std::thread& push : pushes) push.join();
    EXPECT_FALSE(pushRefused) << trace_ << "a push through the REST API was refused";
    model_.delivered.insert(pushedIds.begin(), pushedIds.end());

    for (const std::string& state : notices) {
      auto notice = peer_->waitFor([](const json::object& m) { return m.at("type") == "app"; });
      ASSERT_TRUE(notice) << trace_ << "no notice \"" << state << "\"";
      EXPECT_EQ(notice->at("state"), json::string(state)) << trace_;
    }
    // The last run's page listens; a run that ended in the burst may have gone before its page
    // could, and its taps with it.
    const int lastRun = model_.running ? run : -2;
    if (model_.running && runs > 0) {
      ASSERT_NO_FATAL_FAILURE(listen());
    }
    const std::string lastListener = listener_;
    // Every event sent before is in once a device action sent after it is answered.
    checkKept();

    std::vector<json::object> rest = peer_->takeAll();
    for (const json::object& message : rest) {
      EXPECT_NE(message.at("type"), "app")
          << trace_ << "an extra notice: " << json::serialize(message);
    }
    for (const Tap& tap : taps) {
      int heard = 0;
      for (const json::object& message : rest) {
        if (message.at("type") != "event") continue;
        if (message.at("data").at("notification").at("id") != json::string(tap.notice)) continue;
        ++heard;
        EXPECT_TRUE(tap.run != lastRun || message.at("id") == json::string(lastListener))
            << trace_ << "heard by another than the first listener: " << json::serialize(message);
      }
      const bool owed = tap.run == lastRun || (tap.run == firstRun && firstRun == 0);
      if (owed) {
        EXPECT_EQ(heard, 1) << trace_ << "the tap " << tap.notice << " of run " << tap.run;
      } else {
        EXPECT_LE(heard, 1) << trace_ << "the tap " << tap.notice << " of run " << tap.run;
      }
    }
  }

  std::function<std::unique_ptr<Peer>(const std::string&)> start_;
  std::string name_;
  host::testing::ScratchFolder folder_;
  std::unique_ptr<Peer> peer_;
  Model model_;
  std::string listener_;
  std::string trace_;
  int ids_ = 0;
  int tokens_ = 0;
};

TEST(LifecycleStress, OverStdio) {
  LifecycleStress(
      [](const std::string& state) -> std::unique_ptr<Peer> {
        return std::make_unique<StdioPeer>(state);
      },
      "stdio")
      .run();
}

TEST(LifecycleStress, OverWebSocket) {
  LifecycleStress(
      [](const std::string& state) -> std::unique_ptr<Peer> {
        auto peer = std::make_unique<WebSocketPeer>(state);
        if (!peer->connected()) {
          ADD_FAILURE() << "no bridge connection\n" << peer->process().errorOutput();
          return nullptr;
        }
        return peer;
      },
      "websocket")
      .run();
}

}  // namespace
}  // namespace e2e
