/*
 * Exercises CallRegistry through its public members: refusals from admit(), what detached or ended
 * calls still send, the order of messages made from several threads, and that sends run outside
 * the registry's lock and that setTransport(nullptr) waits for them. Most tests share a fixture
 * whose registry has a recording transport and an open connection kWeb. The tests with
 * hand-written transports build their own registry in the same order: create, setTransport, open.
 */
#include "host/bridge/call_registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "host/testing/recording_transport.h"

namespace host {
namespace {

using platform::JsObject;
using platform::PluginCallPtr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Nonzero, because isCurrent() reads 0 as "no current connection"; kWeb + 1 serves as a second web
// layer wherever one is needed.
constexpr ConnectionId kWeb = 1;

// A registry with one web layer connected, sending to a recording transport.
class CallRegistryTest : public ::testing::Test {
 protected:
  // The transport is set before the connection opens, so every message a test provokes reaches the
  // recording transport.
  CallRegistryTest() {
    registry->setTransport(&transport);
    registry->open(kWeb);
  }

  // On refusal it fails the test, naming the refused id, and returns null so that later steps see
  // no call.
  PluginCallPtr admit(const std::string& id, const std::string& method = "m") {
    auto admitted = registry->admit(kWeb, id, method, {});
    EXPECT_TRUE(admitted.has_value()) << id;
    return admitted ? *admitted : nullptr;
  }

  testing::RecordingTransport transport;  // outlives the registry
  std::shared_ptr<CallRegistry> registry = CallRegistry::create(2);
};

TEST_F(CallRegistryTest, AdmitRefusesATakenIdAndAConnectionThatIsNotCurrent) {
  PluginCallPtr first = admit("a");
  auto again = registry->admit(kWeb, std::string("a"), "m", {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, CallRegistry::Refusal::kDuplicateId);
  // kWeb + 1 was never opened, so it is refused as not current even though its id is free.
  auto other = registry->admit(kWeb + 1, std::string("b"), "m", {});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().code, CallRegistry::Refusal::kNotCurrent);

  first->resolve();
  // Resolving "a" removes it from the live ids, so the same id is admitted again.
  EXPECT_TRUE(registry->admit(kWeb, std::string("a"), "m", {}));  // answered: the id is free
}

TEST_F(CallRegistryTest, ADetachedPromiseCallIsAnsweredIntoTheVoidAndFreesItsId) {
  PluginCallPtr pending = admit("a");
  PluginCallPtr kept = admit("k");
  kept->setKeepAlive(true);
  // The result is true because kWeb is detached. Kept "k" ends there without a message, and
  // pending "a" stays live but detached.
  EXPECT_TRUE(registry->open(kWeb + 1));  // a new web layer takes over

  // Only the current web layer's ids are checked for duplicates, so the detached call's id "a" can
  // be taken again at once.
  auto fresh = registry->admit(kWeb + 1, std::string("a"), "m", {});
  EXPECT_TRUE(fresh);
  pending->resolve();
  kept->resolve();
  kept.reset();
  // The detached resolve, the ended kept call's resolve and its release send nothing to either
  // connection.
  EXPECT_THAT(transport.take(kWeb), IsEmpty());
  EXPECT_THAT(transport.take(kWeb + 1), IsEmpty());
}

TEST_F(CallRegistryTest, EndingAllAnswersEachPromiseCallOnceAndEndsKeptCallsQuietly) {
  PluginCallPtr pending = admit("a");
  PluginCallPtr kept = admit("k");
  kept->setKeepAlive(true);
  PluginCallPtr listener = admit("l");
  listener->setKeepAlive(true);  // as the bridge's addListener makes it
  registry->addListener("P", "e", listener);
  PluginCallPtr answered = admit("b");
  answered->resolve();
  // This drops b's resolve, so the next check sees only what endAll sends.
  transport.take(kWeb);

  registry->endAll("APP_NOT_RUNNING", "the app was terminated");
  // Only pending "a" gets an error. "b" was already answered, and kept "k" and listener "l" end
  // without a message.
  EXPECT_THAT(
      transport.take(kWeb),
      ElementsAre(
          R"({"type":"error","id":"a","code":"APP_NOT_RUNNING","message":"the app was terminated"})"));

  // What the plugins still answer, or let go of, goes nowhere; the ids are free again.
  pending->resolve();
  kept->resolve();
  pending.reset();
  kept.reset();
  // The listener ended with endAll and retain is false, so this event reaches nobody.
  registry->notify("P", "e", {}, false);
  EXPECT_THAT(transport.take(kWeb), IsEmpty());
  EXPECT_TRUE(registry->admit(kWeb, std::string("a"), "m", {}));
}

// A transport that asks the registry something while it sends: a registry that sent under its
// lock would deadlock here.
class ReenteringTransport final : public Transport {
 public:
  void start(Handlers) override {}
  void stop() override {}
  void send(ConnectionId connection, std::string message) override {
    if (registry != nullptr) stillCurrent.push_back(registry->isCurrent(connection));
    sent.push_back(std::move(message));
  }

  CallRegistry* registry = nullptr;
  std::vector<bool> stillCurrent;
  std::vector<std::string> sent;
};

TEST(CallRegistrySendTest, SendsOutsideItsLock) {
  ReenteringTransport transport;
  auto registry = CallRegistry::create(2);
  transport.registry = registry.get();
  registry->setTransport(&transport);
  registry->open(kWeb);
  auto call = registry->admit(kWeb, std::string("a"), "m", {});
  ASSERT_TRUE(call);
  (*call)->resolve();
  // With no listener the event is retained, not sent, so a's resolve stays the only message.
  registry->notify("P", "e", {}, true);  // held: no listener
  EXPECT_THAT(transport.stillCurrent, ElementsAre(true));
  EXPECT_THAT(transport.sent, ElementsAre(R"({"type":"resolve","id":"a"})"));
}

TEST_F(CallRegistryTest, AKeptCallsEventsAndReleaseArriveInTheOrderTheyWereMadeAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEvents = 200;
  std::vector<PluginCallPtr> listeners;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread has its own listener l<t> on its own event e<t>. The order checked per listener
    // is therefore the order in which that one thread notified and released.
    listeners.push_back(admit('l' + std::to_string(t)));
    listeners.back()->setKeepAlive(true);
    ASSERT_TRUE(registry->addListener("P", 'e' + std::to_string(t), listeners.back()));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEvents; ++i) {
        registry->notify("P", 'e' + std::to_string(t), {{"i", i}}, false);
      }
      registry->release(*listeners[t]);
    });
  }
  for (auto& thread : threads) thread.join();

  std::vector<int> next(kThreads, 0);
  std::vector<bool> released(kThreads, false);
  for (const std::string& message : transport.take()) {
    // The thread index is read as the digit after the first quoted string that starts with l, the
    // listener's id. This works only while there are fewer than ten threads.
    const int t = message[message.find("\"l") + 2] - '0';
    ASSERT_FALSE(released[t]) << "after its release: " << message;
    if (message.find("\"released\"") != std::string::npos) {
      released[t] = true;
      continue;
    }
    // A listener's events must arrive carrying i = 0, 1, 2 … with none missing or swapped.
    EXPECT_NE(message.find("\"i\":" + std::to_string(next[t]) + "}"), std::string::npos) << message;
    ++next[t];
  }
  EXPECT_THAT(next, ElementsAre(kEvents, kEvents, kEvents, kEvents));
  EXPECT_THAT(released, ElementsAre(true, true, true, true));
}

// A transport whose send waits for the test, so that a send is known to be running.
class GatedTransport final : public Transport {
 public:
  void start(Handlers) override {}
  void stop() override {}
  void send(ConnectionId, std::string) override {
    // A second send would call set_value again and throw std::future_error. So this transport
    // serves one send only, and the later "dropped" send must never reach it.
    entered.set_value();
    gate.get_future().wait();
    ++sent;
  }

  std::promise<void> entered;
  std::promise<void> gate;
  std::atomic<int> sent{0};
};

TEST(CallRegistryStopTest, DetachingTheTransportWaitsForASendThatIsRunning) {
  GatedTransport transport;
  auto registry = CallRegistry::create(2);
  registry->setTransport(&transport);
  registry->open(kWeb);
  std::thread sender([&] { registry->send(kWeb, "one"); });
  transport.entered.get_future().wait();

  auto detached = std::async(std::launch::async, [&] { registry->setTransport(nullptr); });
  // After 50 ms, setTransport(nullptr) is still blocked, because the running send is held at the
  // gate.
  EXPECT_EQ(detached.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  transport.gate.set_value();
  detached.wait();
  sender.join();
  EXPECT_EQ(transport.sent, 1);

  // After setTransport(nullptr), send() drops the message without calling the transport, so the
  // count stays 1.
  registry->send(kWeb, "dropped");  // no transport any more
  EXPECT_EQ(transport.sent, 1);
}

}  // namespace
}  // namespace host
