// The whole app in one process for tests that need to steer threads and connections themselves:
// the three plugins behind the bridge, the emulated services with their own worker threads, a
// main queue on a thread of its own, and a recording transport through which the test plays the
// web layer (one connection at a time, as a transport's I/O thread would).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/adapters/openssl_sha256.h"
#include "host/adapters/re2_matcher.h"
#include "host/base/worker_thread.h"
#include "host/bridge/bridge_runtime.h"
#include "host/device/device_actions.h"
#include "host/services/analytics/emulated_analytics.h"
#include "host/services/messaging/messaging_services.h"
#include "host/services/remote_config/emulated_remote_config.h"
#include "host/system/emulated_app_core.h"
#include "host/system/foundation_stand_ins.h"
#include "host/transport/testing_transport.h"
#include "host/wire/wire.h"
#include "platform/environment.h"
#include "platform/testing/fake_foundation.h"
#include "plugins/analytics/analytics_plugin.h"
#include "plugins/messaging/messaging_plugin.h"
#include "plugins/remote_config/remote_config_plugin.h"

namespace e2e {

// The main queue on a serial thread of its own.
class ThreadMainQueue final : public platform::MainQueue {
 public:
  void async(std::function<void()> task) override { worker_.post(std::move(task)); }
  std::uint64_t drain() { return worker_.drain(); }

 private:
  host::WorkerThread worker_;
};

// One message the bridge sent, decoded.
struct Sent {
  std::string type;
  std::optional<std::string> id;
  platform::JsObject message;

  // The string under `key` of the event's data, or of the answer's data.
  std::optional<std::string> dataText(std::string_view key) const {
    const platform::JsValue* data = message.find("data");
    if (data == nullptr || !data->isObject()) return std::nullopt;
    const platform::JsValue* value = data->asObject()->find(key);
    if (value == nullptr || !value->isString()) return std::nullopt;
    return *value->asString();
  }
};

class InProcessApp {
 public:
  InProcessApp()
      : notificationCenter_(journal_),
        emulation_(journal_, notificationCenter_),
        analytics_(journal_, [](std::string_view) {}),
        appCore_(journal_),
        remoteConfig_(journal_) {
    environment_.mainQueue = &mainQueue_;
    environment_.notificationCenter = &notificationCenter_;
    environment_.standardOutput = &standardOutput_;
    environment_.appCore = &appCore_;
    environment_.analytics = &analytics_;
    environment_.messaging = &emulation_.messaging;
    environment_.userNotifications = &emulation_.notifications;
    environment_.remoteConfig = &remoteConfig_;
    environment_.sha256 = &sha256_;
    environment_.regex = &regex_;
    installed_.emplace(environment_);

    host::BridgeRuntime::Options options;
    options.plugins = {
        [](platform::Bridge* b) { return std::make_unique<plugins::AnalyticsPlugin>(b); },
        [](platform::Bridge* b) { return std::make_unique<plugins::MessagingPlugin>(b); },
        [](platform::Bridge* b) { return std::make_unique<plugins::RemoteConfigPlugin>(b); },
    };
    bridge_.emplace(journal_, mainQueue_, actions_, std::move(options));
    emulation_.notifications.setRouting(
        {[this](const platform::Notification& n) { return bridge_->routeWillPresent(n); },
         [this](const platform::NotificationResponse& r) {
           return bridge_->routeDidReceiveResponse(r);
         }});
    bridge_->start(transport_);
  }

  ~InProcessApp() {
    settle();
    bridge_->shutdown();  // the plugins go before the services they use
  }

  InProcessApp(const InProcessApp&) = delete;
  InProcessApp& operator=(const InProcessApp&) = delete;

  host::BridgeRuntime& bridge() { return *bridge_; }
  host::MessagingServices& messaging() { return emulation_; }
  host::EmulatedRemoteConfig& remoteConfig() { return remoteConfig_; }

  // The web layer: a connection opens or closes. One transport thread: serialised with send().
  void open(host::ConnectionId connection) {
    std::lock_guard lock(transportThread_);
    current_ = connection;
    transport_.handlers().onOpen(connection);
  }
  void close(host::ConnectionId connection) {
    std::lock_guard lock(transportThread_);
    transport_.handlers().onClose(connection);
  }
  // Sends one protocol message from `connection`. Any thread.
  void send(host::ConnectionId connection, const platform::JsObject& message) {
    const std::string text = host::wire::encode(platform::JsValue(message));
    std::lock_guard lock(transportThread_);
    transport_.handlers().onMessage(connection, text);
  }
  // Sends a call from the connection opened last; returns that connection. Any thread.
  host::ConnectionId callOnCurrent(const std::string& id, const std::string& plugin,
                                   const std::string& method, platform::JsObject options = {}) {
    const std::string text =
        host::wire::encode(platform::JsValue(platform::JsObject{{"type", "call"},
                                                                {"id", id},
                                                                {"plugin", plugin},
                                                                {"method", method},
                                                                {"options", std::move(options)}}));
    std::lock_guard lock(transportThread_);
    transport_.handlers().onMessage(current_, text);
    return current_;
  }
  void call(host::ConnectionId connection, const std::string& id, const std::string& plugin,
            const std::string& method, platform::JsObject options = {}) {
    send(connection, {{"type", "call"},
                      {"id", id},
                      {"plugin", plugin},
                      {"method", method},
                      {"options", std::move(options)}});
  }

  // Waits until the calls sent so far were delivered and every completion, listener call and
  // main-queue task they started has run, with what those started in turn: until a round of
  // draining every thread finds that no task ran anywhere since the round before.
  void settle() {
    std::vector<std::uint64_t> before;
    for (;;) {
      std::vector<std::uint64_t> ran = {
          bridge_->waitForDispatch(),       mainQueue_.drain(),    emulation_.messaging.drain(),
          emulation_.notifications.drain(), remoteConfig_.drain(),
      };
      if (ran == before) return;
      before = std::move(ran);
    }
  }

  // What the bridge sent to `connection` since the last look, decoded, in order.
  std::vector<Sent> take(host::ConnectionId connection) {
    std::vector<Sent> out;
    for (const std::string& text : transport_.take(connection)) {
      auto decoded = host::wire::decode(text);
      Sent sent;
      if (decoded && decoded->isObject()) sent.message = *decoded->asObject();
      if (const auto* type = sent.message.find("type"); type && type->isString()) {
        sent.type = *type->asString();
      }
      if (const auto* id = sent.message.find("id"); id && id->isString()) sent.id = *id->asString();
      out.push_back(std::move(sent));
    }
    return out;
  }

 private:
  host::Journal journal_;
  host::DeviceActions actions_;
  ThreadMainQueue mainQueue_;
  host::HostNotificationCenter notificationCenter_;
  platform::testing::FakeStandardOutput standardOutput_;
  host::MessagingServices emulation_;
  host::EmulatedAnalyticsService analytics_;
  host::EmulatedAppCore appCore_;
  host::EmulatedRemoteConfig remoteConfig_;
  host::OpenSslSha256 sha256_;
  host::Re2Matcher regex_;
  platform::Environment environment_;
  std::optional<platform::ScopedEnvironment> installed_;
  host::testing::RecordingTransport transport_;
  std::mutex transportThread_;
  host::ConnectionId current_ = 0;             // guarded by transportThread_
  std::optional<host::BridgeRuntime> bridge_;  // last: goes before everything it uses
};

}  // namespace e2e
