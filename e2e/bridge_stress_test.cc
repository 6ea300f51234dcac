// Many threads at once against the whole app: calls that the emulated services settle on their
// worker threads, listeners and config-update listeners added and removed, and events from the
// services and the notification router. Meant to run under ThreadSanitizer; afterwards every
// promise call has exactly one answer, every kept call ended with one "released" and got nothing
// after it, and no listener is left at the bridge or the remote-config service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/in_process_app.h"

namespace e2e {
namespace {

using platform::JsObject;

constexpr host::ConnectionId kConnection = 1;
constexpr int kCallerThreads = 3;
constexpr int kCallsPerThread = 150;
constexpr int kListenerRounds = 60;
constexpr int kEventRounds = 150;

struct PromiseCall {
  const char* plugin;
  const char* method;
  JsObject options;
};

// Promise calls across the three plugins; most wait for a service completion on a worker thread.
const std::vector<PromiseCall>& promiseCalls() {
  static const std::vector<PromiseCall> calls{
      {"FirebaseMessaging", "getToken", {}},
      {"FirebaseMessaging", "subscribeToTopic", {{"topic", "news"}}},
      {"FirebaseMessaging", "unsubscribeFromTopic", {{"topic", "news"}}},
      {"FirebaseMessaging", "subscribeToTopic", {{"topic", "bad topic"}}},  // rejected
      {"FirebaseMessaging", "checkPermissions", {}},
      {"FirebaseMessaging", "requestPermissions", {}},
      {"FirebaseMessaging", "getDeliveredNotifications", {}},
      {"FirebaseMessaging", "deleteToken", {}},
      {"FirebaseMessaging", "createChannel", {}},  // unimplemented
      {"FirebaseRemoteConfig", "fetchConfig", {{"minimumFetchIntervalInSeconds", 0}}},
      {"FirebaseRemoteConfig", "activate", {}},
      {"FirebaseRemoteConfig", "fetchAndActivate", {}},
      {"FirebaseRemoteConfig", "getString", {{"key", "welcome"}}},
      {"FirebaseRemoteConfig", "getNumber", {}},  // rejected: no key
      {"FirebaseAnalytics", "logEvent", {{"name", "stress"}}},
      {"FirebaseAnalytics", "setCurrentScreen", {{"screenName", "home"}}},  // via the main queue
      {"FirebaseAnalytics", "getAppInstanceId", {}},
  };
  return calls;
}

// How many update listeners the remote-config service holds; -1 when it does not say.
double updateListeners(InProcessApp& app) {
  const JsObject state = app.remoteConfig().state();
  const platform::JsValue* listeners = state.find("listeners");
  return listeners != nullptr && listeners->asNumber() ? *listeners->asNumber() : -1;
}

// Reads what the bridge sent and checks each message against what it was sent for.
class Ledger {
 public:
  void expectPromise(const std::string& id) { promises_[id] = 0; }
  void expectKept(const std::string& id) { kept_[id] = false; }

  void read(const std::vector<Sent>& sent) {
    for (const Sent& message : sent) {
      ASSERT_TRUE(message.id) << "a message without an id: " << message.type;
      const std::string& id = *message.id;
      if (auto promise = promises_.find(id); promise != promises_.end()) {
        EXPECT_THAT(message.type, ::testing::AnyOf("resolve", "reject", "unimplemented"))
            << "to the promise call " << id;
        ++promise->second;
        continue;
      }
      auto kept = kept_.find(id);
      ASSERT_NE(kept, kept_.end()) << "a " << message.type << " for an unknown id " << id;
      EXPECT_FALSE(kept->second) << "a " << message.type << " after \"released\" for " << id;
      if (message.type == "released") kept->second = true;
    }
  }

  // For a web layer that went away: its answers may have been dropped, never doubled.
  void expectNoneTwice() const {
    for (const auto& [id, answers] : promises_) {
      EXPECT_LE(answers, 1) << "answers to the promise call " << id;
    }
  }

  void expectAllEnded() const {
    for (const auto& [id, answers] : promises_) {
      EXPECT_EQ(answers, 1) << "answers to the promise call " << id;
    }
    for (const auto& [id, released] : kept_) EXPECT_TRUE(released) << id << " was not released";
  }

 private:
  std::map<std::string, int> promises_;
  std::map<std::string, bool> kept_;
};

TEST(BridgeStressTest, ConcurrentCallsListenersAndEventsLeaveNothingBehind) {
  InProcessApp app;
  app.open(kConnection);
  Ledger ledger;
  for (int t = 0; t < kCallerThreads; ++t) {
    for (int i = 0; i < kCallsPerThread; ++i) {
      ledger.expectPromise('p' + std::to_string(t) + '-' + std::to_string(i));
    }
  }
  for (int i = 0; i < kListenerRounds; ++i) {
    ledger.expectKept("listen-" + std::to_string(i));
    ledger.expectKept("update-" + std::to_string(i));
    ledger.expectPromise("unlisten-" + std::to_string(i));
    ledger.expectPromise("unupdate-" + std::to_string(i));
  }

  std::latch start(kCallerThreads + 3);
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallerThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const auto& calls = promiseCalls();
      for (int i = 0; i < kCallsPerThread; ++i) {
        const PromiseCall& call = calls[(i * (t + 1)) % calls.size()];
        app.call(kConnection, 'p' + std::to_string(t) + '-' + std::to_string(i), call.plugin,
                 call.method, call.options);
      }
    });
  }
  // Adds and removes listeners of the bridge and config-update listeners of the plugin.
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kListenerRounds; ++i) {
      const std::string listen = "listen-" + std::to_string(i);
      const std::string update = "update-" + std::to_string(i);
      app.call(kConnection, listen, "FirebaseMessaging", "addListener",
               {{"eventName", i % 2 == 0 ? "tokenReceived" : "notificationActionPerformed"}});
      app.call(kConnection, update, "FirebaseRemoteConfig", "addConfigUpdateListener");
      app.call(kConnection, "unlisten-" + std::to_string(i), "FirebaseMessaging", "removeListener",
               {{"callbackId", listen}});
      app.call(kConnection, "unupdate-" + std::to_string(i), "FirebaseRemoteConfig",
               "removeConfigUpdateListener", {{"callbackId", update}});
    }
  });
  // Events from the services' worker threads and from the notification router on this thread.
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kEventRounds; ++i) {
      app.messaging().messaging.refreshToken("token-" + std::to_string(i));
      app.remoteConfig().pushUpdate({"key-" + std::to_string(i)});
    }
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kEventRounds; ++i) {
      platform::Notification notification;
      notification.request.identifier = 'n' + std::to_string(i);
      notification.request.content.body = "body";
      app.bridge().routeWillPresent(notification);
      app.bridge().routeDidReceiveResponse(
          {notification, std::string(platform::kDefaultActionIdentifier), std::nullopt});
    }
  });
  for (auto& thread : threads) thread.join();
  app.settle();
  ledger.read(app.take(kConnection));
  ledger.expectAllEnded();

  // The tables are back where they started: the service has no update listener, the bridge has
  // no listener (so an event is held, and the next listener gets it).
  EXPECT_EQ(updateListeners(app), 0);
  app.remoteConfig().pushUpdate({"after"});
  app.messaging().messaging.refreshToken("after");
  app.settle();
  EXPECT_THAT(app.take(kConnection), ::testing::IsEmpty());
  app.call(kConnection, "last", "FirebaseMessaging", "addListener",
           {{"eventName", "tokenReceived"}});
  app.settle();
  const std::vector<Sent> held = app.take(kConnection);
  ASSERT_FALSE(held.empty());
  EXPECT_EQ(held.back().dataText("token"), "after");
}

// Web layers replace one another while calls are settled and listeners come and go: answers
// for a web layer that went away are dropped, never sent twice and never sent to its successor;
// the last web layer gets an answer to each of its calls and can end every listener.
TEST(BridgeStressTest, WebLayersReplacedMidFlightLoseNothingOfTheLastOne) {
  constexpr int kReconnects = 20;
  InProcessApp app;
  app.open(1);
  std::mutex mutex;
  std::map<host::ConnectionId, Ledger> ledgers;  // guarded by `mutex` until the threads end
  const auto sent = [&](host::ConnectionId connection, const std::string& id, bool kept) {
    std::lock_guard lock(mutex);
    if (kept) {
      ledgers[connection].expectKept(id);
    } else {
      ledgers[connection].expectPromise(id);
    }
  };

  std::latch start(kCallerThreads + 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kCallerThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      const auto& calls = promiseCalls();
      for (int i = 0; i < kCallsPerThread; ++i) {
        const PromiseCall& call = calls[(i * (t + 1)) % calls.size()];
        const std::string id = 'p' + std::to_string(t) + '-' + std::to_string(i);
        sent(app.callOnCurrent(id, call.plugin, call.method, call.options), id, false);
      }
    });
  }
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kListenerRounds; ++i) {
      const std::string listen = "listen-" + std::to_string(i);
      const std::string update = "update-" + std::to_string(i);
      sent(app.callOnCurrent(listen, "FirebaseMessaging", "addListener",
                             {{"eventName", "tokenReceived"}}),
           listen, true);
      sent(app.callOnCurrent(update, "FirebaseRemoteConfig", "addConfigUpdateListener"), update,
           true);
      app.messaging().messaging.refreshToken("token-" + std::to_string(i));
      app.remoteConfig().pushUpdate({"key-" + std::to_string(i)});
    }
  });
  threads.emplace_back([&] {
    start.arrive_and_wait();
    for (int i = 0; i < kReconnects; ++i) {
      if (i % 2 == 0) app.close(static_cast<host::ConnectionId>(i + 1));
      app.open(static_cast<host::ConnectionId>(i + 2));
    }
  });
  for (auto& thread : threads) thread.join();
  const host::ConnectionId last = kReconnects + 1;
  const std::string removeMessaging = "remove-messaging";
  const std::string removeConfig = "remove-config";
  ledgers[last].expectPromise(removeMessaging);
  ledgers[last].expectPromise(removeConfig);
  app.call(last, removeMessaging, "FirebaseMessaging", "removeAllListeners");
  app.call(last, removeConfig, "FirebaseRemoteConfig", "removeAllListeners");
  app.settle();

  for (auto& [connection, ledger] : ledgers) {
    SCOPED_TRACE("connection " + std::to_string(connection));
    ledger.read(app.take(connection));
    if (connection == last) {
      ledger.expectAllEnded();
    } else {
      ledger.expectNoneTwice();
    }
  }
  EXPECT_EQ(updateListeners(app), 0);
  app.remoteConfig().pushUpdate({"after"});
  app.settle();
  for (host::ConnectionId connection = 1; connection <= last; ++connection) {
    EXPECT_THAT(app.take(connection), ::testing::IsEmpty()) << "connection " << connection;
  }
}

}  // namespace
}  // namespace e2e
