// The three plugins behind the in-process bridge, driven by any sequence of web calls (any options
// object for any method of the method tables, the bridge-wide methods and unknown names), service
// completions that succeed, fail or are dropped (run from this thread or from a helper thread),
// listener events, update callbacks and web layers that go and come back.
//
// After each input, with every held completion run and every listener removed, the messages the
// bridge sent must show: every promise call answered exactly once on the web layer still
// connected (at most once on one that went away); a kept call or listener answered only until its
// "released", released exactly once at the end, and nothing for it afterwards; no event for a
// call that is not a live listener. A broken property aborts with a message that says which.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/base/worker_thread.h"
#include "host/program/app_run.h"
#include "host/testing/manual_clock.h"
#include "host/testing/recording_transport.h"
#include "host/wire/wire.h"
#include "platform/testing/fake_environment.h"

namespace {

using host::ConnectionId;
using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using platform::ServiceError;

constexpr const char* kWebNames[] = {"FirebaseAnalytics", "FirebaseMessaging",
                                     "FirebaseRemoteConfig"};
constexpr const char* kBridgeMethods[] = {"addListener", "removeListener", "removeAllListeners"};
constexpr const char* kEvents[] = {"tokenReceived", "notificationReceived",
                                   "notificationActionPerformed", "other"};
// Option keys the plugins read, so that inputs reach past the first check.
constexpr const char* kKeys[] = {"name",
                                 "params",
                                 "key",
                                 "value",
                                 "userId",
                                 "screenName",
                                 "screenClassOverride",
                                 "enabled",
                                 "duration",
                                 "type",
                                 "status",
                                 "emailAddress",
                                 "phoneNumber",
                                 "emailAddressToHash",
                                 "phoneNumberToHash",
                                 "topic",
                                 "notifications",
                                 "id",
                                 "callbackId",
                                 "eventName",
                                 "fetchTimeoutInSeconds",
                                 "minimumFetchIntervalInSeconds",
                                 "items",
                                 "data"};
// Texts the plugins recognise, so that inputs reach the service paths.
constexpr const char* kTexts[] = {"",
                                  "AD_STORAGE",
                                  "ANALYTICS_STORAGE",
                                  "GRANTED",
                                  "DENIED",
                                  "news",
                                  "user@example.com",
                                  " User.Name+tag@Example.COM ",
                                  "+15551234567",
                                  "15551234567",
                                  "tokenReceived",
                                  "notificationReceived",
                                  "notificationActionPerformed",
                                  "welcome",
                                  "c0",
                                  "c1",
                                  "c2"};

[[noreturn]] void fail(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::fputs("plugin_call_fuzzer: ", stderr);
  std::vfprintf(stderr, format, args);
  std::fputc('\n', stderr);
  va_end(args);
  std::abort();
}

JsValue fuzzedValue(FuzzedDataProvider& input, int depth);

// Texts are UTF-8 as every text on the platform is (the wire decoder refuses anything else from
// the web layer): bytes above ASCII become one of a few characters of two to four bytes.
std::string fuzzedText(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return input.PickValueInArray(kTexts);
  static constexpr const char* kWide[] = {"\u00e9", "\u20ac", "\U0001f600", "\u2028"};
  std::string text;
  for (const char byte : input.ConsumeRandomLengthString(48)) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      text.push_back(byte);
    } else {
      text += kWide[code % 4];
    }
  }
  return text;
}

JsObject fuzzedObject(FuzzedDataProvider& input, int depth) {
  JsObject object;
  const int members = input.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < members; ++i) {
    std::string key =
        input.ConsumeIntegralInRange(0, 3) != 0 ? input.PickValueInArray(kKeys) : fuzzedText(input);
    object.set(std::move(key), fuzzedValue(input, depth + 1));
  }
  return object;
}

JsValue fuzzedValue(FuzzedDataProvider& input, int depth) {
  switch (input.ConsumeIntegralInRange(0, depth < 3 ? 8 : 5)) {
    case 0:
      return JsValue();
    case 1:
      return JsValue(input.ConsumeBool());
    case 2:
      return JsValue(static_cast<double>(input.ConsumeIntegralInRange<int>(-5, 100000)));
    case 3:
      return JsValue(input.ConsumeFloatingPoint<double>());
    case 4:
    case 5:
      return JsValue(fuzzedText(input));
    case 6: {
      JsArray array;
      const int size = input.ConsumeIntegralInRange(0, 3);
      for (int i = 0; i < size; ++i) array.push_back(fuzzedValue(input, depth + 1));
      return JsValue(std::move(array));
    }
    default:
      return JsValue(fuzzedObject(input, depth));
  }
}

std::optional<ServiceError> fuzzedError(FuzzedDataProvider& input) {
  if (input.ConsumeBool()) return std::nullopt;
  std::string text = fuzzedText(input);
  return ServiceError{text, "Error Domain=Fuzz Code=1 \"" + text + "\""};
}

// What the checker knows about one call that was sent with an id.
struct Call {
  enum class Kind { kPromise, kListener, kKept };
  Kind kind = Kind::kPromise;
  ConnectionId connection = 0;
  int answers = 0;     // promise: terminal answers, DUPLICATE_ID errors aside
  int duplicates = 0;  // later calls sent with this id while it was live
  int duplicateErrors = 0;
  bool released = false;
};

// The phone, the services and the bridge for one input, as the app builder makes them but with
// the platform's fakes in place of the emulated services, so that the input decides when and on
// which thread each completion runs. Members go in reverse order: the helper thread first, then
// the run (which destroys the plugins), then the phone, the fakes last.
struct World {
  platform::testing::FakeEnvironment fakes;
  host::testing::ManualClock clock;  // a run of the fuzzer does not depend on when it runs
  host::OpenSslRandom random;
  platform::testing::FakeMainQueue& mainQueue = fakes.mainQueue;
  platform::testing::FakeNotificationCenter& notificationCenter = fakes.notificationCenter;
  platform::testing::FakeMessagingService& messaging = fakes.messaging;
  platform::testing::FakeUserNotificationCenter& notifications = fakes.userNotifications;
  platform::testing::FakeRemoteConfig& remoteConfig = fakes.remoteConfig;
  host::testing::RecordingTransport* transport = nullptr;  // the phone's
  std::unique_ptr<host::Phone> phone;
  std::optional<host::AppRun> run;
  host::BridgeRuntime* bridge = nullptr;
  // "Another thread" on which completions and events run while this thread goes on.
  host::WorkerThread helper;

  explicit World(JsObject settings) {
    host::Phone::Options options;
    options.mainQueue = &fakes.mainQueue;
    options.clock = &clock;
    options.random = &random;
    options.transport =
        [this](host::LineWriter&) -> host::Result<std::unique_ptr<host::Transport>> {
      auto made = std::make_unique<host::testing::RecordingTransport>();
      transport = made.get();
      return std::unique_ptr<host::Transport>(std::move(made));
    };
    options.withServices = false;
    options.adjust = [this](platform::Environment& environment) {
      fakes.installServices(environment);
      environment.notificationCenter = &fakes.notificationCenter;
      environment.standardOutput = &fakes.standardOutput;
    };
    host::Result<std::unique_ptr<host::Phone>> built = host::Phone::build(std::move(options));
    if (!built) fail("the phone: %s", built.error().message.c_str());
    phone = std::move(*built);
    host::AppRun::Options runOptions;
    runOptions.pluginSettings = std::move(settings);
    run.emplace(*phone, std::move(runOptions));
    bridge = &run->bridge();
    run->startBridge();
  }
  ~World() { helper.drain(); }
};

class Harness {
 public:
  explicit Harness(FuzzedDataProvider& input) : input_(input), world_(settings(input)) {
    connect();
  }

  void run() {
    while (input_.remaining_bytes() > 0) step();
    settle();
    drainOutput();
    finish();
  }

 private:
  static JsObject settings(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
      case 0:
        return {};
      case 1:
        return {{"FirebaseMessaging",
                 JsObject{{"presentationOptions", JsArray{"alert", "criticalAlert", "bogus"}}}}};
      case 2:
        return {{"FirebaseMessaging", JsObject{{"presentationOptions", "badge"}}}};
      default:
        return {{"FirebaseMessaging", JsObject{{"presentationOptions", JsArray{}}}}};
    }
  }

  void connect() {
    current_ = ++lastConnection_;
    connected_ = true;
    world_.transport->handlers().onOpen(current_);
  }

  // Runs `task` here or on the helper thread, as the input says.
  void somewhere(std::function<void()> task) {
    if (input_.ConsumeBool()) {
      world_.helper.post(std::move(task));
    } else {
      task();
    }
  }

  void step() {
    switch (input_.ConsumeIntegralInRange(0, 16)) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
        return sendCall();
      case 5:
        return somewhere([this] { world_.messaging.complete(); });
      case 6:
        return somewhere([this] { world_.notifications.complete(); });
      case 7:
        return finishRemoteConfig();
      case 8:
        return emitConfigUpdate();
      case 9:
        return sendMessagingEvent();
      case 10:
        world_.mainQueue.runAll();
        return;
      case 11:
        return changeConnection();
      case 12:
        return steerServices();
      case 13:
        world_.bridge->waitForDispatch();
        return;
      case 14:
        return removeListenerOfOwn();
      case 15:
        return sendDuplicate();
      default:
        drainOutput();
        return;
    }
  }

  void sendCall() {
    const bool unknownPlugin = input_.ConsumeIntegralInRange(0, 15) == 0;
    const std::string pluginName =
        unknownPlugin ? fuzzedText(input_) : std::string(input_.PickValueInArray(kWebNames));
    std::string method;
    Call::Kind kind = Call::Kind::kPromise;
    const platform::Plugin* plugin = world_.bridge->plugin(pluginName);
    JsObject options = fuzzedObject(input_, 0);
    switch (input_.ConsumeIntegralInRange(0, 5)) {
      case 0:
        method = input_.PickValueInArray(kBridgeMethods);
        break;
      case 1:
        method = fuzzedText(input_);
        break;
      default:
        if (plugin != nullptr && !plugin->methods().empty()) {
          const auto& methods = plugin->methods();
          method = methods[input_.ConsumeIntegralInRange<std::size_t>(0, methods.size() - 1)].name;
        }
    }
    if (method == "addListener" && input_.ConsumeBool()) {
      options.set("eventName", std::string(input_.PickValueInArray(kEvents)));
    }
    if (method == "removeListener" && !listenerIds_.empty() && input_.ConsumeBool()) {
      options.set(
          "callbackId",
          listenerIds_[input_.ConsumeIntegralInRange<std::size_t>(0, listenerIds_.size() - 1)]);
    }
    // A callback method of the table is kept; so is an addListener that names its event. Every
    // other call, unknown names included, takes one answer.
    if (plugin != nullptr) {
      for (const auto& entry : plugin->methods()) {
        if (entry.name == method && entry.returnKind == platform::ReturnKind::kCallback) {
          kind = Call::Kind::kKept;
        }
      }
      const JsValue* eventName = options.find("eventName");
      if (method == "addListener" && eventName != nullptr && eventName->isString()) {
        kind = Call::Kind::kListener;
      }
    }

    JsObject message{
        {"type", "call"}, {"plugin", pluginName}, {"method", method}, {"options", options}};
    // Calls without an id are counted together; only promise calls go without one, since the
    // answers of a kept call without an id could not be told apart.
    if (kind == Call::Kind::kPromise && input_.ConsumeIntegralInRange(0, 7) == 0) {
      if (connected_) ++anonymousSent_[current_];
    } else {
      const std::string id = "c" + std::to_string(nextId_++);
      message.set("id", id);
      if (connected_) {
        calls_[id] = Call{kind, current_, 0, false};
        if (kind != Call::Kind::kPromise) listenerIds_.push_back(id);
      }
    }
    world_.transport->handlers().onMessage(connected_ ? current_ : lastConnection_,
                                           host::wire::encode(JsValue(std::move(message))));
  }

  void removeListenerOfOwn() {
    if (listenerIds_.empty() || !connected_) return;
    const std::string& target =
        listenerIds_[input_.ConsumeIntegralInRange<std::size_t>(0, listenerIds_.size() - 1)];
    const bool config = input_.ConsumeBool();
    const std::string id = "c" + std::to_string(nextId_++);
    calls_[id] = Call{Call::Kind::kPromise, current_, 0, false};
    JsObject message{
        {"type", "call"},
        {"id", id},
        {"plugin", config ? "FirebaseRemoteConfig" : input_.PickValueInArray(kWebNames)},
        {"method", config ? "removeConfigUpdateListener" : "removeListener"},
        {"options", JsObject{{"callbackId", target}}}};
    world_.transport->handlers().onMessage(current_,
                                           host::wire::encode(JsValue(std::move(message))));
  }

  // Sends a call with the id of a live call of this web layer; it must be refused with
  // DUPLICATE_ID and leave the live call as it was.
  void sendDuplicate() {
    if (!connected_) return;
    world_.bridge->waitForDispatch();
    world_.helper.drain();
    drainOutput();
    std::vector<std::string> live;
    for (const auto& [id, call] : calls_) {
      if (call.connection != current_) continue;
      if (call.kind == Call::Kind::kPromise ? call.answers == 0 : !call.released) {
        live.push_back(id);
      }
    }
    if (live.empty()) return;
    const std::string& id = live[input_.ConsumeIntegralInRange<std::size_t>(0, live.size() - 1)];
    ++calls_[id].duplicates;
    JsObject message{{"type", "call"},
                     {"id", id},
                     {"plugin", input_.PickValueInArray(kWebNames)},
                     {"method", "removeAllListeners"}};
    world_.transport->handlers().onMessage(current_,
                                           host::wire::encode(JsValue(std::move(message))));
  }

  // The remote-config fake is not thread-safe: its completions are taken out here, once the
  // dispatch thread has handed it everything, and then run here or on the helper.
  void finishRemoteConfig() {
    world_.bridge->waitForDispatch();
    auto& fake = world_.remoteConfig;
    const int which = input_.ConsumeIntegralInRange(0, 3);
    const std::optional<ServiceError> error = fuzzedError(input_);
    const bool changed = input_.ConsumeBool();
    const int status = input_.ConsumeIntegralInRange(0, 3);
    if (which == 3) {
      // Dropped without running: the calls they held are let go of unanswered.
      fake.activateCompletions.clear();
      fake.fetchCompletions.clear();
      fake.fetchAndActivateCompletions.clear();
      return;
    }
    if (which == 0 && !fake.activateCompletions.empty()) {
      auto completion = std::move(fake.activateCompletions.front());
      fake.activateCompletions.erase(fake.activateCompletions.begin());
      somewhere(
          [completion = std::move(completion), changed, error] { completion(changed, error); });
    } else if (which == 1 && !fake.fetchCompletions.empty()) {
      auto completion = std::move(fake.fetchCompletions.front());
      fake.fetchCompletions.erase(fake.fetchCompletions.begin());
      somewhere([completion = std::move(completion), status, error] {
        completion(static_cast<platform::RemoteConfigFetchStatus>(status), error);
      });
    } else if (which == 2 && !fake.fetchAndActivateCompletions.empty()) {
      auto completion = std::move(fake.fetchAndActivateCompletions.front());
      fake.fetchAndActivateCompletions.erase(fake.fetchAndActivateCompletions.begin());
      somewhere([completion = std::move(completion), status, error] {
        completion(static_cast<platform::RemoteConfigFetchAndActivateStatus>(status % 3), error);
      });
    }
  }

  void emitConfigUpdate() {
    world_.bridge->waitForDispatch();
    std::optional<platform::RemoteConfigUpdate> update;
    if (input_.ConsumeBool()) update = platform::RemoteConfigUpdate{{fuzzedText(input_)}};
    world_.remoteConfig.emit(update, fuzzedError(input_));
  }

  void sendMessagingEvent() {
    const int which = input_.ConsumeIntegralInRange(0, 4);
    platform::Notification notification;
    notification.request.identifier = fuzzedText(input_);
    notification.request.content.title = fuzzedText(input_);
    notification.request.content.userInfo = fuzzedObject(input_, 1);
    std::string action =
        input_.ConsumeBool()
            ? std::string(input_.ConsumeBool() ? platform::kDefaultActionIdentifier
                                               : platform::kDismissActionIdentifier)
            : fuzzedText(input_);
    std::optional<std::string> text;
    if (input_.ConsumeBool()) text = fuzzedText(input_);
    std::optional<std::string> token;
    if (input_.ConsumeBool()) token = fuzzedText(input_);
    somewhere([this, which, notification, action, text, token] {
      switch (which) {
        case 0:
          if (auto delegate = world_.messaging.delegate())
            delegate->didReceiveRegistrationToken(token);
          break;
        case 1:
          world_.bridge->routeWillPresent(notification);
          break;
        case 2:
          world_.bridge->routeDidReceiveResponse({notification, action, text});
          break;
        case 3:
          world_.notificationCenter.post({std::string(platform::kDidReceiveRemoteNotificationName),
                                          {},
                                          notification.request.content.userInfo});
          break;
        default:
          world_.notificationCenter.post(
              {std::string(platform::kRemoteNotificationRegistrationName),
               platform::Bytes(action.begin(), action.end()), std::nullopt});
      }
    });
  }

  void steerServices() {
    switch (input_.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        std::optional<std::string> token;
        if (input_.ConsumeBool()) token = fuzzedText(input_);
        world_.messaging.answerToken(token, fuzzedError(input_));
        return;
      }
      case 1: {
        static constexpr const char* kOps[] = {"deleteToken", "subscribe", "unsubscribe"};
        world_.messaging.answerWithError(input_.PickValueInArray(kOps), fuzzedError(input_));
        return;
      }
      case 2:
        world_.notifications.answerAuthorization(input_.ConsumeBool(), fuzzedError(input_));
        world_.notifications.setAuthorizationStatus(
            static_cast<platform::AuthorizationStatus>(input_.ConsumeIntegralInRange(0, 5)));
        return;
      default: {
        platform::Notification notification;
        notification.request.identifier = fuzzedText(input_);
        notification.request.content.body = fuzzedText(input_);
        notification.request.content.userInfo = fuzzedObject(input_, 1);
        world_.notifications.setDelivered({notification});
      }
    }
  }

  // The web layer goes (closed, or replaced by a new one), or a new one comes.
  void changeConnection() {
    drainOutput();
    switch (input_.ConsumeIntegralInRange(0, 2)) {
      case 0:
        if (connected_) {
          world_.transport->handlers().onClose(current_);
          connected_ = false;
        }
        return;
      case 1:
        // A new connection takes over without the old one being closed first.
        connect();
        return;
      default:
        if (!connected_) connect();
    }
  }

  // Runs every held completion (and what they start) until nothing is left.
  void settle() {
    for (;;) {
      world_.bridge->waitForDispatch();
      world_.helper.drain();
      int ran = world_.mainQueue.runAll();
      ran += world_.messaging.complete();
      ran += world_.notifications.complete();
      auto& fake = world_.remoteConfig;
      while (!fake.activateCompletions.empty()) {
        ++ran;
        fake.finishActivate(false);
      }
      while (!fake.fetchCompletions.empty()) {
        ++ran;
        fake.finishFetch(platform::RemoteConfigFetchStatus::kSuccess);
      }
      while (!fake.fetchAndActivateCompletions.empty()) {
        ++ran;
        fake.finishFetchAndActivate(
            platform::RemoteConfigFetchAndActivateStatus::kSuccessFetchedFromRemote);
      }
      if (ran == 0) return;
    }
  }

  // Checks what the bridge sent to every connection since the last look.
  void drainOutput() {
    for (ConnectionId connection = 1; connection <= lastConnection_; ++connection) {
      for (const std::string& text : world_.transport->take(connection)) check(connection, text);
    }
  }

  void check(ConnectionId connection, const std::string& text) {
    const auto decoded = host::wire::decode(text);
    const JsObject* message = decoded ? decoded->asObject() : nullptr;
    if (message == nullptr)
      fail("the bridge sent something that is not a JSON object: %s", text.c_str());
    const JsValue* typeValue = message->find("type");
    const std::string type =
        typeValue != nullptr && typeValue->isString() ? *typeValue->asString() : "";
    const JsValue* idValue = message->find("id");
    if (idValue == nullptr) {
      if (type == "event" || type == "released")
        fail("%s without an id: %s", type.c_str(), text.c_str());
      if (type != "resolve" && type != "reject" && type != "unimplemented" && type != "error") {
        fail("unexpected message: %s", text.c_str());
      }
      if (++anonymousAnswered_[connection] > anonymousSent_[connection]) {
        fail("more answers without an id than calls without one: %s", text.c_str());
      }
      return;
    }
    if (!idValue->isString()) fail("an id that is not a string: %s", text.c_str());
    auto found = calls_.find(*idValue->asString());
    if (found == calls_.end()) fail("a message for a call never sent: %s", text.c_str());
    Call& call = found->second;
    if (call.connection != connection) {
      fail("a message for a call of connection %llu went to connection %llu: %s",
           static_cast<unsigned long long>(call.connection),
           static_cast<unsigned long long>(connection), text.c_str());
    }
    if (call.released) fail("a message after \"released\": %s", text.c_str());
    if (type == "error") {
      const JsValue* code = message->find("code");
      if (code != nullptr && code->isString() && *code->asString() == host::wire::kDuplicateId) {
        if (++call.duplicateErrors > call.duplicates) {
          fail("DUPLICATE_ID for a call whose id was not reused: %s", text.c_str());
        }
        return;
      }
    }
    switch (call.kind) {
      case Call::Kind::kPromise:
        if (type != "resolve" && type != "reject" && type != "unimplemented" && type != "error") {
          fail("a promise call got a %s: %s", type.c_str(), text.c_str());
        }
        if (++call.answers > 1) fail("a promise call answered twice: %s", text.c_str());
        return;
      case Call::Kind::kListener:
        if (type == "released") {
          call.released = true;
        } else if (type != "event") {
          fail("a listener got a %s: %s", type.c_str(), text.c_str());
        }
        return;
      case Call::Kind::kKept:
        if (type == "released") {
          call.released = true;
        } else if (type == "event" || type == "error" || type == "unimplemented") {
          fail("a kept call got a %s: %s", type.c_str(), text.c_str());
        }
        return;
    }
  }

  // Ends every listener of the web layer still connected, then checks that nothing is left
  // open and that an update or event now reaches nobody.
  void finish() {
    if (!connected_) return;
    for (const char* plugin : kWebNames) {
      const std::string id = "end-" + std::string(plugin);
      calls_[id] = Call{Call::Kind::kPromise, current_, 0, false};
      JsObject message{
          {"type", "call"}, {"id", id}, {"plugin", plugin}, {"method", "removeAllListeners"}};
      world_.transport->handlers().onMessage(current_,
                                             host::wire::encode(JsValue(std::move(message))));
    }
    settle();
    drainOutput();
    for (const auto& [id, call] : calls_) {
      if (call.connection != current_) continue;
      if (call.kind == Call::Kind::kPromise && call.answers != 1) {
        fail("the promise call \"%s\" was answered %d times", id.c_str(), call.answers);
      }
      if (call.duplicateErrors != call.duplicates) {
        fail("%d calls reused the live id \"%s\", %d were refused", call.duplicates, id.c_str(),
             call.duplicateErrors);
      }
      if (call.kind != Call::Kind::kPromise && !call.released) {
        fail("the kept call \"%s\" was not released by removeAllListeners", id.c_str());
      }
    }
    if (anonymousAnswered_[current_] != anonymousSent_[current_]) {
      fail("%d calls without an id, %d answers", anonymousSent_[current_],
           anonymousAnswered_[current_]);
    }
    world_.remoteConfig.emit(platform::RemoteConfigUpdate{{"after"}}, std::nullopt);
    if (auto delegate = world_.messaging.delegate()) delegate->didReceiveRegistrationToken("after");
    settle();
    if (!world_.transport->take(current_).empty()) {
      fail("something was sent after every listener was removed");
    }
  }

  FuzzedDataProvider& input_;
  World world_;
  ConnectionId current_ = 0;
  ConnectionId lastConnection_ = 0;
  bool connected_ = false;
  int nextId_ = 0;
  std::map<std::string, Call> calls_;
  std::vector<std::string> listenerIds_;
  std::map<ConnectionId, int> anonymousSent_;
  std::map<ConnectionId, int> anonymousAnswered_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  Harness(input).run();
  return 0;
}
