#include "host/bridge/bridge_runtime.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <exception>
#include <map>
#include <unordered_map>
#include <utility>

namespace host {

using platform::CallAnswer;
using platform::JsObject;
using platform::JsValue;
using platform::PluginCall;
using platform::PluginCallPtr;

namespace {

// Limits that let through what either of `a` and `b` lets through.
wire::Limits widest(const wire::Limits& a, const wire::Limits& b) {
  return {std::max(a.maxBytes, b.maxBytes), std::max(a.maxDepth, b.maxDepth),
          std::max(a.maxObjectMembers, b.maxObjectMembers),
          a.refuseRepeatedKeys && b.refuseRepeatedKeys};
}

// The most members any object of `value` has.
std::size_t mostMembers(const JsValue& value) {
  std::size_t most = 0;
  if (const JsObject* object = value.asObject()) {
    most = object->size();
    for (const auto& [key, member] : *object) most = std::max(most, mostMembers(member));
  } else if (const platform::JsArray* array = value.asArray()) {
    for (const JsValue& item : *array) most = std::max(most, mostMembers(item));
  }
  return most;
}

// Why a message read with wider limits is over `limits`, in the decoder's words; none when it
// is within them. (Its depth is within them: every kind of message has the same.)
std::optional<std::string> overLimits(const JsValue& message, std::size_t bytes,
                                      const wire::Limits& limits) {
  if (bytes > limits.maxBytes) {
    return "message of " + std::to_string(bytes) + " bytes is over the limit of " +
           std::to_string(limits.maxBytes) + " bytes";
  }
  if (mostMembers(message) > limits.maxObjectMembers) {
    return "an object has more than " + std::to_string(limits.maxObjectMembers) + " members";
  }
  return std::nullopt;
}

// The message that answers a device action.
std::string deviceResultMessage(const wire::Id& id, const DeviceResult& result) {
  return result ? wire::deviceDoneMessage(id, *result)
                : wire::deviceFailedMessage(id, result.error().message);
}

constexpr std::string_view kAddListener = "addListener";
constexpr std::string_view kRemoveListener = "removeListener";
constexpr std::string_view kRemoveAllListeners = "removeAllListeners";
constexpr std::string_view kEventNameMissing = "eventName must be provided.";
constexpr std::string_view kCallbackIdMissing = "callbackId must be provided.";

bool isBridgeMethod(std::string_view method) {
  return method == kAddListener || method == kRemoveListener || method == kRemoveAllListeners;
}

bool hasMethod(const platform::Plugin& plugin, std::string_view method) {
  for (const auto& entry : plugin.methods()) {
    if (entry.name == method) return true;
  }
  return false;
}

}  // namespace

class BridgeRuntime::Backlog {
 public:
  explicit Backlog(const Bounds& bounds)
      : maxMessages_(bounds.waitingMessages), maxBytes_(bounds.waitingBytes) {}

  // One waiting message; it stops waiting when the last copy of its ticket goes.
  class Ticket {
   public:
    Ticket(std::shared_ptr<Backlog> backlog, std::size_t bytes)
        : backlog_(std::move(backlog)), bytes_(bytes) {}
    ~Ticket() { backlog_->leave(bytes_); }
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

   private:
    std::shared_ptr<Backlog> backlog_;
    std::size_t bytes_;
  };

  // Waits until a message of `bytes` fits, then counts it in: its ticket. Null once closed (the
  // bridge is shutting down and takes nothing more). `beforeWaiting` runs before it waits (outside
  // the lock): the messages that hold the room must be on their way. The transport's thread.
  static std::shared_ptr<Ticket> enter(const std::shared_ptr<Backlog>& self, std::size_t bytes,
                                       const std::function<void()>& beforeWaiting) {
    if (!self->admit(bytes, beforeWaiting)) return nullptr;
    return std::make_shared<Ticket>(self, bytes);
  }

  // Lets a waiting enter() go, and every later one return null.
  void close() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      closed_ = true;
    }
    room_.notifyAll();
  }

 private:
  bool admit(std::size_t bytes, const std::function<void()>& beforeWaiting) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    if (!fits(bytes)) {
      if (!closed_) {
        MutexUnlock unlocked(mutex_);
        beforeWaiting();
      }
      // A full backlog lets a waiting transport go once half of it has gone, not at each message
      // that goes: one wake-up for many messages.
      ++waiting_;
      while (!closed_ && messages_ != 0 && !(messages_ <= maxMessages_ / 2 && fits(bytes))) {
        room_.wait(lock);
      }
      --waiting_;
    }
    if (closed_) return false;
    ++messages_;
    bytes_ += bytes;
    return true;
  }

  bool fits(std::size_t bytes) const REQUIRES(mutex_) {
    return messages_ == 0 || (messages_ < maxMessages_ && bytes_ + bytes <= maxBytes_);
  }

  void leave(std::size_t bytes) EXCLUDES(mutex_) {
    bool wake = false;
    {
      MutexLock lock(mutex_);
      --messages_;
      bytes_ -= bytes;
      wake = waiting_ > 0 && messages_ <= maxMessages_ / 2;
    }
    if (wake) room_.notifyAll();
  }

  const std::size_t maxMessages_;
  const std::size_t maxBytes_;
  // A leaf lock: nothing is called while it is held.
  Mutex mutex_;
  CondVar room_;
  std::size_t messages_ GUARDED_BY(mutex_) = 0;
  std::size_t bytes_ GUARDED_BY(mutex_) = 0;
  int waiting_ GUARDED_BY(mutex_) = 0;  // transport threads in admit()
  bool closed_ GUARDED_BY(mutex_) = false;
};

BridgeRuntime::BridgeRuntime(Journal& journal, platform::MainQueue& mainQueue,
                             DeviceActions& deviceActions, Options options)
    : journal_(journal),
      mainQueue_(mainQueue),
      deviceActions_(deviceActions),
      options_(std::move(options)),
      calls_(CallRegistry::create(options_.bounds.heldEventsPerName)),
      backlog_(std::make_shared<Backlog>(options_.bounds)),
      dispatch_(std::make_unique<WorkerThread>(
          "bridge", WorkerThread::BatchHooks{[calls = calls_] { calls->holdSends(); },
                                             [calls = calls_] { calls->sendHeld(); }})) {}

BridgeRuntime::~BridgeRuntime() { shutdown(); }

void BridgeRuntime::start(Transport& transport) {
  mainThread_.check("BridgeRuntime::start");
  if (started_) return;
  started_ = true;
  for (const auto& factory : options_.plugins) {
    std::unique_ptr<platform::Plugin> plugin = factory(this);
    if (!plugin) continue;
    if (plugin->webName().empty() || this->plugin(plugin->webName()) != nullptr) {
      bridgeDiagnostic("left out the plugin \"" + plugin->identifier() + "\": its web name \"" +
                       plugin->webName() + "\" is empty or taken");
      continue;
    }
    plugin->load();
    plugins_.push_back(std::move(plugin));
  }
  transport_ = &transport;
  calls_->setTransport(&transport);
  transport.start({
      [this](ConnectionId connection) {
        if (calls_->open(connection)) endListenersOfDetachedWebLayer();
      },
      [this](ConnectionId connection, std::string text) { onMessage(connection, std::move(text)); },
      [this](ConnectionId connection) {
        if (calls_->close(connection)) endListenersOfDetachedWebLayer();
      },
      [this] {
        // After the calls and device actions already accepted, and the answers of those.
        dispatch_->post([this] {
          mainQueue_.async(
              [answers = deviceAnswers_, &mainQueue = mainQueue_, ended = options_.onInputEnded] {
                {
                  MutexLock lock(answers->mutex);
                  if (answers->pending > 0) {
                    answers->whenNone = [&mainQueue, ended] { mainQueue.async(ended); };
                    return;
                  }
                }
                ended();
              });
        });
      },
      [this](ConnectionId connection) {
        MutexLock lock(inspectorMutex_);
        inspectors_.insert(connection);
      },
      [this](ConnectionId connection) {
        MutexLock lock(inspectorMutex_);
        inspectors_.erase(connection);
      },
      // The calls of one read wake the dispatch thread once, at the end (or when the backlog is
      // full), instead of at each: the reader keeps its core while it has messages at hand.
      [this] { dispatch_->holdWakes(); },
      [this] { dispatch_->releaseWakes(); },
  });
}

void BridgeRuntime::endListenersOfDetachedWebLayer() {
  // The web layer that went away cannot remove its listeners any more, so every plugin's
  // "removeAllListeners" runs for it, with a call whose answer goes nowhere: a plugin that keeps
  // registrations for kept calls (config-update listeners) lets go of them instead of keeping
  // them, and answering into the void, for the rest of the run. It runs on the dispatch thread
  // before any call of the next web layer.
  dispatch_->post([this] {
    for (const auto& plugin : plugins_) {
      plugin->removeAllListeners(std::make_shared<PluginCall>(
          std::string(kRemoveAllListeners), JsObject{}, std::nullopt, PluginCall::Sink{}));
    }
  });
}

void BridgeRuntime::shutdown() {
  mainThread_.check("BridgeRuntime::shutdown");
  // A transport thread that waits for room must not hold up stopping the transport: the main
  // queue, whose tasks it may wait for, runs no more.
  backlog_->close();
  if (transport_ != nullptr) {
    transport_->stop();
    transport_ = nullptr;
  }
  dispatch_.reset();  // runs what was accepted, then joins
  calls_->setTransport(nullptr);
  while (!plugins_.empty()) plugins_.pop_back();  // in reverse order of loading
}

void BridgeRuntime::terminate(const std::function<void()>& settle) {
  mainThread_.check("BridgeRuntime::terminate");
  backlog_->close();
  if (transport_ != nullptr) transport_->stop();
  dispatch_.reset();
  if (settle) settle();
  while (!plugins_.empty()) plugins_.pop_back();
  calls_->endAll(wire::kAppNotRunning, "the app was terminated");
  calls_->setTransport(nullptr);
  transport_ = nullptr;
}

platform::Plugin* BridgeRuntime::plugin(std::string_view webName) const {
  for (const auto& plugin : plugins_) {
    if (plugin->webName() == webName) return plugin.get();
  }
  return nullptr;
}

std::uint64_t BridgeRuntime::waitForDispatch() { return dispatch_ ? dispatch_->drain() : 0; }

void BridgeRuntime::sendError(ConnectionId connection, const wire::Id& id, std::string_view code,
                              std::string_view message) {
  calls_->send(connection, wire::errorMessage(id, code, message));
}

bool BridgeRuntime::isInspector(ConnectionId connection) const {
  MutexLock lock(inspectorMutex_);
  return inspectors_.contains(connection);
}

void BridgeRuntime::onMessage(ConnectionId connection, std::string text) {
  const bool inspector = isInspector(connection);
  if (!inspector && !calls_->isCurrent(connection)) return;
  // Read with the wider limits of the two kinds; a call is held to its own below. A message that
  // cannot be read is answered with its id when a short scan finds one.
  auto decoded = wire::decode(text, widest(options_.limits, options_.deviceLimits));
  if (!decoded) {
    return sendError(connection, wire::scanId(text), wire::kBadMessage, decoded.error().message);
  }
  JsObject* message = decoded->asObject();
  if (message == nullptr) {
    return sendError(connection, std::nullopt, wire::kBadMessage, "a message must be an object");
  }
  wire::Id id;
  if (const JsValue* idValue = message->find("id")) {
    if (!idValue->isString()) {
      return sendError(connection, std::nullopt, wire::kBadMessage, "id must be a string");
    }
    id = *idValue->asString();
  }
  const JsValue* type = message->find("type");
  if (type == nullptr || !type->isString()) {
    return sendError(connection, id, wire::kBadMessage, "type must be a string");
  }
  if (*type->asString() == "call" && inspector) {
    return sendError(connection, id, wire::kUnknownType,
                     "an inspector sends device messages only: a page that calls plugins connects "
                     "as the web layer");
  }
  if (*type->asString() == "call") {
    if (std::optional<std::string> over = overLimits(*decoded, text.size(), options_.limits)) {
      return sendError(connection, id, wire::kBadMessage, *over);
    }
    return onCall(connection, id, *message, text.size());
  }
  if (*type->asString() == "device") {
    if (options_.deviceLimits.refuseRepeatedKeys && !options_.limits.refuseRepeatedKeys) {
      // Read again as the documents are read: a repeated member is refused, not taken last-wins.
      auto strict = wire::decode(text, options_.deviceLimits);
      if (!strict) return sendError(connection, id, wire::kBadMessage, strict.error().message);
    }
    return onDevice(connection, id, *message, text.size());
  }
  sendError(connection, id, wire::kUnknownType,
            "unknown message type \"" + *type->asString() + "\"");
}

void BridgeRuntime::onCall(ConnectionId connection, const wire::Id& id, JsObject& message,
                           std::size_t bytes) {
  const JsValue* pluginName = message.find("plugin");
  if (pluginName == nullptr || !pluginName->isString()) {
    return sendError(connection, id, wire::kBadMessage, "plugin must be a string");
  }
  const JsValue* method = message.find("method");
  if (method == nullptr || !method->isString()) {
    return sendError(connection, id, wire::kBadMessage, "method must be a string");
  }
  JsObject options;
  if (JsValue* given = message.find("options"); given != nullptr && !given->isNull()) {
    if (!given->isObject()) {
      return sendError(connection, id, wire::kBadMessage, "options must be an object");
    }
    options = std::move(*given->asObject());  // the message is read no further
  }
  if (!options_.appRunning) {
    return sendError(connection, id, wire::kAppNotRunning, "the app is not running");
  }
  platform::Plugin* plugin = this->plugin(*pluginName->asString());
  if (plugin == nullptr) {
    return sendError(connection, id, wire::kUnknownPlugin,
                     "no plugin named \"" + *pluginName->asString() + "\"");
  }
  const std::string& methodName = *method->asString();
  if (!isBridgeMethod(methodName) && !hasMethod(*plugin, methodName)) {
    return sendError(
        connection, id, wire::kUnknownMethod,
        "the plugin \"" + plugin->webName() + "\" has no method \"" + methodName + "\"");
  }
  std::shared_ptr<Backlog::Ticket> ticket = Backlog::enter(backlog_, bytes, wakeDispatch_);
  if (!ticket) return sendError(connection, id, wire::kAppNotRunning, "the app is not running");
  auto admitted = calls_->admit(connection, id, methodName, std::move(options));
  if (!admitted) {
    if (admitted.error().code == CallRegistry::kDuplicateId) {
      sendError(connection, id, wire::kDuplicateId,
                "a call with the id \"" + *id + "\" is still pending or kept");
    }
    return;
  }
  PluginCallPtr call = std::move(*admitted);
  dispatch_->post([this, plugin, methodName, call, ticket] { deliver(*plugin, methodName, call); });
}

void BridgeRuntime::onDevice(ConnectionId connection, const wire::Id& id, const JsObject& message,
                             std::size_t bytes) {
  const JsValue* action = message.find("action");
  if (action == nullptr || !action->isString()) {
    return sendError(connection, id, wire::kBadMessage, "action must be a string");
  }
  std::optional<JsObject> args = JsObject();
  if (const JsValue* given = message.find("args"); given != nullptr && !given->isNull()) {
    args = given->isObject() ? std::optional(*given->asObject()) : std::nullopt;
  }
  // None once the bridge is stopping: the action still runs, after the main queue's tasks of now.
  std::shared_ptr<Backlog::Ticket> ticket = Backlog::enter(backlog_, bytes, wakeDispatch_);
  std::weak_ptr<CallRegistry> calls = calls_;
  DeviceActions& actions = deviceActions_;  // outlives the bridge
  {
    MutexLock lock(deviceAnswers_->mutex);
    ++deviceAnswers_->pending;
  }
  mainQueue_.async([&actions, calls, connection, id, name = *action->asString(), args, ticket,
                    answers = deviceAnswers_, late = options_.lateAnswers] {
    // A deferred or held action answers later: the ticket stays with the answer.
    const auto reply = [calls, connection, id, ticket, answers, late](const DeviceResult& result) {
      std::string message = deviceResultMessage(id, result);
      const auto live = calls.lock();
      if (!(live && live->sendIfAttached(connection, message)) && late != nullptr) {
        late->send(connection, std::move(message));
      }
      std::function<void()> whenNone;
      {
        MutexLock lock(answers->mutex);
        if (--answers->pending == 0) whenNone = std::exchange(answers->whenNone, nullptr);
      }
      if (whenNone) whenNone();
    };
    if (!args) return reply(fail("args must be an object"));
    try {
      actions.run(name, *args, reply, connection);
    } catch (const std::exception& e) {
      reply(fail("the action \"" + name + "\" failed: " + e.what()));
    }
  });
}

void BridgeRuntime::deliver(platform::Plugin& plugin, const std::string& method,
                            const PluginCallPtr& call) {
  try {
    if (method == kAddListener) {
      addListener(plugin, call);
    } else if (method == kRemoveListener) {
      removeListener(plugin, call);
    } else if (method == kRemoveAllListeners) {
      plugin.removeAllListeners(call);
    } else {
      plugin.invoke(method, call);
    }
  } catch (const std::exception& e) {
    bridgeDiagnostic("the call " + describeCall(*call) + " of \"" + plugin.webName() +
                     "\" threw: " + e.what());
    if (!call->isAnswered()) call->reject(e.what());
  }
}

void BridgeRuntime::addListener(platform::Plugin& plugin, const PluginCallPtr& call) {
  auto eventName = call->getString("eventName");
  if (!eventName) return call->reject(std::string(kEventNameMissing));
  call->setKeepAlive(true);
  calls_->addListener(plugin.webName(), *eventName, call);
}

void BridgeRuntime::removeListener(platform::Plugin& plugin, const PluginCallPtr& call) {
  auto callbackId = call->getString("callbackId");
  if (!callbackId) return call->reject(std::string(kCallbackIdMissing));
  calls_->removeListener(plugin.webName(), *callbackId);
  call->resolve();
}

void BridgeRuntime::notifyListeners(const platform::Plugin& plugin, std::string_view eventName,
                                    JsObject data, bool retainUntilConsumed) {
  calls_->notify(plugin.webName(), eventName, std::move(data), retainUntilConsumed);
}

void BridgeRuntime::releaseCall(const PluginCall& call) {
  journal_.append("bridge", "releaseCall",
                  {{"id", call.callbackId() ? JsValue(*call.callbackId()) : JsValue()}});
  calls_->release(call);
}

void BridgeRuntime::removeAllListeners(const platform::Plugin& plugin, const PluginCallPtr& call) {
  calls_->removeAllListeners(plugin.webName());
  call->resolve();
}

std::optional<JsValue> BridgeRuntime::pluginSetting(const platform::Plugin& plugin,
                                                    std::string_view key) const {
  const JsValue* settings = options_.pluginSettings.find(plugin.webName());
  if (settings == nullptr || !settings->isObject()) return std::nullopt;
  const JsValue* value = settings->asObject()->find(key);
  if (value == nullptr) return std::nullopt;
  return *value;
}

void BridgeRuntime::setNotificationHandler(std::weak_ptr<platform::NotificationHandler> handler) {
  journal_.append("bridge", "setNotificationHandler");
  MutexLock lock(handlerMutex_);
  notificationHandler_ = std::move(handler);
}

std::optional<platform::PresentationOptions> BridgeRuntime::routeWillPresent(
    const platform::Notification& notification) {
  std::shared_ptr<platform::NotificationHandler> handler;
  {
    MutexLock lock(handlerMutex_);
    handler = notificationHandler_.lock();
  }
  if (!handler) return std::nullopt;
  return handler->willPresent(notification);
}

bool BridgeRuntime::routeDidReceiveResponse(const platform::NotificationResponse& response) {
  std::shared_ptr<platform::NotificationHandler> handler;
  {
    MutexLock lock(handlerMutex_);
    handler = notificationHandler_.lock();
  }
  if (!handler) return false;
  handler->didReceiveResponse(response);
  return true;
}

std::optional<JsObject> BridgeRuntime::coerceToJs(const platform::UserInfo& userInfo, bool) const {
  // A payload here is already made of JS values (the host has no date objects to format).
  return userInfo;
}

void BridgeRuntime::log(const std::vector<std::string>& items, std::string_view separator,
                        std::string_view terminator) {
  std::string line;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line.append(separator);
    line.append(items[i]);
  }
  line.append(terminator);
  journal_.append("bridge", "log", {{"line", line}});
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace host
