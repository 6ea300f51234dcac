// The bridge's registry of the calls of one web layer at a time. Every call accepted from a web
// layer is live here until it ends: a promise call until its answer, a kept call until it is
// released (by its plugin, by removeListener / removeAllListeners, or because its web layer went
// away). A call is owned by whoever holds it (a plugin, a listener); when the last holder lets go
// of a call that is still live, the registry ends it itself: a promise call is rejected (it would
// otherwise never be answered), a kept call released. It also keeps the listeners and the retained
// events that wait for one.
//
// Threads: every member is safe from any thread. Messages reach the transport in the order the
// registry made them (answers, events, releases of one call keep their order), and never while
// its lock is held: a message made under the lock waits in an outbox, and the thread that finds
// nobody sending sends what is there, outside the lock, until it is empty.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "host/transport/transport.h"
#include "host/wire/wire.h"
#include "platform/plugin_call.h"

namespace host {

// "bridge: <line>" on standard error.
void bridgeDiagnostic(std::string_view line);
// A call as diagnostics name it: "\"logEvent\" (id \"c1\")", or "(no id)".
std::string describeCall(const platform::PluginCall& call);

class CallRegistry final : public std::enable_shared_from_this<CallRegistry> {
 public:
  // Why admit() took no call: the code of its error.
  enum Refusal : int {
    kDuplicateId = 1,  // a live call of the same connection has that id
    kNotCurrent,       // the connection is no longer the current one
  };

  // Always held by a shared pointer: the calls it makes hold it weakly, so that a call answered
  // after the registry has gone is simply dropped.
  static std::shared_ptr<CallRegistry> create(std::size_t heldEventsPerName);
  CallRegistry(const CallRegistry&) = delete;
  CallRegistry& operator=(const CallRegistry&) = delete;

  // Starts sending to `transport`; null stops sending: what was made before is sent first, what is
  // made afterwards is dropped, and it returns once no send to the former transport is running.
  void setTransport(Transport* transport) EXCLUDES(mutex_);

  // A web layer connected; true when it detached another (whose kept calls and listeners then
  // ended without a message, and whose pending promise calls stay live, detached, so that their
  // plugins may still answer them into the void).
  bool open(ConnectionId connection) EXCLUDES(mutex_);
  // The app ends: every live call of the current web layer ends now, a promise call with a
  // `code` error carrying `message`; kept calls and listeners end without a message, as when a
  // web layer goes (the web layer registers them again with the next run). What the plugins
  // answer later is dropped.
  void endAll(std::string_view code, std::string_view message) EXCLUDES(mutex_);
  // The current web layer went away; true when `connection` was the current one.
  bool close(ConnectionId connection) EXCLUDES(mutex_);
  // Takes no lock: the answer may be stale by the time it is used, as with a lock.
  bool isCurrent(ConnectionId connection) const;

  // While the calling thread holds the sends, what it makes waits in the outbox, unless another
  // thread sends it first; sendHeld() sends it. The bridge's dispatch thread holds them over each
  // run of calls it delivers, so that their answers leave in one write.
  void holdSends() EXCLUDES(mutex_);
  void sendHeld() EXCLUDES(mutex_);

  // Sends `message` to `connection` in turn with the calls' own messages.
  void send(ConnectionId connection, std::string message) EXCLUDES(mutex_);
  // As send() while the registry has a transport; false, leaving `message` as it was, when it has
  // none (before setTransport, or after setTransport(nullptr)).
  bool sendIfAttached(ConnectionId connection, std::string& message) EXCLUDES(mutex_);

  // A new live call of `connection`, whose answers go back to it as messages with `id`; an error
  // whose code is a Refusal otherwise.
  Result<platform::PluginCallPtr> admit(ConnectionId connection, const wire::Id& id,
                                        std::string method, platform::JsObject options)
      EXCLUDES(mutex_);

  // The plugin released `call`; does nothing unless it is a live kept call.
  void release(const platform::PluginCall& call) EXCLUDES(mutex_);

  // Registers `call` as a listener for `event` of `plugin` and sends it the events held for that
  // name, in order; they are then no longer held. False when the call's web layer has gone.
  bool addListener(const std::string& plugin, const std::string& event,
                   const platform::PluginCallPtr& call) EXCLUDES(mutex_);
  // Ends the listener of `plugin` whose addListener call had `callbackId`; nothing when none.
  void removeListener(const std::string& plugin, const std::string& callbackId) EXCLUDES(mutex_);
  void removeAllListeners(const std::string& plugin) EXCLUDES(mutex_);

  // Sends an event to every listener of `event` of `plugin`; with none, a `retain` event is held
  // for the next listener (at most heldEventsPerName per name: one more drops the oldest).
  void notify(const std::string& plugin, std::string_view event, platform::JsObject data,
              bool retain) EXCLUDES(mutex_);

 private:
  // A call the registry made. It knows whether it is live, so that letting go of one that has
  // ended (most calls: answered) takes no lock.
  class RegisteredCall final : public platform::PluginCall {
   public:
    RegisteredCall(std::weak_ptr<CallRegistry> registry, std::string method,
                   platform::JsObject options, const wire::Id& id, Sink sink);
    // The last holder let go: a live call ends here (see ended()).
    ~RegisteredCall();

    // In live_; changed only under the registry's lock.
    mutable std::atomic<bool> live{false};

   private:
    const std::weak_ptr<CallRegistry> registry_;
  };

  struct Live {
    ConnectionId connection;
    wire::Id id;
    bool detached;  // its web layer has gone; its answer is dropped
  };
  struct Listener {
    std::string plugin;
    std::string event;
    platform::PluginCallPtr call;  // the registry holds listener calls; plugins never see them
  };
  // Keyed by calls that admit() made (RegisteredCall), looked up by any call.
  using LiveMap = std::unordered_map<const platform::PluginCall*, Live>;
  struct Retained {
    std::deque<platform::JsObject> events;  // oldest first
    std::uint64_t dropped = 0;              // over the bound, this run
  };
  struct Outgoing {
    ConnectionId connection;
    std::string message;
  };
  // Calls that end while the lock is held are let go of after it: releasing a call re-enters the
  // registry through its deleter.
  using Dropped = std::vector<platform::PluginCallPtr>;

  explicit CallRegistry(std::size_t heldEventsPerName) : heldEventsPerName_(heldEventsPerName) {}

  void answer(const platform::PluginCall& call, platform::CallAnswer answer) EXCLUDES(mutex_);
  // The last holder let go of `call`.
  void ended(const platform::PluginCall& call) EXCLUDES(mutex_);

  // Sends what waits in the outbox unless another thread is sending it. Called after every change
  // that may have made a message. flushLocked() steps out of the lock to send.
  void flush() EXCLUDES(mutex_);
  void flushLocked() REQUIRES(mutex_);
  void queueLocked(ConnectionId connection, std::string message) REQUIRES(mutex_);
  // Erases a live call (the only way one leaves live_).
  LiveMap::iterator eraseLocked(LiveMap::iterator it) REQUIRES(mutex_);
  void releaseLocked(const platform::PluginCall* call, Dropped& dropped) REQUIRES(mutex_);
  void detachLocked(Dropped& dropped) REQUIRES(mutex_);

  const std::size_t heldEventsPerName_;
  // The registry's only lock. Nothing is called while it is held: no transport send, no plugin or
  // call code (calls are let go of after it), no other lock taken.
  mutable Mutex mutex_;
  Transport* transport_ GUARDED_BY(mutex_) = nullptr;
  std::vector<Outgoing> outbox_ GUARDED_BY(mutex_);
  bool sending_ GUARDED_BY(mutex_) = false;    // a thread is sending the outbox, outside the lock
  std::thread::id holder_ GUARDED_BY(mutex_);  // the thread that holds the sends, if any
  bool stopping_ GUARDED_BY(mutex_) = false;   // setTransport(nullptr) waits for sent_
  CondVar sent_;                               // sending_ went false
  std::optional<ConnectionId> current_ GUARDED_BY(mutex_);
  std::atomic<ConnectionId> currentId_{0};  // current_, or 0 without one: for isCurrent()
  LiveMap live_ GUARDED_BY(mutex_);
  // The current web layer's live ids.
  std::map<std::string, const platform::PluginCall*, std::less<>> ids_ GUARDED_BY(mutex_);
  std::vector<Listener> listeners_ GUARDED_BY(mutex_);
  std::map<std::pair<std::string, std::string>, Retained> retained_ GUARDED_BY(mutex_);
};

}  // namespace host
