/*
 * Tracks the plugin calls admitted for the current web-layer connection and sends their answers,
 * events and releases through a Transport. admit() registers a call under the mutex. The call's
 * sink later reaches answer(), and its destructor reaches ended(), both only through a weak
 * reference to the registry. Every outgoing message is queued in outbox_ under the mutex and sent
 * by flushLocked() with the mutex unlocked, by one thread at a time. open() and close() detach the
 * previous connection's calls. Listener calls removed under the lock are moved into a Dropped list
 * that is destroyed only after the lock is released, because a call's destructor can re-enter
 * ended(), which takes the mutex.
 */
#include "host/bridge/call_registry.h"

#include <algorithm>
#include <cstdio>

namespace host {

using platform::CallAnswer;
using platform::JsObject;
using platform::PluginCall;
using platform::PluginCallPtr;

namespace {

// Rejection text sent to an attached promise call whose last reference goes while it is still
// live, that is, before any answer was given.
constexpr std::string_view kDroppedUnanswered = "The call ended without an answer.";

// An empty string comes back only for a kind outside the three handled cases.
std::string answerMessage(const wire::Id& id, const CallAnswer& answer) {
  switch (answer.kind) {
    case CallAnswer::Kind::kResolve:
      return wire::resolveMessage(id, answer.data);
    case CallAnswer::Kind::kReject:
      return wire::rejectMessage(id, answer.message);
    case CallAnswer::Kind::kUnimplemented:
      return wire::unimplementedMessage(id, answer.message);
  }
  return {};
}

}  // namespace

// The whole line, with prefix and newline, is built first and written with a single fwrite to
// stderr.
void bridgeDiagnostic(std::string_view line) {
  std::string text = "bridge: ";
  text.append(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// For method "echo" with callback id "7" this gives "echo" (id "7"); with no callback id it gives
// "echo" (no id).
std::string describeCall(const PluginCall& call) {
  return "\"" + call.methodName() + "\"" +
         (call.callbackId() ? " (id \"" + *call.callbackId() + "\")" : std::string(" (no id)"));
}

// Holds the registry only weakly, so a call that outlives the registry does not keep it alive.
CallRegistry::RegisteredCall::RegisteredCall(std::weak_ptr<CallRegistry> registry,
                                             std::string method, JsObject options,
                                             const wire::Id& id, Sink sink)
    : PluginCall(std::move(method), std::move(options), id, std::move(sink)),
      registry_(std::move(registry)) {}

CallRegistry::RegisteredCall::~RegisteredCall() {
  if (!live.load()) return;  // ended already (answered, released, detached) or never admitted
  // If the registry is already gone, lock() fails and nothing is sent for this call.
  if (auto registry = registry_.lock()) registry->ended(*this);
}

// The registry must be owned by a shared_ptr, because admit() relies on weak_from_this().
std::shared_ptr<CallRegistry> CallRegistry::create(std::size_t heldEventsPerName) {
  return std::shared_ptr<CallRegistry>(new CallRegistry(heldEventsPerName));
}

// A non-null transport is simply installed; nullptr drains the outbox through the old transport
// first, then detaches it.
void CallRegistry::setTransport(Transport* transport) {
  MutexLock lock(mutex_);
  if (transport != nullptr) {
    transport_ = transport;
    return;
  }
  // What was made before goes out before the transport goes: an answer made just before the stop
  // is not lost to it.
  stopping_ = true;
  // Waits on sent_ while another thread is sending; flushLocked() signals it because stopping_ is
  // set.
  for (;;) {
    if (sending_) {
      sent_.wait(lock);
      continue;
    }
    // Stops when this thread holds sends: flushLocked() would return at once, and the loop would
    // never end.
    if (outbox_.empty() || transport_ == nullptr || holder_ == std::this_thread::get_id()) break;
    flushLocked();
  }
  // With transport_ null, queueLocked() discards every new message, so the leftover outbox is
  // cleared too.
  transport_ = nullptr;
  outbox_.clear();
  stopping_ = false;
}

// Returns true when a previous connection was current and has been detached. `dropped` outlives
// the lock scope, so the released listener calls are destroyed unlocked.
bool CallRegistry::open(ConnectionId connection) {
  Dropped dropped;
  bool detached = false;
  {
    MutexLock lock(mutex_);
    detached = current_.has_value();
    if (detached) detachLocked(dropped);
    current_ = connection;
    // currentId_ mirrors current_ so that isCurrent() can read it without the mutex; 0 stands for
    // no connection.
    currentId_ = connection;
  }
  return detached;
}

bool CallRegistry::close(ConnectionId connection) {
  Dropped dropped;
  {
    MutexLock lock(mutex_);
    // A stale connection's close is ignored, so it cannot detach a newer connection.
    if (current_ != connection) return false;
    detachLocked(dropped);
    current_.reset();
    currentId_ = 0;
  }
  return true;
}

bool CallRegistry::isCurrent(ConnectionId connection) const {
  return connection != 0 && currentId_.load() == connection;
}

// While this thread holds sends, flushLocked() on this thread only queues. A flush from any other
// thread still sends the whole outbox, including what this thread queued.
void CallRegistry::holdSends() {
  MutexLock lock(mutex_);
  holder_ = std::this_thread::get_id();
}

void CallRegistry::sendHeld() {
  MutexLock lock(mutex_);
  holder_ = {};
  flushLocked();
}

void CallRegistry::send(ConnectionId connection, std::string message) {
  MutexLock lock(mutex_);
  queueLocked(connection, std::move(message));
  flushLocked();
}

// The message is moved from only when true is returned; on false the caller's string is untouched.
bool CallRegistry::sendIfAttached(ConnectionId connection, std::string& message) {
  MutexLock lock(mutex_);
  if (transport_ == nullptr) return false;
  queueLocked(connection, std::move(message));
  flushLocked();
  return true;
}

Result<PluginCallPtr> CallRegistry::admit(ConnectionId connection, const wire::Id& id,
                                          std::string method, JsObject options) {
  // The sink captures only a weak pointer, so answers given after the registry is gone are
  // ignored.
  std::weak_ptr<CallRegistry> weak = weak_from_this();
  PluginCall::Sink sink{
      [weak](const PluginCall& call, CallAnswer answer) {
        if (auto registry = weak.lock()) registry->answer(call, std::move(answer));
      },
      [](const PluginCall& call, const CallAnswer&) {
        bridgeDiagnostic("dropped a second answer to the promise call " + describeCall(call));
      }};
  // Made before the lock; one that is refused was never live, and goes without a trace.
  auto call = std::make_shared<RegisteredCall>(weak, std::move(method), std::move(options), id,
                                               std::move(sink));
  MutexLock lock(mutex_);
  // A refused call never had `live` set, so its destructor ends nothing.
  if (current_ != connection) {
    return fail("the connection is no longer the current one").withCode(kNotCurrent);
  }
  // Only attached calls keep their ids in ids_, so an id of a detached call may be reused.
  if (id && ids_.contains(*id)) {
    return fail("a live call of this connection has that id").withCode(kDuplicateId);
  }
  // `live` is set under the same lock that records the call, so its destructor and ended() see a
  // consistent state.
  live_.emplace(call.get(), Live{connection, id, false});
  call->live = true;
  if (id) ids_.emplace(*id, call.get());
  return PluginCallPtr(std::move(call));
}

void CallRegistry::answer(const PluginCall& call, CallAnswer answer) {
  // Made before the lock (a call's id is its callback id): most answers are sent.
  std::string message = answerMessage(call.callbackId(), answer);
  MutexLock lock(mutex_);
  auto it = live_.find(&call);
  // Ended, released or detached-then-erased calls land here; their answer is discarded.
  if (it == live_.end()) return;  // released, or its web layer went away: dropped
  // A detached promise call is still erased below, but nothing is sent because its connection is
  // gone.
  if (!it->second.detached) queueLocked(it->second.connection, std::move(message));
  // A keep-alive call stays live, so it can answer again.
  if (!call.isKeepAlive()) eraseLocked(it);
  flushLocked();
}

void CallRegistry::release(const PluginCall& call) {
  Dropped dropped;
  {
    MutexLock lock(mutex_);
    auto it = live_.find(&call);
    // Only a live keep-alive call can be released; a promise call must be answered instead.
    if (it == live_.end() || !call.isKeepAlive()) return;
    releaseLocked(&call, dropped);
  }
  flush();
}

bool CallRegistry::addListener(const std::string& plugin, const std::string& event,
                               const PluginCallPtr& call) {
  {
    MutexLock lock(mutex_);
    auto it = live_.find(call.get());
    if (it == live_.end() || it->second.detached) return false;
    listeners_.push_back({plugin, event, call});
    // Held events of this name are replayed in their order, to this listener only, and then
    // discarded; the dropped count stays.
    auto held = retained_.find({plugin, event});
    if (held != retained_.end()) {
      for (const auto& data : held->second.events) {
        queueLocked(it->second.connection, wire::eventMessage(it->second.id, plugin, event, data));
      }
      held->second.events.clear();
    }
  }
  flush();
  return true;
}

// Only the first listener of this plugin with that callback id is released.
void CallRegistry::removeListener(const std::string& plugin, const std::string& callbackId) {
  Dropped dropped;
  {
    MutexLock lock(mutex_);
    for (const auto& listener : listeners_) {
      if (listener.plugin == plugin && listener.call->callbackId() == callbackId) {
        releaseLocked(listener.call.get(), dropped);
        break;
      }
    }
  }
  flush();
}

void CallRegistry::removeAllListeners(const std::string& plugin) {
  Dropped dropped;
  {
    MutexLock lock(mutex_);
    // releaseLocked() erases from listeners_, which invalidates the iterator, so the search
    // restarts each time until no entry of the plugin remains.
    for (;;) {
      auto listener = std::find_if(listeners_.begin(), listeners_.end(),
                                   [&plugin](const Listener& l) { return l.plugin == plugin; });
      if (listener == listeners_.end()) break;
      releaseLocked(listener->call.get(), dropped);
    }
  }
  flush();
}

void CallRegistry::notify(const std::string& plugin, std::string_view event, JsObject data,
                          bool retain) {
  std::uint64_t dropped = 0;  // when a held event goes now: how many of this name went so far
  {
    MutexLock lock(mutex_);
    bool delivered = false;
    // Every matching live listener gets its own copy, addressed with its own call id.
    for (const auto& listener : listeners_) {
      if (listener.plugin != plugin || listener.event != event) continue;
      auto live = live_.find(listener.call.get());
      if (live == live_.end()) continue;
      queueLocked(live->second.connection,
                  wire::eventMessage(live->second.id, plugin, event, data));
      delivered = true;
    }
    // An event is held only when no listener took it and the caller asked to retain it.
    if (!delivered && retain) {
      Retained& held = retained_[{plugin, std::string(event)}];
      held.events.push_back(std::move(data));
      // With a cap of 2, a third unheard event drops the oldest and sets dropped to 1; the
      // diagnostic is written after the lock is released.
      if (held.events.size() > heldEventsPerName_) {
        held.events.pop_front();
        dropped = ++held.dropped;
      }
    }
  }
  flush();
  if (dropped > 0) {
    bridgeDiagnostic("dropped the oldest held \"" + std::string(event) + "\" event of \"" + plugin +
                     "\": no listener took them, and at most " +
                     std::to_string(heldEventsPerName_) + " are held per event name (" +
                     std::to_string(dropped) + " dropped so far)");
  }
}

// Runs from a RegisteredCall destructor. A keep-alive call ends with a released message; a promise
// call still live here was never answered, so it is rejected and logged.
void CallRegistry::ended(const PluginCall& call) {
  bool unanswered = false;
  {
    MutexLock lock(mutex_);
    auto it = live_.find(&call);
    if (it == live_.end()) return;
    if (call.isKeepAlive()) {
      if (!it->second.detached)
        queueLocked(it->second.connection, wire::releasedMessage(it->second.id));
    } else {
      unanswered = true;
      if (!it->second.detached) {
        queueLocked(it->second.connection, wire::rejectMessage(it->second.id, kDroppedUnanswered));
      }
    }
    eraseLocked(it);
  }
  if (unanswered) {
    bridgeDiagnostic("the promise call " + describeCall(call) + " was let go of without an answer");
  }
  flush();
}

void CallRegistry::flush() {
  MutexLock lock(mutex_);
  flushLocked();
}

void CallRegistry::flushLocked() {
  // The thread that is sending takes what was queued here too, in order; the thread that holds
  // the sends sends them when it lets go.
  if (sending_ || holder_ == std::this_thread::get_id()) return;
  sending_ = true;
  while (!outbox_.empty() && transport_ != nullptr) {
    std::vector<Outgoing> batch;
    batch.swap(outbox_);
    Transport* transport = transport_;  // setTransport(nullptr) waits for this send to end
    // Sending with the mutex unlocked lets other threads queue, and lets destructors re-enter,
    // during transport calls.
    MutexUnlock unlocked(mutex_);
    // Messages to one connection in a row go together.
    for (auto first = batch.begin(); first != batch.end();) {
      auto last = std::find_if(first, batch.end(), [first](const Outgoing& outgoing) {
        return outgoing.connection != first->connection;
      });
      if (last - first == 1) {
        transport->send(first->connection, std::move(first->message));
      } else {
        std::vector<std::string> messages;
        messages.reserve(static_cast<std::size_t>(last - first));
        for (auto it = first; it != last; ++it) messages.push_back(std::move(it->message));
        transport->sendAll(first->connection, std::move(messages));
      }
      first = last;
    }
  }
  sending_ = false;
  // Only setTransport(nullptr) waits on sent_, and it sets stopping_ first.
  if (stopping_) sent_.notifyAll();
}

void CallRegistry::queueLocked(ConnectionId connection, std::string message) {
  // Without a transport the message is discarded, not kept for later.
  if (transport_ != nullptr) outbox_.push_back({connection, std::move(message)});
}

CallRegistry::LiveMap::iterator CallRegistry::eraseLocked(LiveMap::iterator it) {
  // A detached call's id was already removed from ids_ and may belong to a newer call by now, so
  // only attached ids are erased here.
  if (it->second.id && !it->second.detached) ids_.erase(*it->second.id);
  // The cast holds because admit() is the only place that inserts into live_, and it inserts
  // RegisteredCall objects.
  static_cast<const RegisteredCall*>(it->first)->live = false;
  return live_.erase(it);
}

// Ends a live kept call: `released` to its web layer, and its listener entry (if any) moves to
// `dropped`, to be let go of outside the lock.
void CallRegistry::releaseLocked(const PluginCall* call, Dropped& dropped) {
  if (auto it = live_.find(call); it != live_.end()) {
    if (!it->second.detached)
      queueLocked(it->second.connection, wire::releasedMessage(it->second.id));
    eraseLocked(it);
  }
  // The listener's shared pointer is moved into `dropped` before the entry is erased, so the call
  // is destroyed outside the lock.
  for (auto listener = listeners_.begin(); listener != listeners_.end(); ++listener) {
    if (listener->call.get() == call) {
      dropped.push_back(std::move(listener->call));
      listeners_.erase(listener);
      break;
    }
  }
}

// The current web layer has gone: its kept calls and listeners end without a message (there is
// nobody to send it to); its pending promise calls stay live, detached, so that their plugins
// may still answer them, and their ids are free for the next web layer.
void CallRegistry::endAll(std::string_view code, std::string_view message) {
  Dropped dropped;
  {
    MutexLock lock(mutex_);
    for (auto& listener : listeners_) dropped.push_back(std::move(listener.call));
    listeners_.clear();
    // Every entry of live_ is erased here, detached ones included; only attached promise calls
    // receive an error with the given code and message.
    for (auto it = live_.begin(); it != live_.end();) {
      if (!it->second.detached && !it->first->isKeepAlive()) {
        queueLocked(it->second.connection, wire::errorMessage(it->second.id, code, message));
      }
      it = eraseLocked(it);
    }
    flushLocked();
  }
}

// Keep-alive calls are erased without a message. Promise calls stay in live_, marked detached, so
// a later answer finds them and is discarded. Entries already detached are left as they are.
void CallRegistry::detachLocked(Dropped& dropped) {
  for (auto& listener : listeners_) dropped.push_back(std::move(listener.call));
  listeners_.clear();
  for (auto it = live_.begin(); it != live_.end();) {
    if (it->second.detached) {
      ++it;
      continue;
    }
    if (it->first->isKeepAlive()) {
      it = eraseLocked(it);
      continue;
    }
    // Freeing the id lets the next connection admit a call with the same id.
    if (it->second.id) ids_.erase(*it->second.id);
    it->second.detached = true;
    ++it;
  }
}

}  // namespace host
