// The whole app in one process for tests that need to steer threads and connections themselves:
// the app's phone and one run on it as the builder makes them (the plugins behind the bridge, the
// emulated services with their own worker threads), a main queue on a thread of its own, and a
// recording transport through which the test plays the web layer (one connection at a time, as a
// transport's I/O thread would).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/base/worker_thread.h"
#include "host/program/app_run.h"
#include "host/testing/recording_transport.h"
#include "host/wire/wire.h"
#include "platform/testing/fake_foundation.h"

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
  InProcessApp() {
    host::Phone::Options options;
    options.mainQueue = &mainQueue_;
    options.clock = &clock_;
    options.random = &random_;
    options.transport =
        [this](host::LineWriter&) -> host::Result<std::unique_ptr<host::Transport>> {
      auto transport = std::make_unique<host::testing::RecordingTransport>();
      transport_ = transport.get();
      return std::unique_ptr<host::Transport>(std::move(transport));
    };
    // What the app writes to standard output stays out of the test's output.
    options.adjust = [this](platform::Environment& environment) {
      environment.standardOutput = &standardOutput_;
    };
    phone_ = host::Phone::build(std::move(options)).value();
    run_.emplace(*phone_, host::AppRun::Options{});
    run_->startBridge();
  }

  ~InProcessApp() { settle(); }

  InProcessApp(const InProcessApp&) = delete;
  InProcessApp& operator=(const InProcessApp&) = delete;

  host::BridgeRuntime& bridge() { return run_->bridge(); }
  host::services::messaging::MessagingServices& messaging() { return services().messaging; }
  host::services::remote_config::RemoteConfigService& remoteConfig() {
    return services().remoteConfig.service;
  }

  // The web layer: a connection opens or closes. One transport thread: serialised with send().
  void open(host::ConnectionId connection) {
    std::lock_guard lock(transportThread_);
    current_ = connection;
    transport_->handlers().onOpen(connection);
  }
  void close(host::ConnectionId connection) {
    std::lock_guard lock(transportThread_);
    transport_->handlers().onClose(connection);
  }
  // Sends one protocol message from `connection`. Any thread.
  void send(host::ConnectionId connection, const platform::JsObject& message) {
    const std::string text = host::wire::encode(platform::JsValue(message));
    std::lock_guard lock(transportThread_);
    transport_->handlers().onMessage(connection, text);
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
    transport_->handlers().onMessage(current_, text);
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
          bridge().waitForDispatch(),
          mainQueue_.drain(),
          services().messaging.messaging.drain(),
          services().messaging.notifications.drain(),
          services().remoteConfig.service.drain(),
      };
      if (ran == before) return;
      before = std::move(ran);
    }
  }

  // Waits until the calls sent so far were delivered and the main queue has run what was posted to
  // it until then: the device actions and REST requests it answers itself, not what the services'
  // threads do.
  void runMainQueue() {
    bridge().waitForDispatch();
    mainQueue_.drain();
  }

  // The services' REST API, as the program's server hands requests to it.
  std::shared_ptr<host::services::ServiceApi> restApi() {
    return services().restApi(std::string(host::services::kDefaultProjectId), phone_->journal(),
                              mainQueue_);
  }

  // What the bridge sent to `connection` since the last look, decoded, in order.
  std::vector<Sent> take(host::ConnectionId connection) {
    std::vector<Sent> out;
    for (const std::string& text : transport_->take(connection)) {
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
  host::PhoneServices& services() { return *phone_->services(); }

  ThreadMainQueue mainQueue_;  // first: outlives the phone, which posts to it
  const host::SystemClock clock_;
  host::OpenSslRandom random_;
  platform::testing::FakeStandardOutput standardOutput_;
  host::testing::RecordingTransport* transport_ = nullptr;  // the phone's
  std::mutex transportThread_;
  host::ConnectionId current_ = 0;  // guarded by transportThread_
  std::unique_ptr<host::Phone> phone_;
  std::optional<host::AppRun> run_;  // last: goes before the phone it runs on
};

}  // namespace e2e
