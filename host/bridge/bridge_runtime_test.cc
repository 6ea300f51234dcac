/*
 * Drives BridgeRuntime end to end through a recording transport, a fake main queue and a probe
 * plugin: each test feeds JSON text into the transport's handlers, then either drains the dispatch
 * thread or runs the main queue, and compares the exact text recorded per connection. Before every
 * test the bridge is started with two factories for the same plugin, a settings object and an
 * echoing device action, and connection 1 is opened as the web layer. Plugin calls are answered
 * only once dispatch has run, and device messages only once the main queue runs. The bounds tests
 * shrink the backlog and send from a thread of their own, so they can show the transport's thread
 * waiting.
 */
#include "host/bridge/bridge_runtime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "host/device/action_form.h"
#include "host/testing/manual_clock.h"
#include "host/testing/recording_transport.h"
#include "platform/testing/fake_foundation.h"

namespace host {
namespace {

using platform::JsObject;
using platform::JsValue;
using platform::PluginCallPtr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A plugin whose methods answer as the test needs; calls it keeps are reachable by the test.
class ProbePlugin final : public platform::Plugin {
 public:
  // Registers under the web name "Probe". Each method counts itself in `delivered` and shows one
  // way a plugin can answer, keep or lose a call.
  explicit ProbePlugin(platform::Bridge* bridge) : Plugin(bridge) {
    setRegistration("ProbePlugin", "Probe");
    // The thread is recorded so a test can show that calls are delivered on the dispatch thread,
    // not on the thread that handed the message over.
    addMethod("ping", platform::ReturnKind::kPromise, [this](const PluginCallPtr& call) {
      ++delivered;
      deliveredOnThread = std::this_thread::get_id();
      call->resolve();
    });
    addMethod("echo", platform::ReturnKind::kPromise, [this](const PluginCallPtr& call) {
      ++delivered;
      // Resolves with the options as received; a call whose options are JSON null arrives with an
      // empty object, so the answer carries {}.
      call->resolve(call->options());
    });
    // Answers twice. Only the first answer reaches the web layer; the rejection is dropped.
    addMethod("twice", platform::ReturnKind::kPromise, [this](const PluginCallPtr& call) {
      ++delivered;
      call->resolve();
      call->reject("second");
    });
    // Keeps a promise call without answering it, so its id stays taken until the test answers it
    // through `held`.
    addMethod("hold", platform::ReturnKind::kPromise, [this](const PluginCallPtr& call) {
      ++delivered;
      held.push_back(call);
    });
    // A callback call marked keep-alive takes any number of answers until it is released, whether
    // by releaseCall or by the plugin letting go of it.
    addMethod("keep", platform::ReturnKind::kCallback, [this](const PluginCallPtr& call) {
      ++delivered;
      call->setKeepAlive(true);
      held.push_back(call);
    });
    // Neither answers nor keeps the call. When the call object goes, the bridge rejects it with
    // "The call ended without an answer." and frees its id.
    addMethod("drop", platform::ReturnKind::kPromise,
              [this](const PluginCallPtr&) { ++delivered; });
    // The exception's message becomes the rejection's message.
    addMethod("throws", platform::ReturnKind::kPromise, [this](const PluginCallPtr&) {
      ++delivered;
      throw std::runtime_error("broken");
    });
    // Holds the dispatch thread until the test opens the gate.
    addMethod("wait", platform::ReturnKind::kPromise, [this](const PluginCallPtr& call) {
      ++delivered;
      std::unique_lock lock(gateMutex);
      // The predicate makes the wait return at once if openGate ran first, so an early notify is
      // not lost.
      gateOpened.wait(lock, [this] { return gateOpen; });
      call->resolve();
    });
    addMethod("emit", platform::ReturnKind::kPromise, [this](const PluginCallPtr& call) {
      ++delivered;
      // Missing options fall back to an empty name, empty data and no retention. The event is sent
      // from the dispatch thread before this call resolves, so an event always precedes the emit's
      // own answer.
      this->bridge()->notifyListeners(*this, call->getString("eventName").value_or(""),
                                      call->getObject("data").value_or(JsObject()),
                                      call->getBoolean("retain").value_or(false));
      call->resolve();
    });
  }
  // start() must run this exactly once for each plugin it keeps.
  void load() override { ++loads; }
  // Counts and then falls back to the base class. The count rises both for a web layer's
  // removeAllListeners call and for the clean-up the bridge runs after a web layer went away.
  void removeAllListeners(const PluginCallPtr& call) override {
    ++ownRemoveAll;
    Plugin::removeAllListeners(call);
  }

  // The flag is set under the lock and the notify comes after the lock is let go. This pairs with
  // the predicate wait in "wait".
  void openGate() {
    {
      std::lock_guard lock(gateMutex);
      gateOpen = true;
    }
    gateOpened.notify_all();
  }

  int loads = 0;
  // Atomic because the dispatch thread increments it while the bounds tests read it from the test
  // thread. The other counters are read only after waitForDispatch.
  std::atomic<int> delivered = 0;
  std::mutex gateMutex;
  std::condition_variable gateOpened;
  bool gateOpen = false;
  int ownRemoveAll = 0;
  std::thread::id deliveredOnThread;
  // Calls kept by "hold" and "keep", in delivery order. Clearing it drops the plugin's references
  // to them.
  std::vector<PluginCallPtr> held;
};

// Records what it was handed and always asks for the sound presentation, so a test can tell the
// router's answer from "nothing".
class RecordingHandler final : public platform::NotificationHandler {
 public:
  platform::PresentationOptions willPresent(const platform::Notification& n) override {
    presented.push_back(n.request.identifier);
    return platform::kPresentationSound;
  }
  void didReceiveResponse(const platform::NotificationResponse& r) override {
    responses.push_back(r.actionIdentifier);
  }
  std::vector<std::string> presented;
  std::vector<std::string> responses;
};

class BridgeRuntimeTest : public ::testing::Test {
 protected:
  // The Options aggregate is filled in order: settings, factories, onInputEnded, default call
  // limits and then bounds. The "Other" setting has no plugin behind it. The bounds tests pass
  // smaller bounds here.
  explicit BridgeRuntimeTest(BridgeRuntime::Bounds bounds = {})
      : bridge_(
            journal_, mainQueue_, actions_,
            BridgeRuntime::Options{
                JsObject{{"Probe", JsObject{{"level", 3}}}, {"Other", 1}},
                {[](platform::Bridge* bridge) { return std::make_unique<ProbePlugin>(bridge); },
                 // A second plugin with a taken web name is left out.
                 [](platform::Bridge* bridge) { return std::make_unique<ProbePlugin>(bridge); }},
                [this] { ++inputEnded_; },
                {},
                bounds}) {
    // Registered before start(), so the device channel can run it from the first message on.
    actions_.add({"echo.args", Journaling::kJournaled, form::anyObject(), {}, "Echoes its args."},
                 [](const JsObject& args) { return DeviceResult(args); });
    // The static_cast holds because the kept plugin comes from the first factory, which makes a
    // ProbePlugin. Opening connection 1 makes it the web layer that every test sends from by
    // default.
    bridge_.start(transport_);
    probe_ = static_cast<ProbePlugin*>(bridge_.plugin("Probe"));
    transport_.handlers().onOpen(1);
  }

  // Sends `text` from `connection` and waits until the resulting call (if any) was delivered.
  void send(const std::string& text, ConnectionId connection = 1) {
    // Draining dispatch covers plugin calls only. A device message's answer still needs
    // mainQueue_.runAll().
    transport_.handlers().onMessage(connection, text);
    bridge_.waitForDispatch();
  }
  // take() empties the record, so calling sent() on its own discards the answers so far.
  std::vector<std::string> sent(ConnectionId connection = 1) { return transport_.take(connection); }

  // The options text is spliced in raw, which lets tests pass "null", "[]" or a prebuilt object.
  static std::string call(const std::string& id, const std::string& method,
                          const std::string& options = "{}") {
    return R"({"type":"call","id":")" + id + R"(","plugin":"Probe","method":")" + method +
           R"(","options":)" + options + "}";
  }
  // The call id becomes the listener's id: events for it are sent with that id.
  static std::string listen(const std::string& id, const std::string& event) {
    return call(id, "addListener", R"({"eventName":")" + event + R"("})");
  }
  static std::string emit(const std::string& event, int value, bool retain) {
    // Every emit uses the id "e", so each one is answered with a resolve whose id is "e".
    return call("e", "emit",
                R"({"eventName":")" + event + R"(","data":{"v":)" + std::to_string(value) +
                    R"(},"retain":)" + (retain ? "true" : "false") + "}");
  }
  // The exact text the bridge sends when it hands event `name` with data {v: value} to the
  // listener `id`.
  static std::string event(const std::string& id, const std::string& name, int value) {
    return R"({"type":"event","id":")" + id + R"(","plugin":"Probe","event":")" + name +
           R"(","data":{"v":)" + std::to_string(value) + "}}";
  }

  // Declaration order matters. Clock, journal, queue, actions and transport are built before
  // bridge_ and destroyed after it, which meets start()'s rule that the transport outlives
  // shutdown().
  testing::ManualClock clock_;
  Journal journal_{clock_};
  platform::testing::FakeMainQueue mainQueue_;
  DeviceActions actions_;
  int inputEnded_ = 0;
  testing::RecordingTransport transport_;  // outlives the bridge
  BridgeRuntime bridge_;
  ProbePlugin* probe_ = nullptr;
};

TEST_F(BridgeRuntimeTest, LoadsEachPluginOnceAndDeliversOffTheCallingThread) {
  ASSERT_NE(probe_, nullptr);
  EXPECT_EQ(probe_->loads, 1);
  // A second start() is a no-op: the load count stays 1.
  bridge_.start(transport_);
  EXPECT_EQ(probe_->loads, 1);
  send(call("c1", "ping"));
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"resolve","id":"c1"})"));
  EXPECT_NE(probe_->deliveredOnThread, std::this_thread::get_id());
}

TEST_F(BridgeRuntimeTest, ResolvesWithDataAndCallsWithoutIdGetAnswersWithoutId) {
  send(call("c1", "echo", R"({"a":[1,true]})"));
  send(call("c2", "echo", "null"));
  // A call without an id is still delivered, and its answer carries no id.
  send(R"({"type":"call","plugin":"Probe","method":"ping"})");
  EXPECT_THAT(sent(),
              ElementsAre(R"({"type":"resolve","id":"c1","data":{"a":[1,true]}})",
                          R"({"type":"resolve","id":"c2","data":{}})", R"({"type":"resolve"})"));
}

TEST_F(BridgeRuntimeTest, APromiseCallIsAnsweredOnceAndASecondAnswerIsDropped) {
  send(call("c1", "twice"));
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"resolve","id":"c1"})"));
}

TEST_F(BridgeRuntimeTest, APromiseCallLetGoOfUnansweredIsRejected) {
  // After the rejection the id "c1" is free, so the next call with it is delivered.
  send(call("c1", "drop"));
  EXPECT_THAT(
      sent(),
      ElementsAre(R"({"type":"reject","id":"c1","message":"The call ended without an answer."})"));
  send(call("c1", "ping"));  // the id is free again
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"resolve","id":"c1"})"));
}

TEST_F(BridgeRuntimeTest, APluginThatThrowsRejectsTheCall) {
  send(call("c1", "throws"));
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"reject","id":"c1","message":"broken"})"));
}

TEST_F(BridgeRuntimeTest, AnswersFromAnotherThreadReachTheWebLayer) {
  send(call("c1", "hold"));
  // join() ensures the answer was given before sent() reads the record.
  std::thread([call = probe_->held.at(0)] { call->resolve(JsObject{{"t", 1}}); }).join();
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"resolve","id":"c1","data":{"t":1}})"));
}

TEST_F(BridgeRuntimeTest, AnIdIsTakenWhileItsCallIsPendingAndFreedByItsAnswer) {
  send(call("c1", "hold"));
  // The duplicate is refused on the transport's thread without delivery, so `delivered` stays 1.
  // Once the held call is answered, its id can be used again.
  send(call("c1", "ping"));
  EXPECT_THAT(
      sent(),
      ElementsAre(
          R"({"type":"error","id":"c1","code":"DUPLICATE_ID","message":"a call with the id \"c1\" is still pending or kept"})"));
  EXPECT_EQ(probe_->delivered, 1);
  probe_->held.at(0)->resolve();
  send(call("c1", "ping"));
  EXPECT_THAT(sent(),
              ElementsAre(R"({"type":"resolve","id":"c1"})", R"({"type":"resolve","id":"c1"})"));
}

TEST_F(BridgeRuntimeTest, AKeptCallTakesAnswersUntilReleasedThenItsIdIsFree) {
  send(call("k1", "keep"));
  PluginCallPtr kept = probe_->held.at(0);
  // Three answers to one kept call all go out. A new call with its id is refused while it stays
  // kept.
  kept->resolve(JsObject{{"n", 1}});
  kept->reject("oops");
  kept->resolve();
  send(call("k1", "ping"));
  bridge_.releaseCall(*kept);
  kept->resolve(JsObject{{"n", 2}});  // after release: dropped
  bridge_.releaseCall(*kept);         // a second release does nothing
  send(call("k1", "ping"));
  EXPECT_THAT(
      sent(),
      ElementsAre(
          R"({"type":"resolve","id":"k1","data":{"n":1}})",
          R"({"type":"reject","id":"k1","message":"oops"})", R"({"type":"resolve","id":"k1"})",
          R"({"type":"error","id":"k1","code":"DUPLICATE_ID","message":"a call with the id \"k1\" is still pending or kept"})",
          R"({"type":"released","id":"k1"})", R"({"type":"resolve","id":"k1"})"));
  // The "bridge" journal holds two entries, each with args {id: "k1"}, although only one
  // "released" message went out.
  std::vector<JsValue> releases;
  for (const auto& entry : journal_.read("bridge")) releases.push_back(entry.args);
  EXPECT_THAT(releases,
              ElementsAre(JsValue(JsObject{{"id", "k1"}}), JsValue(JsObject{{"id", "k1"}})));
}

TEST_F(BridgeRuntimeTest, ReleasingAPromiseCallDoesNothing) {
  send(call("c1", "hold"));
  // The promise call stays pending after releaseCall, and its later answer is still sent.
  bridge_.releaseCall(*probe_->held.at(0));
  probe_->held.at(0)->resolve();
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"resolve","id":"c1"})"));
}

TEST_F(BridgeRuntimeTest, AKeptCallLetGoOfIsReleased) {
  send(call("k1", "keep"));
  // Dropping the plugin's references makes the bridge send "released" for the kept call.
  probe_->held.clear();
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"released","id":"k1"})"));
}

// `name` becomes the suffix of the parameterized test's name.
struct BadMessage {
  std::string name;
  std::string text;
  std::string expected;
};

class BridgeRuntimeBadInput : public BridgeRuntimeTest,
                              public ::testing::WithParamInterface<BadMessage> {};

TEST_P(BridgeRuntimeBadInput, GetsItsErrorAndChangesNothing) {
  // A listener and a pending call are set up first, so the test can check that the bad message
  // disturbs neither.
  send(listen("l1", "e"));
  send(call("h1", "hold"));
  const int delivered = probe_->delivered;
  send(GetParam().text);
  // Exactly one error comes back, and nothing is delivered to the plugin.
  EXPECT_THAT(sent(), ElementsAre(GetParam().expected));
  EXPECT_EQ(probe_->delivered, delivered);
  // The listener and the pending call are as they were.
  send(emit("e", 1, false));
  probe_->held.at(0)->resolve();
  EXPECT_THAT(sent(), ElementsAre(event("l1", "e", 1), R"({"type":"resolve","id":"e"})",
                                  R"({"type":"resolve","id":"h1"})"));
}

// An error carries the id whenever "id" was read as a string before the check failed;
// "IdNotString" and JSON that cannot be parsed get none. TooDeep nests 70 arrays, over the depth
// of 64. TooLarge is 16 MiB of x plus two quotes, 16777218 bytes against a reported limit of
// 16777216 (kDeviceLimits.maxBytes), not the 1 MiB a call gets. The repeated member is refused in
// a device message through refuseRepeatedKeys.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeRuntimeBadInput,
    ::testing::Values(
        BadMessage{
            "NotJson", "{",
            R"j({"type":"error","code":"BAD_MESSAGE","message":"not valid JSON (incomplete JSON)"})j"},
        BadMessage{
            "NotAnObject", "[]",
            R"({"type":"error","code":"BAD_MESSAGE","message":"a message must be an object"})"},
        BadMessage{
            "NoType", R"({"id":"x"})",
            R"({"type":"error","id":"x","code":"BAD_MESSAGE","message":"type must be a string"})"},
        BadMessage{"TypeNotString", R"({"type":1})",
                   R"({"type":"error","code":"BAD_MESSAGE","message":"type must be a string"})"},
        BadMessage{"IdNotString", R"({"type":"call","id":1})",
                   R"({"type":"error","code":"BAD_MESSAGE","message":"id must be a string"})"},
        BadMessage{
            "UnknownType", R"({"type":"callx","id":"x"})",
            R"({"type":"error","id":"x","code":"UNKNOWN_TYPE","message":"unknown message type \"callx\""})"},
        BadMessage{
            "NoPlugin", R"({"type":"call","id":"x","method":"ping"})",
            R"({"type":"error","id":"x","code":"BAD_MESSAGE","message":"plugin must be a string"})"},
        BadMessage{
            "MethodNotString", R"({"type":"call","id":"x","plugin":"Probe","method":[]})",
            R"({"type":"error","id":"x","code":"BAD_MESSAGE","message":"method must be a string"})"},
        BadMessage{
            "OptionsNotObject",
            R"({"type":"call","id":"x","plugin":"Probe","method":"ping","options":[]})",
            R"({"type":"error","id":"x","code":"BAD_MESSAGE","message":"options must be an object"})"},
        BadMessage{
            "UnknownPlugin", R"({"type":"call","id":"x","plugin":"Nope","method":"ping"})",
            R"({"type":"error","id":"x","code":"UNKNOWN_PLUGIN","message":"no plugin named \"Nope\""})"},
        BadMessage{
            "UnknownMethod", R"({"type":"call","id":"x","plugin":"Probe","method":"load"})",
            R"({"type":"error","id":"x","code":"UNKNOWN_METHOD","message":"the plugin \"Probe\" has no method \"load\""})"},
        BadMessage{
            "DuplicateOfKept", R"({"type":"call","id":"l1","plugin":"Probe","method":"ping"})",
            R"({"type":"error","id":"l1","code":"DUPLICATE_ID","message":"a call with the id \"l1\" is still pending or kept"})"},
        BadMessage{
            "DuplicateOfPending", R"({"type":"call","id":"h1","plugin":"Probe","method":"ping"})",
            R"({"type":"error","id":"h1","code":"DUPLICATE_ID","message":"a call with the id \"h1\" is still pending or kept"})"},
        BadMessage{
            "TooDeep", std::string(70, '[') + std::string(70, ']'),
            R"({"type":"error","code":"BAD_MESSAGE","message":"nesting deeper than 64 levels"})"},
        BadMessage{
            "TooLarge", '"' + std::string(16 * 1024 * 1024, 'x') + '"',
            R"({"type":"error","code":"BAD_MESSAGE","message":"message of 16777218 bytes is over the limit of 16777216 bytes"})"},
        BadMessage{
            "DeviceWithARepeatedMember",
            R"({"type":"device","id":"d","action":"echo.args","args":{"a":1,"a":2}})",
            R"({"type":"error","id":"d","code":"BAD_MESSAGE","message":"an object has the member \"a\" more than once"})"},
        BadMessage{
            "DeviceWithoutAction", R"({"type":"device","id":"d"})",
            R"({"type":"error","id":"d","code":"BAD_MESSAGE","message":"action must be a string"})"}),
    [](const auto& info) { return info.param.name; });

TEST_F(BridgeRuntimeTest, RetainedEventsWaitForTheNextListenerInOrderThenAreNoLongerHeld) {
  // Events 1 and 2 are held. Event 3 is not retained and is lost. "other" is held under its own
  // name and never delivered here.
  send(emit("e", 1, true));
  send(emit("e", 2, true));
  send(emit("e", 3, false));  // not retained: nobody hears it
  send(emit("other", 4, true));
  // Discards the emits' resolve answers.
  sent();
  send(listen("l1", "e"));
  // The first listener gets the held events in the order they were sent. After that they are no
  // longer held, so l2 gets nothing.
  EXPECT_THAT(sent(), ElementsAre(event("l1", "e", 1), event("l1", "e", 2)));
  send(listen("l2", "e"));
  EXPECT_THAT(sent(), IsEmpty());
  send(emit("e", 5, true));
  // A live event goes to every listener of its name, in the order they were added, before the emit
  // resolves.
  EXPECT_THAT(sent(), ElementsAre(event("l1", "e", 5), event("l2", "e", 5),
                                  R"({"type":"resolve","id":"e"})"));
}

TEST_F(BridgeRuntimeTest, RemoveListenerEndsOneListenerAndRemoveAllEndsTheRest) {
  send(listen("l1", "e"));
  send(listen("l2", "e"));
  send(listen("l3", "f"));
  // removeListener sends "released" for the listener it ends before resolving its own call.
  send(call("r1", "removeListener", R"({"eventName":"e","callbackId":"l1"})"));
  EXPECT_THAT(sent(),
              ElementsAre(R"({"type":"released","id":"l1"})", R"({"type":"resolve","id":"r1"})"));
  // removeAllListeners goes through the plugin's override, and it ends listeners of every event
  // name ("e" and "f") before resolving.
  send(call("r2", "removeAllListeners"));
  EXPECT_EQ(probe_->ownRemoveAll, 1);
  EXPECT_THAT(sent(),
              ElementsAre(R"({"type":"released","id":"l2"})", R"({"type":"released","id":"l3"})",
                          R"({"type":"resolve","id":"r2"})"));
  send(emit("e", 1, true));  // no listener left: held
  send(listen("l1", "e"));   // the id is free again
  // With no listener left, the retained event is held. The emit resolves first, and the new l1
  // receives the event when it is added.
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"resolve","id":"e"})", event("l1", "e", 1)));
}

TEST_F(BridgeRuntimeTest, ListenerMethodsCheckTheirOptions) {
  // Missing options reject the call instead of producing a protocol error.
  send(call("a", "addListener"));
  send(call("r", "removeListener", R"({"eventName":"e"})"));
  EXPECT_THAT(
      sent(),
      ElementsAre(R"({"type":"reject","id":"a","message":"eventName must be provided."})",
                  R"({"type":"reject","id":"r","message":"callbackId must be provided."})"));
}

TEST_F(BridgeRuntimeTest, ANewConnectionTakesOverAndRetainedEventsSurviveTheGap) {
  send(listen("l1", "e"));
  send(call("h1", "hold"));
  send(call("k1", "keep"));
  sent();
  transport_.handlers().onClose(1);
  // Messages from a closed connection are dropped. `delivered` stays 2: "hold" and "keep", since
  // addListener is handled by the bridge and not counted.
  send(emit("e", 1, true), 1);  // from a closed connection: ignored
  EXPECT_EQ(probe_->delivered, 2);
  // Retained and held, because l1 ended with connection 1.
  bridge_.notifyListeners(*probe_, "e", JsObject{{"v", 2}}, true);  // held: nobody listens
  transport_.handlers().onOpen(2);
  // The old connection's ids are free; its pending call's answer goes nowhere.
  send(call("h1", "ping"), 2);
  send(listen("l1", "e"), 2);
  // The old connection's pending and kept calls are answered here, yet nothing reaches either
  // connection for them.
  probe_->held.at(0)->resolve();
  probe_->held.at(1)->resolve();
  EXPECT_THAT(sent(1), IsEmpty());
  // Connection 2 gets its own ping's answer and the held event for its new l1.
  EXPECT_THAT(sent(2), ElementsAre(R"({"type":"resolve","id":"h1"})", event("l1", "e", 2)));
}

TEST_F(BridgeRuntimeTest, AnOpenWithoutACloseStillDropsTheOldConnectionsState) {
  send(listen("l1", "e"));
  transport_.handlers().onOpen(2);
  // Opening connection 2 without a close still frees connection 1's ids.
  send(call("l1", "ping"), 2);
  EXPECT_THAT(sent(2), ElementsAre(R"({"type":"resolve","id":"l1"})"));
}

// A web layer that went away cannot remove its listeners, so each plugin's own clean-up runs for
// it, once per web layer, before the next web layer's calls; nothing is sent for it.
TEST_F(BridgeRuntimeTest, APluginCleansUpAfterAWebLayerThatWentAway) {
  // Closing a connection that is not the web layer runs no clean-up.
  send(listen("l1", "e"));
  sent();
  transport_.handlers().onClose(7);  // not the current web layer: nothing to clean up
  bridge_.waitForDispatch();
  EXPECT_EQ(probe_->ownRemoveAll, 0);

  transport_.handlers().onClose(1);
  // A repeated close cleans up once, and the clean-up has run by the time connection 2's first
  // call is delivered.
  transport_.handlers().onClose(1);
  transport_.handlers().onOpen(2);
  send(listen("l2", "e"), 2);
  EXPECT_EQ(probe_->ownRemoveAll, 1);
  // Taking over without a close cleans up after connection 2 too, which brings the count to 2.
  transport_.handlers().onOpen(3);  // takes over without a close
  send(call("p", "ping"), 3);
  EXPECT_EQ(probe_->ownRemoveAll, 2);
  EXPECT_THAT(sent(1), IsEmpty());
  EXPECT_THAT(sent(2), IsEmpty());
  EXPECT_THAT(sent(3), ElementsAre(R"({"type":"resolve","id":"p"})"));
}

TEST_F(BridgeRuntimeTest, DeviceMessagesRunOnTheMainQueueInOrder) {
  // Nothing is answered until the main queue runs; then the answers come in order. An unknown
  // action and args that are not an object fail with ok false. A message without an id is answered
  // without one, and null args echo as {}.
  send(R"({"type":"device","id":"d1","action":"echo.args","args":{"a":1}})");
  send(R"({"type":"device","id":"d2","action":"nope"})");
  send(R"({"type":"device","id":"d3","action":"echo.args","args":"x"})");
  send(R"({"type":"device","action":"echo.args","args":null})");
  EXPECT_THAT(sent(), IsEmpty());
  mainQueue_.runAll();
  EXPECT_THAT(
      sent(),
      ElementsAre(
          R"({"type":"device-result","id":"d1","ok":true,"data":{"a":1}})",
          R"({"type":"device-result","id":"d2","ok":false,"message":"unknown action \"nope\""})",
          R"({"type":"device-result","id":"d3","ok":false,"message":"args must be an object"})",
          R"({"type":"device-result","ok":true,"data":{}})"));
}

// An inspector watches the web layer: it runs device actions, answered to it alone and told who
// asked, and calls no plugin; its coming and going leaves the web layer's calls as they were.
TEST_F(BridgeRuntimeTest, AnInspectorRunsDeviceActionsAndCallsNoPlugin) {
  // The caller is the connection's id, so the inspector (5) and the web layer (1) can be told
  // apart in the data.
  actions_.addForCaller({"who.asks", Journaling::kQuiet, form::none(), {}, "Names the asker."},
                        [](DeviceCaller caller, const JsObject&) -> DeviceResult {
                          return JsObject{{"caller", static_cast<double>(caller)}};
                        });
  send(listen("l1", "e"));
  transport_.handlers().onInspectorOpen(5);
  send(R"({"type":"device","id":"d1","action":"who.asks"})", 5);
  // A plugin call from an inspector is refused at once on the transport's thread, which is why its
  // error comes before d1's result, which waits for the main queue.
  send(call("c1", "ping"), 5);
  send(R"({"type":"device","id":"d2","action":"who.asks"})", 1);
  mainQueue_.runAll();
  EXPECT_THAT(sent(5),
              ElementsAre(R"({"type":"error","id":"c1","code":"UNKNOWN_TYPE","message":)"
                          R"("an inspector sends device messages only: a page that )"
                          R"(calls plugins connects as the web layer"})",
                          R"({"type":"device-result","id":"d1","ok":true,"data":{"caller":5}})"));
  EXPECT_THAT(sent(1),
              ElementsAre(R"({"type":"device-result","id":"d2","ok":true,"data":{"caller":1}})"));
  EXPECT_EQ(probe_->delivered, 0);

  transport_.handlers().onInspectorClose(5);
  // Once the inspector has closed, its device message is ignored, and the web layer's listener
  // still hears events.
  send(R"({"type":"device","id":"d3","action":"who.asks"})", 5);
  mainQueue_.runAll();
  EXPECT_THAT(sent(5), IsEmpty());
  bridge_.notifyListeners(*probe_, "e", JsObject{{"v", 1}}, false);
  EXPECT_THAT(sent(1), ElementsAre(event("l1", "e", 1)));
}

TEST_F(BridgeRuntimeTest, DeviceMessagesCarryLargeDocumentsAndCallsKeepTheirLimits) {
  // A template-sized argument: 3,000 members and 2 MiB.
  std::string members;
  // Builds "k0":1,"k1":1,… with a comma before every member except the first: 3,000 members.
  for (int i = 0; i < 3000; ++i) members += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  const std::string wide = "{" + members + "}";
  const std::string large(2 * 1024 * 1024, 'v');
  send(R"({"type":"device","id":"wide","action":"echo.args","args":{"w":)" + wide + "}}");
  send(R"({"type":"device","id":"large","action":"echo.args","args":{"v":")" + large + R"("}})");
  // The same 3,000 members fit under the device limit of 10,000 members but go over a call's
  // 1,024.
  send(R"({"type":"call","id":"c1","plugin":"Probe","method":"ping","options":)" + wide + "}");
  const std::string bigCall =
      R"({"type":"call","id":"c2","plugin":"Probe","method":"ping","options":{"v":")" + large +
      R"("}})";
  // 2 MiB of text is over a call's 1 MiB (1048576) limit.
  send(bigCall);
  // Over even a device message's limit: refused, and answered with its id all the same.
  const std::string tooLarge = R"({"type":"device","id":"d3","action":"echo.args","args":{"v":")" +
                               std::string(BridgeRuntime::kDeviceLimits.maxBytes, 'v') + R"("}})";
  // Even over the device limit the id is read, so the error carries "d3".
  send(tooLarge);
  mainQueue_.runAll();
  const std::vector<std::string> answers = sent();
  // The three errors come first, since they are sent from the transport's thread; the two device
  // results follow once the main queue runs.
  ASSERT_EQ(answers.size(), 5u);
  EXPECT_EQ(
      answers[0],
      R"({"type":"error","id":"c1","code":"BAD_MESSAGE","message":"an object has more than 1024 members"})");
  EXPECT_EQ(answers[1], R"({"type":"error","id":"c2","code":"BAD_MESSAGE","message":"message of )" +
                            std::to_string(bigCall.size()) +
                            R"( bytes is over the limit of 1048576 bytes"})");
  EXPECT_EQ(answers[2], R"({"type":"error","id":"d3","code":"BAD_MESSAGE","message":"message of )" +
                            std::to_string(tooLarge.size()) + " bytes is over the limit of " +
                            std::to_string(BridgeRuntime::kDeviceLimits.maxBytes) + R"( bytes"})");
  EXPECT_EQ(answers[3],
            R"({"type":"device-result","id":"wide","ok":true,"data":{"w":)" + wide + "}}");
  EXPECT_EQ(answers[4],
            R"({"type":"device-result","id":"large","ok":true,"data":{"v":")" + large + R"("}})");
}

TEST_F(BridgeRuntimeTest, EndOfInputStopsAfterWhatWasAlreadyRead) {
  send(R"({"type":"device","id":"d1","action":"echo.args"})");
  // onInputEnded runs on the main queue only after d1 has been answered.
  transport_.handlers().onEnd();
  bridge_.waitForDispatch();
  mainQueue_.runAll();
  EXPECT_EQ(inputEnded_, 1);
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"device-result","id":"d1","ok":true,"data":{}})"));
}

// A deferred device action answers when its work is done, after actions sent later; the end of
// the input waits for its answer.
TEST_F(BridgeRuntimeTest, ADeferredDeviceActionIsAnsweredLaterAndTheEndOfInputWaitsForIt) {
  DeviceActions::Answer held;
  // The action keeps its Answer instead of answering, like a deferred device action.
  actions_.addDeferred(
      {"probe.later", Journaling::kJournaled, form::anyObject(), {}, "Answers later."},
      [&held](const JsObject&, DeviceActions::Answer answer) { held = answer; });
  send(R"({"type":"device","id":"d1","action":"probe.later"})");
  send(R"({"type":"device","id":"d2","action":"echo.args"})");
  transport_.handlers().onEnd();
  bridge_.waitForDispatch();
  mainQueue_.runAll();
  EXPECT_THAT(sent(), ElementsAre(R"({"type":"device-result","id":"d2","ok":true,"data":{}})"));
  // d2 is answered first, and the end of the input still waits for d1.
  EXPECT_EQ(inputEnded_, 0);

  ASSERT_TRUE(held);
  held(DeviceResult(JsObject{{"done", true}}));
  // Giving the answer queues both d1's result and the end-of-input step on the main queue.
  mainQueue_.runAll();
  EXPECT_THAT(sent(),
              ElementsAre(R"({"type":"device-result","id":"d1","ok":true,"data":{"done":true}})"));
  EXPECT_EQ(inputEnded_, 1);
}

TEST_F(BridgeRuntimeTest, SettingsComeFromThePluginsOwnObject) {
  // The value comes from the "Probe" object of the settings; a missing key gives nullopt.
  EXPECT_EQ(bridge_.pluginSetting(*probe_, "level"), JsValue(3));
  EXPECT_EQ(bridge_.pluginSetting(*probe_, "missing"), std::nullopt);
}

TEST_F(BridgeRuntimeTest, LogJoinsItemsAndJournalsTheWholeLine) {
  // Join: "[" + " " + "Probe" + " " + "] " + " " + "fault" + "\n" gives "[ Probe ]  fault\n". The
  // separator goes between items only, and the terminator goes at the end.
  bridge_.log({"[", "Probe", "] ", "fault"}, " ", "\n");
  auto entries = journal_.read("bridge");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].op, "log");
  EXPECT_EQ(entries[0].args, (JsObject{{"line", "[ Probe ]  fault\n"}}));
}

TEST_F(BridgeRuntimeTest, TheRouterHandsNotificationsToALiveHandlerOnly) {
  platform::Notification notification{{"n1", {}}};
  // Without a handler there is nothing to return.
  EXPECT_EQ(bridge_.routeWillPresent(notification), std::nullopt);
  auto handler = std::make_shared<RecordingHandler>();
  bridge_.setNotificationHandler(handler);
  EXPECT_EQ(bridge_.routeWillPresent(notification), platform::kPresentationSound);
  EXPECT_TRUE(bridge_.routeDidReceiveResponse({notification, "act", std::nullopt}));
  EXPECT_THAT(handler->presented, ElementsAre("n1"));
  EXPECT_THAT(handler->responses, ElementsAre("act"));
  // The handler is held weakly. Once the test drops it, routing returns nothing or false.
  handler.reset();
  EXPECT_EQ(bridge_.routeWillPresent(notification), std::nullopt);
  EXPECT_FALSE(bridge_.routeDidReceiveResponse({notification, "act", std::nullopt}));
  // Only setNotificationHandler is journaled; routing a notification adds no entry.
  ASSERT_EQ(journal_.read("bridge").size(), 1u);
  EXPECT_EQ(journal_.read("bridge")[0].op, "setNotificationHandler");
}

TEST_F(BridgeRuntimeTest, ShutdownStopsTheTransportAndLaterAnswersAreDropped) {
  send(call("h1", "hold"));
  PluginCallPtr held = probe_->held.at(0);
  // The held call is still live, but after shutdown its answer is dropped.
  bridge_.shutdown();
  EXPECT_TRUE(transport_.stopped());
  held->resolve();
  EXPECT_THAT(sent(), IsEmpty());
}

// At most two messages wait for their turn, and two retained events are held per name.
class BridgeBoundsTest : public BridgeRuntimeTest {
 protected:
  // Two waiting messages, 1 MiB of text (more than these small messages reach, so the count
  // decides) and two held events per name.
  BridgeBoundsTest() : BridgeRuntimeTest({2, 1 << 20, 2}) {}

  // Sends `messages` from a thread of their own, as a transport's thread would; the future is
  // ready once the last was handed over.
  std::future<void> sendFromTransportThread(std::vector<std::string> messages) {
    // The messages are moved into the task. The future becomes ready once the last onMessage
    // returns, so a timeout means the sender is blocked.
    return std::async(std::launch::async, [this, messages = std::move(messages)] {
      for (const std::string& message : messages) transport_.handlers().onMessage(1, message);
    });
  }
};

TEST_F(BridgeBoundsTest, TheTransportWaitsWhileTheBacklogIsFullAndNothingIsLost) {
  std::future<void> sender = sendFromTransportThread(
      {call("w", "wait"), call("p1", "ping"), call("p2", "ping"), call("p3", "ping")});
  // "w" holds the dispatch thread and "p1" waits behind it: "p2" cannot be handed over.
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  EXPECT_LE(probe_->delivered.load(), 1);
  probe_->openGate();
  sender.get();
  bridge_.waitForDispatch();
  // After the gate opens, every call, including those handed over while the sender waited, is
  // answered in order.
  EXPECT_THAT(sent(),
              ElementsAre(R"({"type":"resolve","id":"w"})", R"({"type":"resolve","id":"p1"})",
                          R"({"type":"resolve","id":"p2"})", R"({"type":"resolve","id":"p3"})"));
}

// The calls of one read wake the dispatch thread when the read ends, and sooner when the backlog
// fills meanwhile: a run longer than the backlog must not leave the reader waiting for calls that
// nobody delivers.
TEST_F(BridgeBoundsTest, ARunOfCallsReadAtOnceAndLongerThanTheBacklogIsDeliveredWhole) {
  // Between batch begin and end, wakes for posted calls are held. Five calls overrun a backlog of
  // two, so the reader is freed only if the bridge wakes dispatch itself (wakeDispatch_) when the
  // backlog fills.
  std::future<void> sender = std::async(std::launch::async, [this] {
    const Transport::Handlers& handlers = transport_.handlers();
    handlers.onBatchBegin();
    for (const char* id : {"p1", "p2", "p3", "p4", "p5"}) handlers.onMessage(1, call(id, "ping"));
    handlers.onBatchEnd();
  });
  ASSERT_EQ(sender.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  bridge_.waitForDispatch();
  EXPECT_THAT(sent(),
              ElementsAre(R"({"type":"resolve","id":"p1"})", R"({"type":"resolve","id":"p2"})",
                          R"({"type":"resolve","id":"p3"})", R"({"type":"resolve","id":"p4"})",
                          R"({"type":"resolve","id":"p5"})"));
}

TEST_F(BridgeBoundsTest, DeviceMessagesWaitingForTheMainQueueCountToo) {
  auto device = [](const std::string& id) {
    return R"({"type":"device","id":")" + id + R"(","action":"echo.args"})";
  };
  // Two device messages wait for the main queue, and the third blocks the sender.
  std::future<void> sender = sendFromTransportThread({device("d1"), device("d2"), device("d3")});
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // Running the main queue makes room; what the sender hands over meanwhile runs in a later turn.
  while (sender.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    mainQueue_.runAll();
  }
  mainQueue_.runAll();
  EXPECT_EQ(sent().size(), 3u);
}

TEST_F(BridgeBoundsTest, ShuttingDownLetsAWaitingTransportThreadGo) {
  std::future<void> sender =
      sendFromTransportThread({R"({"type":"device","id":"d1","action":"echo.args"})",
                               R"({"type":"device","id":"d2","action":"echo.args"})",
                               R"({"type":"device","id":"d3","action":"echo.args"})"});
  EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  // The main queue runs no more (the program is stopping), and stopping must not wait for it.
  bridge_.shutdown();
  sender.get();
}

// The app stops while a transport thread waits for room: the device message it hands over then
// still runs, and what is answered once the bridge has gone (held by the phone, deferred) reaches
// the web layer through the transport that outlives the bridge.
TEST(BridgeLateAnswers, WhatArrivesWhileStoppingAndWhatIsAnsweredAfterwardsIsAnswered) {
  testing::ManualClock clock;
  Journal journal(clock);
  platform::testing::FakeMainQueue mainQueue;
  DeviceActions actions;
  actions.add({"echo.args", Journaling::kQuiet, form::anyObject(), {}, "Echoes its args."},
              [](const JsObject& args) { return DeviceResult(args); });
  DeviceActions::Answer later;
  actions.addDeferred({"probe.later", Journaling::kQuiet, form::anyObject(), {}, "Later."},
                      [&later](const JsObject&, DeviceActions::Answer answer) { later = answer; });
  testing::RecordingTransport transport;
  testing::RecordingTransport link;  // the phone's: it outlives every bridge
  {
    BridgeRuntime::Options options;
    // Two waiting messages, so the sender blocks on d3. No plugins are given, and late answers go
    // to `link`.
    options.bounds = {2, 1 << 20, 100};
    options.lateAnswers = &link;
    BridgeRuntime bridge(journal, mainQueue, actions, std::move(options));
    bridge.start(transport);
    transport.handlers().onOpen(1);
    std::future<void> sender = std::async(std::launch::async, [&transport] {
      for (const char* id : {"d1", "d2", "d3"}) {
        const std::string action = std::string(id) == "d1" ? "probe.later" : "echo.args";
        transport.handlers().onMessage(
            1, R"({"type":"device","id":")" + std::string(id) + R"(","action":")" + action + "\"}");
      }
    });
    EXPECT_EQ(sender.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    // terminate lets the blocked sender hand d3 over, and the device messages stay queued on the
    // main queue after the bridge is destroyed.
    bridge.terminate({});
    sender.get();
  }
  // The queued actions run after the bridge has gone. d2 and d3 are answered through `link`; d1
  // keeps its Answer.
  mainQueue.runAll();
  ASSERT_TRUE(later);
  // The deferred answer, given long after the bridge has gone, also reaches `link`.
  later(DeviceResult(JsObject{{"done", true}}));
  EXPECT_THAT(link.take(),
              ElementsAre(R"({"type":"device-result","id":"d2","ok":true,"data":{}})",
                          R"({"type":"device-result","id":"d3","ok":true,"data":{}})",
                          R"({"type":"device-result","id":"d1","ok":true,"data":{"done":true}})"));
}

TEST_F(BridgeBoundsTest, TheOldestHeldEventsGoWithALineThatCountsThem) {
  ::testing::internal::CaptureStderr();
  // With two held per name: event 3 drops 1, event 4 drops 2 and event 5 drops 3, so 4 and 5
  // remain and three are counted as dropped.
  for (int i = 1; i <= 5; ++i) send(emit("e", i, true));
  const std::string errors = ::testing::internal::GetCapturedStderr();
  sent();
  send(listen("l1", "e"));
  // The listener gets only the two newest, in order.
  EXPECT_THAT(sent(), ElementsAre(event("l1", "e", 4), event("l1", "e", 5)));
  EXPECT_NE(errors.find("dropped the oldest held \"e\" event of \"Probe\""), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("(3 dropped so far)"), std::string::npos) << errors;
}

}  // namespace
}  // namespace host
