// What lives as long as the phone: the journal, the device channel, the application-wide
// notification centre, standard output, the emulated services and the transport, with the device
// actions that play the app's lifecycle ("app.terminate", "app.launch", "app.reinstall"). A phone
// outlives every run of the app on it (AppRun) and carries one run at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/clock.h"
#include "host/base/line_writer.h"
#include "host/base/random_source.h"
#include "host/base/result.h"
#include "host/base/thread_check.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/program/deferred_http_api.h"
#include "host/program/phone_services.h"
#include "host/services/remote_config/remote_config_files.h"
#include "host/services/rest/service_api.h"
#include "host/store/store.h"
#include "host/system/foundation_stand_ins.h"
#include "host/system/main_run_loop.h"
#include "host/transport/link_transport.h"
#include "host/transport/transport.h"
#include "platform/environment.h"

namespace host {

class Phone {
 public:
  // Makes the transport; `standardOutput` is the writer of the process's standard output, which a
  // transport speaking on it must share so that lines stay whole.
  using TransportFactory = std::function<Result<std::unique_ptr<Transport>>(LineWriter&)>;

  struct Options {
    // The time of the phone and of everything on it (its journal, services and host.info), and
    // the random bytes of its tokens and ids. Both must be set, and outlive the phone.
    const Clock* clock = nullptr;
    RandomSource* random = nullptr;
    JournalLimits journal;
    // The journal's history on disk; none: the journal keeps only its newest entries in memory.
    // Outlives the phone.
    JournalHistory* journalHistory = nullptr;
    // Where the phone and its app keep what a phone keeps across launches; none: nothing is
    // kept. Outlives the phone.
    Store* store = nullptr;
    // The main queue, which must outlive the phone. A phone on which the app runs through UIKit's
    // application main sets `runLoop` instead: the application main loop, also its main queue.
    platform::MainQueue* mainQueue = nullptr;
    MainRunLoop* runLoop = nullptr;
    // The transport the runs speak over; none for a phone without web content.
    TransportFactory transport;
    // Feeds the journal live to the dev console over the transport ("journal.subscribe").
    bool journalFeed = false;
    // Whether the phone builds the emulated services. Without them, `adjust` puts the test's own.
    bool withServices = true;
    // The emulated remote-config service's start-up files; none by default.
    services::remote_config::RemoteConfigFiles remoteConfigFiles;
    // Pointed at the services' REST API for `projectId` once the services exist; none: no API
    // (no HTTP server, or no emulated services). Held by the transport.
    DeferredHttpApi* serviceApi = nullptr;
    std::string projectId{services::kDefaultProjectId};
    // Runs last, on the phone's environment: a test puts its own doubles in.
    std::function<void(platform::Environment&)> adjust;
  };

  // Builds the phone and registers its device actions; an error when a service's files cannot be
  // used or the transport cannot start. Main thread; installs nothing.
  static Result<std::unique_ptr<Phone>> build(Options options);
  // The services go before the transport, the journal last.
  ~Phone();
  Phone(const Phone&) = delete;
  Phone& operator=(const Phone&) = delete;

  Journal& journal() { return journal_; }
  DeviceActions& deviceActions() { return deviceActions_; }
  platform::MainQueue& mainQueue() { return mainQueue_; }
  HostNotificationCenter& notificationCenter() { return notificationCenter_; }
  // Null when the options named none. It outlives every run of the app (LinkTransport).
  Transport* transport() { return transport_.get(); }
  // Null when the options left the emulated services out.
  PhoneServices* services() { return services_.get(); }
  // The phone's shared instances: main queue, notification centre, standard output, services.
  const platform::Environment& environment() const { return environment_; }

 private:
  friend class AppRun;
  Phone(const Options& options, platform::MainQueue& mainQueue);

  // Where the app stands; the lifecycle actions move it (main thread). Terminating and launching
  // are steps: every device action that arrives during one is held, and runs after it, in
  // arrival order.
  enum class AppState { kRunning, kTerminating, kNotRunning, kLaunching };
  void addLifecycleActions();
  // Starts a step: holds the device actions, keeps `answer` (of the action that started it; may
  // be null) for the step's end and stops the main loop. Main thread.
  void beginStep(AppState step, DeviceActions::Answer answer);
  // The step is over and the app is in `state`: answers the action that started it, then runs
  // the held actions, until one starts the next step. Main thread.
  void endStep(AppState state);
  // A notification tapped while the app is not running: it launches the app, which hears the
  // response after its launch steps.
  bool tapWhileNotRunning(const platform::NotificationResponse& response);
  // The app was deleted: what the phone and the app kept for it is forgotten.
  void reinstall();
  // The app's end as the web layer hears of it: {"type":"app","state":`state`}.
  void announce(std::string_view state);

  const Clock& clock_;
  RandomSource& random_;
  Journal journal_;
  DeviceActions deviceActions_;
  platform::MainQueue& mainQueue_;
  MainRunLoop* const runLoop_;
  Store* const store_;
  LineWriter standardOutputWriter_;
  HostNotificationCenter notificationCenter_;
  HostStandardOutput standardOutput_;
  std::unique_ptr<Transport> transport_;
  LinkTransport* link_ = nullptr;            // transport_, when there is one
  std::unique_ptr<PhoneServices> services_;  // after the transport: goes before it
  platform::Environment environment_;
  // Main thread: the one that built the phone.
  ThreadCheck mainThread_;
  AppState appState_ = AppState::kRunning;
  bool reinstallAtEnd_ = false;                           // app.reinstall while running
  std::optional<std::string> launchUrl_;                  // app.launch {"url"}
  std::optional<platform::NotificationResponse> tapped_;  // launched the app cold
  DeviceActions::Answer stepAnswer_;                      // of the step under way
};

}  // namespace host
