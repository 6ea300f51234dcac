// The remote-config service on Linux: in-app defaults, a server that serves a template in the
// service's REST template format, fetch with an expiration duration, activation, settings,
// config values with their source, and real-time updates to listeners. Every operation is
// journaled under "remoteConfig"; completions and listener calls run on the service's own worker
// thread. A person or a test steers it through the "remoteConfig.*" device actions.
//
// What costs in proportion to a template runs off the main thread, so that the device channel,
// the REST API and the main queue are never held behind it: a fetch evaluates on the worker
// thread; reading and checking a published template and evaluating it for remoteConfig.state run
// on the server's own thread (postServerWork), one after the other.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/clock.h"
#include "host/base/thread_annotations.h"
#include "host/base/worker_thread.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/services/remote_config/device_facts_keeper.h"
#include "host/services/remote_config/remote_config_template.h"
#include "host/services/remote_config/template_server.h"
#include "host/store/kept_check.h"
#include "host/store/kept_scope.h"
#include "host/store/store.h"
#include "platform/crypto.h"
#include "platform/remote_config_service.h"

namespace host::services::remote_config {

class RemoteConfigService final : public platform::RemoteConfigService {
 public:
  // The operations that failNext can make fail.
  enum class Operation { kActivate, kFetch, kFetchAndActivate };
  // How a failing operation ends: with `error`, or (fetch-and-activate only) with the error
  // status and no error object when `error` is absent.
  struct Failure {
    std::optional<platform::ServiceError> error;
  };

  // `journal` and `clock` must outlive the service. `clock` tells fetch how old fetched data is,
  // and the time at which the server side evaluates conditions.
  RemoteConfigService(Journal& journal, const Clock& clock);
  // Runs the completions still pending, then stops the worker thread.
  ~RemoteConfigService() override;

  void activate(ActivateCompletion completion) override;
  void fetchAndActivate(FetchAndActivateCompletion completion) override;
  void fetch(double expirationDuration, FetchCompletion completion) override;
  platform::RemoteConfigValue configValue(std::string_view key) override EXCLUDES(mutex_);
  void setSettings(const platform::RemoteConfigSettings& settings) override EXCLUDES(mutex_);
  std::unique_ptr<platform::RemoteConfigListenerRegistration> addUpdateListener(
      UpdateListener listener) override;

  // The server side a fetch asks: the template served, evaluated for the device's facts.
  struct ServerSide {
    TemplateServer& templates;
    const DeviceFactsKeeper& facts;
    platform::Sha256& sha256;
  };
  // From now on a fetch resolves the template `server` serves for the device (each condition
  // evaluated with its facts at the time of the fetch) instead of taking the values of
  // setServerTemplate, and journals what it served and why ("fetchResolved"); each publish the
  // server announces is fetched at once and told to the listeners (serverPublished), and the
  // device actions "remoteConfig.setServerTemplate" and "remoteConfig.publish" publish there.
  // The references must outlive the service. Before the first fetch.
  void serveFrom(ServerSide server);
  // Publishes `tmpl` on the server (forced, from `origin`) without telling the app, as a test or
  // the start-up file sets up what a later fetch gets. A 400 naming the place for a template
  // that breaks a rule. Main thread.
  // With `again` off, a template like the one served (its version aside) is not published: the
  // answer is the template served.
  services::RestResult<ServedTemplate> serveTemplate(const platform::JsValue& tmpl,
                                                     UpdateOrigin origin, bool again = true);
  // The server published a template: it is fetched at once and every listener is told the keys
  // that differ from the active configuration, as publish() does. Any thread.
  std::vector<std::string> serverPublished() EXCLUDES(mutex_);

  // Keeps what the device keeps across launches in `store` from now on (the in-app defaults, the
  // settings, the fetched and active configurations with their template versions, the last
  // fetch's status and time), after taking up what it kept before; a fetch then honours the
  // minimum interval from the time of the last one, whatever launch made it. Call before the
  // service is used, and again after the store forgot the device. `store` outlives the service.
  void keepIn(Store& store) EXCLUDES(mutex_);
  // What the values it keeps must be: checked when the state file is opened.
  static KeptScopeRule keptRule();

  // Steering; any thread. Listener calls are posted to the worker thread.
  void setDefaults(RemoteConfigValues defaults) EXCLUDES(mutex_);
  // What the server serves from now on; nothing is pushed.
  void setServerTemplate(RemoteConfigValues served) EXCLUDES(mutex_);
  // Serves `served`, fetches it at once and tells every listener the keys that differ between
  // the active configuration and it (added, removed or changed). Returns those keys, sorted.
  std::vector<std::string> publish(RemoteConfigValues served) EXCLUDES(mutex_);
  // Tells every listener of an update naming `updatedKeys` (each once, in the given order).
  void pushUpdate(std::vector<std::string> updatedKeys);
  // Tells every listener of `error`.
  void listenerError(platform::ServiceError error);
  // The next `operation` (one per call of failNext, in order) fails as `failure` says.
  void failNext(Operation operation, Failure failure) EXCLUDES(mutex_);
  // {"defaults", "serverTemplate" (what the server serves this device now), "fetched" (null
  // before the first fetch), "active", "fetchedVersion" and "activeVersion" (the template
  // versions they came from, or null), "lastFetchStatus" ("noFetchYet", "success", "failure"),
  // "lastFetchTime" (RFC 3339, or null), "settings": {"fetchTimeout", "minimumFetchInterval"},
  // "listeners"}.
  platform::JsObject state() const EXCLUDES(mutex_);

  // Registers the "remoteConfig.*" device actions on `actions`; the service must outlive them.
  // setServerTemplate, publish and state answer from the server's thread.
  void addDeviceActions(DeviceActions& actions);

  // Runs `work` on the server's own thread, after the work posted before it: where the server
  // side's costly work runs (the REST API posts its publishes there). Any thread.
  void postServerWork(std::function<void()> work) { serverThread_.post(std::move(work)); }
  // Calls `hook` at the start of each evaluation of the server's template, on the thread that
  // evaluates (a test holds an evaluation with it); none: nothing. Any thread.
  void setEvaluationHook(std::function<void()> hook);

  // Blocks until every completion, listener call and server work posted so far has run. Not from
  // the worker nor the server's thread.
  std::uint64_t drain() { return serverThread_.drain() + worker_.drain(); }

 private:
  struct Listener;
  struct Listeners;
  class Registration;

  // Takes the next failure planned for `operation`, if any. Caller holds mutex_.
  std::optional<Failure> takeFailureLocked(Operation operation) REQUIRES(mutex_);
  // What the server serves now: the values of its template resolved for the device, with the
  // resolution's journal form; none without a server side (the values of setServerTemplate are
  // served then). Not under mutex_.
  struct Served {
    RemoteConfigValues values;
    platform::JsObject resolution;
    std::string version;  // the template's version number
  };
  // Kept changes gathered under mutex_, kept at once.
  using KeptChanges = std::vector<std::pair<std::string, std::optional<platform::JsValue>>>;
  std::optional<Served> resolveServed() const;
  // Fetches from the server (`served`, else the values of setServerTemplate) unless data
  // fetched less than `expiration` seconds ago can be reused; returns whether it fetched.
  bool fetchLocked(double expiration, const std::optional<Served>& served, KeptChanges& kept)
      REQUIRES(mutex_);
  void journalServed(const std::optional<Served>& served);
  // Makes the fetched configuration active; returns whether the active values changed. Caller
  // holds mutex_.
  bool activateLocked(KeptChanges& kept) REQUIRES(mutex_);
  // Queues `kept` for the store's writer; the write to wait for once mutex_ is let go.
  [[nodiscard]] KeptWrite keepLocked(const KeptChanges& kept) REQUIRES(mutex_);
  // A fetch failed: the last fetch's status says so.
  void fetchFailedLocked(KeptChanges& kept) REQUIRES(mutex_);
  // Calls every live listener on the worker thread.
  void notify(std::optional<platform::RemoteConfigUpdate> update,
              std::optional<platform::ServiceError> error);

  Journal& journal_;
  const Clock& clock_;
  // Completions, listeners and the journal are reached after it is let go. Kept changes are queued
  // with the store's writer under it, so that what is kept follows their order; each is waited
  // for once it has been let go, before the operation is answered.
  mutable Mutex mutex_ ACQUIRED_BEFORE(kept_.writerLock());
  RemoteConfigValues defaults_ GUARDED_BY(mutex_);
  RemoteConfigValues server_ GUARDED_BY(mutex_);
  std::optional<RemoteConfigValues> fetched_ GUARDED_BY(mutex_);
  std::optional<std::string> fetchedVersion_ GUARDED_BY(mutex_);
  // The last successful fetch: by the service's clock (for the fetch interval) and the wall's.
  std::optional<std::chrono::steady_clock::time_point> lastFetch_ GUARDED_BY(mutex_);
  std::optional<Instant> lastFetchTime_ GUARDED_BY(mutex_);
  platform::RemoteConfigFetchStatus lastFetchStatus_ GUARDED_BY(mutex_) =
      platform::RemoteConfigFetchStatus::kNoFetchYet;
  RemoteConfigValues active_ GUARDED_BY(mutex_);
  std::optional<std::string> activeVersion_ GUARDED_BY(mutex_);
  platform::RemoteConfigSettings settings_ GUARDED_BY(mutex_);
  std::map<Operation, std::deque<Failure>> failures_ GUARDED_BY(mutex_);
  KeptScope kept_ GUARDED_BY(mutex_){nullptr, Keeper::device, "remoteConfig"};
  std::optional<ServerSide> serverSide_;  // set before the first fetch, then only read
  std::function<void()> evaluationHook_ GUARDED_BY(mutex_);
  const std::shared_ptr<Listeners> listeners_;
  WorkerThread worker_{"remoteConfig"};  // its tasks use the members above
  // Last: its tasks use the members above, the worker among them, and it stops first.
  WorkerThread serverThread_{"remoteConfig server"};
};

}  // namespace host::services::remote_config
