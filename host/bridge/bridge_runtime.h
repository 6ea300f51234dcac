// The bridge on Linux: creates and loads the plugins, carries plugin calls between one web layer
// (over a transport) and the plugins, keeps listeners and retained events, runs the device channel
// (of the web layer and of the inspectors, which send device messages only) and routes the
// user-notification centre's callbacks to the notification handler.
//
// Threads: messages are decoded and checked on the transport's thread; plugin calls are delivered
// on the bridge's own dispatch thread; device actions run on the main queue. Answers, events and
// releases are safe from any thread and reach the web layer in the order they were given.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/thread_check.h"
#include "host/base/worker_thread.h"
#include "host/bridge/call_registry.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/transport/transport.h"
#include "host/wire/wire.h"
#include "platform/bridge.h"
#include "platform/foundation.h"
#include "platform/plugin.h"

namespace host {

class BridgeRuntime final : public platform::Bridge {
 public:
  // Creates one plugin; the plugin keeps the bridge pointer it is given.
  using PluginFactory = std::function<std::unique_ptr<platform::Plugin>(platform::Bridge*)>;

  // How much the bridge holds for later.
  struct Bounds {
    // Messages accepted and waiting for their turn: calls not yet delivered to their plugin,
    // device messages not yet run on the main queue. While either bound is reached, the
    // transport's thread waits before it hands over the next one, so that a peer that writes
    // faster than the bridge works is slowed down instead of queued without end. A message is
    // always let in when nothing waits.
    std::size_t waitingMessages = 256;
    std::size_t waitingBytes = 16 * 1024 * 1024;  // of their JSON text
    // Retained events held per plugin and event name while nobody listens; one more drops the
    // oldest, with a line on standard error that gives the count.
    std::size_t heldEventsPerName = 100;
  };

  struct Options {
    // The configuration file's "plugins" object: web name -> that plugin's settings object.
    platform::JsObject pluginSettings;
    std::vector<PluginFactory> plugins;
    // Runs on the main queue once the transport's input has ended and every message read before
    // has been handled (calls delivered, device actions run and answered, a deferred one too); it
    // should stop the program.
    std::function<void()> onInputEnded;
    // What a call may be.
    wire::Limits limits;
    Bounds bounds;
    // False for the phone's bridge while the app is not running: it has no plugins, runs the
    // device channel, and answers every call with an APP_NOT_RUNNING error.
    bool appRunning = true;
    // What a device message may be: large enough for the services' largest documents (a
    // template of 3,000 parameters and 1,000,000 value characters, written with escapes), and
    // without a repeated member, which those documents refuse.
    wire::Limits deviceLimits = kDeviceLimits;
    // A transport that outlives the bridge, over the same connections (the phone's link): a device
    // action answered after the bridge stopped sending (held through an app's lifecycle step) is
    // answered through it. None: such an answer is dropped.
    Transport* lateAnswers = nullptr;
  };
  static constexpr wire::Limits kDeviceLimits{.maxBytes = 16 * 1024 * 1024,
                                              .maxDepth = 64,
                                              .maxObjectMembers = 10'000,
                                              .refuseRepeatedKeys = true};

  BridgeRuntime(Journal& journal, platform::MainQueue& mainQueue, DeviceActions& deviceActions,
                Options options);
  // Shuts down when that has not happened yet.
  ~BridgeRuntime() override;
  BridgeRuntime(const BridgeRuntime&) = delete;
  BridgeRuntime& operator=(const BridgeRuntime&) = delete;

  // The bridge's view loaded: creates the plugins in order, reading each registration and calling
  // its load step once, then starts `transport` (which must outlive shutdown()). Main thread; only
  // the first call does anything. A plugin without a web name, or with one already taken, is
  // reported on standard error and left out.
  void start(Transport& transport);
  // Stops the transport, delivers the calls already accepted, then destroys the plugins. Answers
  // given afterwards are dropped. Main thread; idempotent.
  void shutdown();
  // The app is terminated: as shutdown(), but once the transport has stopped and the accepted
  // calls are delivered, `settle` runs while the plugins are still there (the device actions
  // already queued finish, the services complete what they owe), and after the plugins have gone
  // every call still live ends (a promise call with an APP_NOT_RUNNING error; kept calls and
  // listeners without a message), so that each promise call is answered exactly once. Main
  // thread.
  void terminate(const std::function<void()>& settle);

  // The loaded plugin with this web name, or null. Any thread after start().
  platform::Plugin* plugin(std::string_view webName) const;

  // The notification router, for the user-notification centre: hands will-present and
  // did-receive-response to the handler on the calling thread. Nothing (false) when no handler is
  // set or it has gone.
  std::optional<platform::PresentationOptions> routeWillPresent(
      const platform::Notification& notification) EXCLUDES(handlerMutex_);
  bool routeDidReceiveResponse(const platform::NotificationResponse& response)
      EXCLUDES(handlerMutex_);

  // Blocks until every call accepted before has been delivered to its plugin. Not from the
  // dispatch thread. Returns how many dispatch tasks have run so far (WorkerThread::drain).
  std::uint64_t waitForDispatch();

  // platform::Bridge
  void notifyListeners(const platform::Plugin& plugin, std::string_view eventName,
                       platform::JsObject data, bool retainUntilConsumed) override;
  void releaseCall(const platform::PluginCall& call) override;
  void removeAllListeners(const platform::Plugin& plugin,
                          const platform::PluginCallPtr& call) override;
  std::optional<platform::JsValue> pluginSetting(const platform::Plugin& plugin,
                                                 std::string_view key) const override;
  void setNotificationHandler(std::weak_ptr<platform::NotificationHandler> handler) override
      EXCLUDES(handlerMutex_);
  std::optional<platform::JsObject> coerceToJs(const platform::UserInfo& userInfo,
                                               bool formatDatesAsStrings) const override;
  void log(const std::vector<std::string>& items, std::string_view separator,
           std::string_view terminator) override;

  // The messages waiting for their turn (Bounds::waitingMessages, waitingBytes).
  class Backlog;

 private:
  bool isInspector(ConnectionId connection) const EXCLUDES(inspectorMutex_);
  void onMessage(ConnectionId connection, std::string text);
  void onCall(ConnectionId connection, const wire::Id& id, platform::JsObject& message,
              std::size_t bytes);
  void onDevice(ConnectionId connection, const wire::Id& id, const platform::JsObject& message,
                std::size_t bytes);
  void deliver(platform::Plugin& plugin, const std::string& method,
               const platform::PluginCallPtr& call);
  void addListener(platform::Plugin& plugin, const platform::PluginCallPtr& call);
  void removeListener(platform::Plugin& plugin, const platform::PluginCallPtr& call);
  void endListenersOfDetachedWebLayer();
  void sendError(ConnectionId connection, const wire::Id& id, std::string_view code,
                 std::string_view message);

  ThreadCheck mainThread_;  // the thread that made the bridge: start() and shutdown() run there
  Journal& journal_;
  platform::MainQueue& mainQueue_;
  DeviceActions& deviceActions_;
  Options options_;
  std::shared_ptr<CallRegistry> calls_;
  std::shared_ptr<Backlog> backlog_;
  // The device actions not answered yet, and what runs once none is left; shared with their
  // answers, which may come from other threads after the bridge is gone.
  struct DeviceAnswers {
    Mutex mutex;  // a leaf lock: `whenNone` runs after it is let go
    std::size_t pending GUARDED_BY(mutex) = 0;
    std::function<void()> whenNone GUARDED_BY(mutex);
  };
  const std::shared_ptr<DeviceAnswers> deviceAnswers_ = std::make_shared<DeviceAnswers>();
  std::unique_ptr<WorkerThread> dispatch_;
  // Wakes the dispatch thread for the calls posted while the transport's thread held its wakes.
  // Runs on the transport's thread, which stops before dispatch_ goes.
  const std::function<void()> wakeDispatch_ = [this] { dispatch_->wakeHeld(); };
  // Written by start() before the transport starts, read-only until shutdown() stopped it.
  std::vector<std::unique_ptr<platform::Plugin>> plugins_;
  Transport* transport_ = nullptr;
  bool started_ = false;

  // The inspectors connected. A leaf lock.
  mutable Mutex inspectorMutex_;
  std::set<ConnectionId> inspectors_ GUARDED_BY(inspectorMutex_);

  // A leaf lock: the handler is called after it is let go.
  mutable Mutex handlerMutex_;
  std::weak_ptr<platform::NotificationHandler> notificationHandler_ GUARDED_BY(handlerMutex_);
};

}  // namespace host
