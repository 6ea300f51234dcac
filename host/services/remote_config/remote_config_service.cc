/*
 * Emulates a remote-config backend for the device: in-app defaults, the values a server serves,
 * the last fetched configuration and the active one, each with the template version it came from.
 * Fetch, activate and fetch-and-activate are posted to the worker thread. There they first take
 * any failure planned by failNext, then change state under mutex_ and gather the kept changes.
 * Those changes are queued with the store under the lock, and the write is waited for after the
 * lock is let go, before the completion runs. Listeners live in a shared Listeners object that
 * notify snapshots on the worker thread. The remoteConfig.* device actions steer it all.
 */
#include "host/services/remote_config/remote_config_service.h"

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "host/device/action_form.h"
#include "host/device/device_args.h"
#include "host/services/remote_config/fetch.h"
#include "platform/call_guard.h"

namespace host::services::remote_config {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using platform::RemoteConfigSource;
using platform::ServiceError;

// The journal component and the kept-scope name; the header's kept_ initializer spells the same
// "remoteConfig" literal, so the two must change together.
constexpr char kComponent[] = "remoteConfig";

// Each value becomes a string member under its key; an empty map gives an empty object.
JsObject toJs(const RemoteConfigValues& values) {
  JsObject object;
  for (const auto& [key, text] : values) object.set(key, text);
  return object;
}

// A non-object gives an empty map, and members that are not strings are dropped silently:
// {"a":"x","b":3} gives {a: "x"}.
RemoteConfigValues valuesOf(const JsValue& object) {
  RemoteConfigValues values;
  if (const JsObject* members = object.asObject()) {
    for (const auto& [key, text] : *members) {
      if (text.isString()) values.emplace(key, *text.asString());
    }
  }
  return values;
}

// An absent string becomes a JSON null.
JsValue orNull(const std::optional<std::string>& text) { return text ? JsValue(*text) : JsValue(); }

// ---- What the device keeps: a configuration with the template version it came from.

JsObject configurationToJs(const RemoteConfigValues& values,
                           const std::optional<std::string>& version) {
  // The kept form of a configuration; a configuration fetched without a server side has no
  // version, so "templateVersion" is null.
  return {{"values", toJs(values)}, {"templateVersion", orNull(version)}};
}

// "values" must be present and an object of strings; "templateVersion" may be missing, a string or
// null, and keepIn relies on this check before it dereferences the object.
bool isConfiguration(const JsValue& value) {
  const JsObject* object = value.asObject();
  if (object == nullptr) return false;
  const JsValue* values = object->find("values");
  const JsValue* version = object->find("templateVersion");
  return values != nullptr && isObjectOfStrings(*values) &&
         (version == nullptr || version->isString() || version->isNull());
}

// The object is dereferenced without a null check, so call this only on a value that passed
// isConfiguration; a null or missing version gives none.
std::optional<std::string> versionOf(const JsValue& configuration) {
  const JsValue* version = configuration.asObject()->find("templateVersion");
  if (version == nullptr || !version->isString()) return std::nullopt;
  return *version->asString();
}

// The one table for both directions; a status without a row is written as "noFetchYet" and its
// name is not read back as a status.
constexpr std::array<std::pair<platform::RemoteConfigFetchStatus, std::string_view>, 4>
    kFetchStatuses = {{{platform::RemoteConfigFetchStatus::kNoFetchYet, "noFetchYet"},
                       {platform::RemoteConfigFetchStatus::kSuccess, "success"},
                       {platform::RemoteConfigFetchStatus::kFailure, "failure"},
                       {platform::RemoteConfigFetchStatus::kThrottled, "throttled"}}};

// A linear search; any status not in the table falls back to "noFetchYet".
std::string_view statusName(platform::RemoteConfigFetchStatus status) {
  for (const auto& [known, name] : kFetchStatuses) {
    if (known == status) return name;
  }
  return "noFetchYet";
}

// A non-string or unknown name gives none, which also makes keptRule reject the kept value.
std::optional<platform::RemoteConfigFetchStatus> statusNamed(const JsValue& value) {
  for (const auto& [known, name] : kFetchStatuses) {
    if (value.isString() && *value.asString() == name) return known;
  }
  return std::nullopt;
}

// Both settings must be present and numbers; their ranges are not checked.
bool isSettings(const JsValue& value) {
  const JsObject* object = value.asObject();
  if (object == nullptr) return false;
  const JsValue* timeout = object->find("fetchTimeout");
  const JsValue* interval = object->find("minimumFetchInterval");
  return timeout != nullptr && timeout->isNumber() && interval != nullptr && interval->isNumber();
}

// The full textual form of an emulated error when the steering gave none.
std::string fullForm(std::string_view origin, std::string_view description) {
  // For origin "fetch" and description "down" this gives "RemoteConfigError(fetch): down".
  return "RemoteConfigError(" + std::string(origin) + "): " + std::string(description);
}

// Any name other than "activate" or "fetch" maps to kFetchAndActivate, so callers pass only names
// already checked against kFailableOps.
RemoteConfigService::Operation operationNamed(std::string_view name) {
  using Operation = RemoteConfigService::Operation;
  if (name == "activate") return Operation::kActivate;
  if (name == "fetch") return Operation::kFetch;
  return Operation::kFetchAndActivate;
}

// ---- The remoteConfig.* actions.

constexpr std::array<std::string_view, 3> kFailableOps = {"activate", "fetch", "fetchAndActivate"};

// The form of a template in the service's REST template format, which the template server reads
// with the service's rules.
JsObject templateForm() {
  using form::kOptional;
  // A parameter value is exactly one of four shapes: a literal value, the in-app default, a
  // personalization or a rollout.
  const JsObject value = form::oneOf(
      {form::object({{"value", form::text()}}),
       form::object({{"useInAppDefault", form::boolean()}}),
       form::object({{"personalizationValue",
                      form::object({{"personalizationId", form::text(), kOptional}})}}),
       form::object({{"rolloutValue", form::object({{"rolloutId", form::text(), kOptional},
                                                    {"value", form::text(), kOptional},
                                                    {"percent", form::number(), kOptional}})}})});
  // The parameter map form is used twice: at the top level and inside each parameter group.
  const JsObject parameters = form::mapOf(form::object(
      {{"defaultValue", value, kOptional},
       {"conditionalValues", form::mapOf(value), kOptional},
       {"description", form::text(), kOptional},
       {"valueType", form::choice({"STRING", "BOOLEAN", "NUMBER", "JSON"}), kOptional}}));
  // Every top-level key is optional, so an empty object passes this form.
  return form::object(
      {{"conditions",
        form::arrayOf(form::object({{"name", form::text()},
                                    {"expression", form::text()},
                                    {"tagColor", form::text(), kOptional},
                                    {"description", form::text(), kOptional}})),
        kOptional},
       {"parameters", parameters, kOptional},
       {"parameterGroups",
        form::mapOf(form::object(
            {{"description", form::text(), kOptional}, {"parameters", parameters, kOptional}})),
        kOptional},
       {"version", form::object({{"description", form::text(), kOptional}}, JsObject{}), kOptional},
       {"etag", form::text(), kOptional}});
}

// Reading stops at the first argument error; the parse error is prefixed with "values: " so the
// answer names the argument.
DeviceResult setDefaults(RemoteConfigService& service, const JsObject& given) {
  DeviceArgs args(given);
  const JsValue& values = args.value("values", "an object of strings");
  if (Result<> read = args.done(); !read) return read.error();
  Result<RemoteConfigValues> defaults = parseRemoteConfigDefaults(values);
  if (!defaults) return fail("values: " + defaults.error().message);
  service.setDefaults(std::move(*defaults));
  return {};
}

// Publishes the template under "template" of the args on the template server, as the dev console
// does; with `announce` the app is told at once (remoteConfig.publish).
DeviceResult publishTemplate(RemoteConfigService& service, const JsObject& given, bool announce) {
  // The check only runs while the arguments are still good, so the first error collected is the
  // one reported.
  DeviceArgs args(given);
  const JsValue& tmpl = args.value("template", "an object");
  if (args && !tmpl.isObject()) args.fail("template must be an object");
  if (Result<> read = args.done(); !read) return read.error();
  // With the default `again`, a template identical to the one served is still published as a new
  // version.
  auto served = service.serveTemplate(tmpl, UpdateOrigin::kConsole);
  if (!served) return fail(served.error().message);
  JsObject result{{"version", std::to_string(served->tmpl->version.number)},
                  {"etag", served->etag}};
  if (announce) {
    // Fetches the new template at once and notifies the listeners; the keys are those that differ
    // from the active configuration.
    const std::vector<std::string> changed = service.serverPublished();
    result.set("updatedKeys", JsArray(changed.begin(), changed.end()));
  }
  return result;
}

DeviceResult setServerTemplate(RemoteConfigService& service, const JsObject& args) {
  return publishTemplate(service, args, false);
}

DeviceResult publish(RemoteConfigService& service, const JsObject& args) {
  return publishTemplate(service, args, true);
}

// Duplicate keys are removed by the service, not here.
DeviceResult pushUpdate(RemoteConfigService& service, const JsObject& given) {
  DeviceArgs args(given);
  std::vector<std::string> updated = args.strings("updatedKeys");
  if (Result<> read = args.done(); !read) return read.error();
  service.pushUpdate(std::move(updated));
  return {};
}

DeviceResult listenerError(RemoteConfigService& service, const JsObject& given) {
  DeviceArgs args(given);
  const std::string description = args.string("description");
  const std::optional<std::string> detail = args.optionalString("detail");
  if (Result<> read = args.done(); !read) return read.error();
  // Without a detail, the full form is built from "listener" and the description.
  service.listenerError({description, detail.value_or(fullForm("listener", description))});
  return {};
}

DeviceResult failNext(RemoteConfigService& service, const JsObject& given) {
  DeviceArgs args(given);
  const std::string op = args.oneOf("op", kFailableOps);
  const std::optional<std::string> description = args.optionalString("description");
  const std::optional<std::string> detail = args.optionalString("detail");
  const std::optional<std::string> status = args.optionalString("status");
  if (Result<> read = args.done(); !read) return read.error();
  const RemoteConfigService::Operation operation = operationNamed(op);
  // Rejects a status on any op but fetchAndActivate, and any status other than "error".
  if (status &&
      (*status != "error" || operation != RemoteConfigService::Operation::kFetchAndActivate)) {
    return fail("status can only be \"error\", and only for fetchAndActivate");
  }
  // Either a description or a status must be given: {"op":"fetch"} alone is refused.
  if (!description && !status) {
    return fail("description must be given (or, for fetchAndActivate, status \"error\")");
  }
  // With only a status, the failure carries no error, so fetchAndActivate completes with kError
  // and no error object.
  RemoteConfigService::Failure failure;
  if (description) {
    // {"op":"fetch","description":"x"} plans the error "x" with the detail
    // "RemoteConfigError(fetch): x".
    failure.error = ServiceError{*description, detail.value_or(fullForm(op, *description))};
  }
  service.failNext(operation, std::move(failure));
  return {};
}

DeviceResult state(RemoteConfigService& service, const JsObject&) { return service.state(); }

}  // namespace

// One update listener. It runs outside any lock; remove() closes its guard, which waits for a call
// in progress on another thread (a listener may remove itself).
struct RemoteConfigService::Listener {
  explicit Listener(UpdateListener callback) : callback(std::move(callback)) {}
  // remove() closes this; notify calls the callback only through a scope on it.
  platform::CallGuard guard;
  const UpdateListener callback;
};

// The listeners, shared with their registrations, which may outlive the service.
struct RemoteConfigService::Listeners {
  explicit Listeners(Journal& journal) : journal(journal) {}
  Journal& journal;
  Mutex mutex;  // a leaf lock: listeners run after it is let go
  // Shared pointers, so a listener already taken into a snapshot stays alive while it runs, even
  // if removed meanwhile.
  std::vector<std::shared_ptr<Listener>> entries GUARDED_BY(mutex);

  // Copies the list under the leaf lock so callbacks run without it and may add or remove
  // listeners.
  std::vector<std::shared_ptr<Listener>> snapshot() {
    MutexLock lock(mutex);
    return entries;
  }
};

// Holds the listeners weakly: removing after the service is gone skips the list and only closes
// the guard.
class RemoteConfigService::Registration final : public platform::RemoteConfigListenerRegistration {
 public:
  Registration(std::weak_ptr<Listeners> listeners, std::shared_ptr<Listener> listener)
      : listeners_(std::move(listeners)), listener_(std::move(listener)) {}

  void remove() override {
    // Journals and erases only while the shared listener list still exists.
    if (auto listeners = listeners_.lock()) {
      listeners->journal.append(kComponent, "removeUpdateListener");
      MutexLock lock(listeners->mutex);
      std::erase(listeners->entries, listener_);
    }
    // Closed even when the list is gone, so a call running on another thread is waited for.
    listener_->guard.close();
  }

 private:
  const std::weak_ptr<Listeners> listeners_;
  const std::shared_ptr<Listener> listener_;
};

// listeners_ is shared so that registrations and posted notify tasks can hold it past the service.
RemoteConfigService::RemoteConfigService(Journal& journal, const Clock& clock)
    : journal_(journal), clock_(clock), listeners_(std::make_shared<Listeners>(journal)) {}

// Members are destroyed in reverse order, so serverThread_ stops first, then worker_, before the
// state their tasks use.
RemoteConfigService::~RemoteConfigService() = default;

void RemoteConfigService::activate(ActivateCompletion completion) {
  // Journaled on the caller's thread, before the work is posted.
  journal_.append(kComponent, "activate");
  worker_.post([this, completion = std::move(completion)] {
    bool changed = false;
    std::optional<ServiceError> error;
    KeptChanges kept;
    KeptWrite written;
    {
      MutexLock lock(mutex_);
      // A planned failure is consumed and the activation skipped; `changed` stays false.
      if (auto failure = takeFailureLocked(Operation::kActivate)) {
        error = failure->error;
      } else {
        changed = activateLocked(kept);
      }
      // Called on both paths; with no changes nothing is written.
      written = keepLocked(kept);
    }
    // Waited for outside mutex_, so the completion sees the kept state written.
    written.wait();
    completion(changed, std::move(error));
  });
}

void RemoteConfigService::fetchAndActivate(FetchAndActivateCompletion completion) {
  journal_.append(kComponent, "fetchAndActivate");
  worker_.post([this, completion = std::move(completion)] {
    using Status = platform::RemoteConfigFetchAndActivateStatus;
    Status status = Status::kError;
    std::optional<ServiceError> error;
    // Resolved before mutex_ is taken: it locks mutex_ itself to read the hook, and the evaluation
    // costs in proportion to the template.
    const std::optional<Served> served = resolveServed();
    bool fetched = false;
    KeptChanges kept;
    KeptWrite written;
    {
      MutexLock lock(mutex_);
      // On failure the status stays kError, with or without an error object.
      if (auto failure = takeFailureLocked(Operation::kFetchAndActivate)) {
        error = failure->error;
        fetchFailedLocked(kept);
      } else {
        // The minimum fetch interval is the expiration here, so data fetched within it is reused.
        fetched = fetchLocked(settings_.minimumFetchInterval, served, kept);
        // Runs whether or not a fetch happened, so previously fetched data is activated too.
        activateLocked(kept);
        // The status only tells whether new data was fetched, not whether the active values
        // changed.
        status = fetched ? Status::kSuccessFetchedFromRemote : Status::kSuccessUsingPreFetchedData;
      }
      written = keepLocked(kept);
    }
    written.wait();
    // The resolution is journaled only when it was actually used.
    if (fetched) journalServed(served);
    completion(status, std::move(error));
  });
}

void RemoteConfigService::fetch(double expirationDuration, FetchCompletion completion) {
  journal_.append(kComponent, "fetch", {{"expirationDuration", expirationDuration}});
  // `expirationDuration` is in seconds.
  worker_.post([this, expirationDuration, completion = std::move(completion)] {
    using Status = platform::RemoteConfigFetchStatus;
    Status status = Status::kSuccess;
    std::optional<ServiceError> error;
    const std::optional<Served> served = resolveServed();
    bool fetched = false;
    KeptChanges kept;
    KeptWrite written;
    {
      MutexLock lock(mutex_);
      if (auto failure = takeFailureLocked(Operation::kFetch)) {
        // Only the planned failure yields kFailure; a fetch that reuses data still answers
        // kSuccess.
        status = Status::kFailure;
        error = failure->error;
        fetchFailedLocked(kept);
      } else {
        fetched = fetchLocked(expirationDuration, served, kept);
      }
      written = keepLocked(kept);
    }
    written.wait();
    if (fetched) journalServed(served);
    completion(status, std::move(error));
  });
}

platform::RemoteConfigValue RemoteConfigService::configValue(std::string_view key) {
  journal_.append(kComponent, "configValue", {{"key", key}});
  MutexLock lock(mutex_);
  // Lookup order is active, then defaults, then an empty static value: a key present in both
  // active_ and defaults_ reports kRemote.
  if (auto it = active_.find(key); it != active_.end()) {
    return makeRemoteConfigValue(it->second, RemoteConfigSource::kRemote);
  }
  if (auto it = defaults_.find(key); it != defaults_.end()) {
    return makeRemoteConfigValue(it->second, RemoteConfigSource::kDefault);
  }
  return makeRemoteConfigValue("", RemoteConfigSource::kStatic);
}

void RemoteConfigService::setSettings(const platform::RemoteConfigSettings& settings) {
  journal_.append(kComponent, "setSettings",
                  {{"fetchTimeout", settings.fetchTimeout},
                   {"minimumFetchInterval", settings.minimumFetchInterval}});
  KeptWrite written;
  {
    MutexLock lock(mutex_);
    settings_ = settings;
    // Queued under the lock so kept writes follow the order of the changes; waited for after it.
    written =
        kept_.write("settings", JsObject{{"fetchTimeout", settings.fetchTimeout},
                                         {"minimumFetchInterval", settings.minimumFetchInterval}});
  }
  written.wait();
}

std::unique_ptr<platform::RemoteConfigListenerRegistration> RemoteConfigService::addUpdateListener(
    UpdateListener listener) {
  journal_.append(kComponent, "addUpdateListener");
  // The entry is shared between the list and the registration returned.
  auto entry = std::make_shared<Listener>(std::move(listener));
  {
    MutexLock lock(listeners_->mutex);
    listeners_->entries.push_back(entry);
  }
  return std::make_unique<Registration>(listeners_, std::move(entry));
}

void RemoteConfigService::setDefaults(RemoteConfigValues defaults) {
  KeptWrite written;
  {
    MutexLock lock(mutex_);
    // Replaces the whole map; nothing is merged with the old defaults.
    defaults_ = std::move(defaults);
    written = kept_.write("defaults", toJs(defaults_));
  }
  written.wait();
}

void RemoteConfigService::keepIn(Store& store) {
  // A fresh scope for this store; it replaces kept_ once mutex_ is held.
  const KeptScope kept(&store, Keeper::device, std::string(kComponent));
  std::map<std::string, JsValue, std::less<>> values;
  // Moved into a map keyed by string so the lookups below can use string_view keys.
  for (auto& [key, value] : kept.readAll()) values.emplace(std::move(key), std::move(value));
  const auto read = [&](std::string_view key) -> const JsValue* {
    auto it = values.find(key);
    return it == values.end() ? nullptr : &it->second;
  };
  MutexLock lock(mutex_);
  kept_ = kept;
  const JsValue* defaults = read("defaults");
  // Missing defaults leave an empty map; invalid members are dropped by valuesOf.
  defaults_ = defaults != nullptr ? valuesOf(*defaults) : RemoteConfigValues{};
  // Reset first, so invalid or missing kept settings leave the defaults.
  settings_ = {};
  if (const JsValue* settings = read("settings"); settings != nullptr && isSettings(*settings)) {
    settings_.fetchTimeout = *settings->asObject()->find("fetchTimeout")->asNumber();
    settings_.minimumFetchInterval =
        *settings->asObject()->find("minimumFetchInterval")->asNumber();
  }
  fetched_.reset();
  fetchedVersion_.reset();
  // Taken only when it passes isConfiguration, which the dereferences below rely on.
  if (const JsValue* fetched = read("fetched"); fetched != nullptr && isConfiguration(*fetched)) {
    fetched_ = valuesOf(*fetched->asObject()->find("values"));
    fetchedVersion_ = versionOf(*fetched);
  }
  active_.clear();
  activeVersion_.reset();
  if (const JsValue* active = read("active"); active != nullptr && isConfiguration(*active)) {
    active_ = valuesOf(*active->asObject()->find("values"));
    activeVersion_ = versionOf(*active);
  }
  const JsValue* status = read("lastFetchStatus");
  // A missing or unknown status gives kNoFetchYet.
  lastFetchStatus_ = (status != nullptr ? statusNamed(*status) : std::nullopt)
                         .value_or(platform::RemoteConfigFetchStatus::kNoFetchYet);
  lastFetchTime_.reset();
  lastFetch_.reset();
  if (const JsValue* time = read("lastFetchTime"); time != nullptr && time->isString()) {
    lastFetchTime_ = parseRfc3339(*time->asString());
  }
  if (lastFetchTime_) {
    // As long ago, by the service's clock, as by the wall's (never in the future).
    const auto age = std::max(clock_.now() - *lastFetchTime_, std::chrono::milliseconds(0));
    // A wall-clock age of 30 s places lastFetch_ 30 s before the steady now; a kept time in the
    // future is clamped to an age of zero.
    lastFetch_ = clock_.steadyNow() - age;
  }
}

// Unlike "fetched", "active" may not be null; the kept time must parse as RFC 3339.
KeptScopeRule RemoteConfigService::keptRule() {
  const auto isStatus = [](const JsValue& value) { return statusNamed(value).has_value(); };
  const auto isTimeOrNull = [](const JsValue& value) {
    return value.isNull() || (value.isString() && parseRfc3339(*value.asString()));
  };
  const auto isConfigurationOrNull = [](const JsValue& value) {
    return value.isNull() || isConfiguration(value);
  };
  return {Keeper::device, std::string(kComponent),
          keptKeys({{"defaults", "an object of strings", isObjectOfStrings},
                    {"settings", "an object of the two settings", isSettings},
                    {"fetched", "a configuration or null", isConfigurationOrNull},
                    {"active", "a configuration", isConfiguration},
                    {"lastFetchStatus", "a fetch status", isStatus},
                    {"lastFetchTime", "an RFC 3339 time or null", isTimeOrNull}})};
}

void RemoteConfigService::setServerTemplate(RemoteConfigValues served) {
  MutexLock lock(mutex_);
  // With a server side, the next fetch overwrites server_ with the resolved values.
  server_ = std::move(served);
}

std::vector<std::string> RemoteConfigService::publish(RemoteConfigValues served) {
  std::vector<std::string> changed;
  KeptWrite written;
  {
    MutexLock lock(mutex_);
    // Compared before the fetch, against the active values, which this call does not change.
    changed = changedRemoteConfigKeys(active_, served);
    server_ = std::move(served);
    KeptChanges kept;
    fetchLocked(0, std::nullopt, kept);  // a real-time update fetches whatever the age of the data
    written = keepLocked(kept);
  }
  written.wait();
  // Posted only after the kept write finished; listeners run on the worker thread.
  notify(platform::RemoteConfigUpdate{changed}, std::nullopt);
  return changed;
}

void RemoteConfigService::serveFrom(ServerSide server) {
  serverSide_.emplace(std::move(server));
  // The callback captures this; every publish the template server announces triggers
  // serverPublished.
  serverSide_->templates.onPublish([this](const ServedTemplate&) { serverPublished(); });
}

services::RestResult<ServedTemplate> RemoteConfigService::serveTemplate(const JsValue& tmpl,
                                                                        UpdateOrigin origin,
                                                                        bool again) {
  // Without serveFrom, publishing is answered with an internal error.
  if (!serverSide_) {
    return services::RestError::of(services::Status::kInternal, "there is no template server");
  }
  return serverSide_->templates.publish(tmpl, "*", false, {origin, "", false, again});
}

std::vector<std::string> RemoteConfigService::serverPublished() {
  const std::optional<Served> served = resolveServed();
  std::vector<std::string> changed;
  KeptWrite written;
  {
    MutexLock lock(mutex_);
    // Compares against the resolved values, or server_ without a server side.
    changed = changedRemoteConfigKeys(active_, served ? served->values : server_);
    KeptChanges kept;
    // An expiration of zero always fetches: the reuse test "age < 0 s" is never true.
    fetchLocked(0, served, kept);
    written = keepLocked(kept);
  }
  written.wait();
  // Journaled after the write and outside the lock.
  journalServed(served);
  notify(platform::RemoteConfigUpdate{changed}, std::nullopt);
  return changed;
}

void RemoteConfigService::setEvaluationHook(std::function<void()> hook) {
  MutexLock lock(mutex_);
  evaluationHook_ = std::move(hook);
}

std::optional<RemoteConfigService::Served> RemoteConfigService::resolveServed() const {
  if (!serverSide_) return std::nullopt;
  std::function<void()> hook;
  {
    MutexLock lock(mutex_);
    // Copied under mutex_ and called after it is let go, so a test hook may block an evaluation
    // without holding the lock.
    hook = evaluationHook_;
  }
  if (hook) hook();
  const ServedTemplate served = serverSide_->templates.current();
  const DeviceFacts facts = serverSide_->facts.facts();
  // Conditions are evaluated with the device's facts at the wall-clock time of this call.
  const Evaluation evaluation{facts, clock_.now(), serverSide_->sha256};
  const FetchResolution resolution = resolveFetch(*served.tmpl, evaluation);
  JsObject why = resolutionToJs(resolution);
  // The journal form also carries the template version, as a string.
  why.set("templateVersion", std::to_string(served.tmpl->version.number));
  return Served{resolution.values(), std::move(why), std::to_string(served.tmpl->version.number)};
}

void RemoteConfigService::journalServed(const std::optional<Served>& served) {
  if (served) journal_.append(kComponent, "fetchResolved", served->resolution);
}

void RemoteConfigService::pushUpdate(std::vector<std::string> updatedKeys) {
  std::vector<std::string> once;
  std::set<std::string, std::less<>> seen;
  for (auto& key : updatedKeys) {
    // Keeps the first occurrence in its place: ["a","b","a"] gives ["a","b"].
    if (seen.insert(key).second) once.push_back(std::move(key));
  }
  notify(platform::RemoteConfigUpdate{std::move(once)}, std::nullopt);
}

void RemoteConfigService::listenerError(ServiceError error) {
  notify(std::nullopt, std::move(error));
}

void RemoteConfigService::failNext(Operation operation, Failure failure) {
  MutexLock lock(mutex_);
  // Planned failures queue per operation and are taken first in, first out.
  failures_[operation].push_back(std::move(failure));
}

JsObject RemoteConfigService::state() const {
  // Counted under the listeners' own lock before mutex_ is taken.
  const std::size_t listenerCount = listeners_->snapshot().size();
  // What the server would serve this device now.
  const std::optional<Served> served = resolveServed();
  MutexLock lock(mutex_);
  return {{"defaults", toJs(defaults_)},
          {"serverTemplate", toJs(served ? served->values : server_)},
          {"fetched", fetched_ ? JsValue(toJs(*fetched_)) : JsValue()},
          {"active", toJs(active_)},
          {"fetchedVersion", orNull(fetchedVersion_)},
          {"activeVersion", orNull(activeVersion_)},
          {"lastFetchStatus", statusName(lastFetchStatus_)},
          {"lastFetchTime", lastFetchTime_ ? JsValue(formatRfc3339(*lastFetchTime_)) : JsValue()},
          {"settings", JsObject{{"fetchTimeout", settings_.fetchTimeout},
                                {"minimumFetchInterval", settings_.minimumFetchInterval}}},
          {"listeners", static_cast<double>(listenerCount)}};
}

std::optional<RemoteConfigService::Failure> RemoteConfigService::takeFailureLocked(
    Operation operation) {
  auto it = failures_.find(operation);
  // No entry, or an exhausted queue, means the operation runs normally.
  if (it == failures_.end() || it->second.empty()) return std::nullopt;
  Failure failure = std::move(it->second.front());
  it->second.pop_front();
  return failure;
}

KeptWrite RemoteConfigService::keepLocked(const KeptChanges& kept) {
  // Nothing changed: an empty write is returned without touching the store.
  if (kept.empty()) return {};
  return kept_.change(kept);
}

bool RemoteConfigService::fetchLocked(double expiration, const std::optional<Served>& served,
                                      KeptChanges& kept) {
  const auto now = clock_.steadyNow();
  // Reuse needs both fetched data and a fetch time: with an expiration of 3600 and a fetch 600 s
  // ago nothing changes, the status included; the first fetch always fetches.
  if (fetched_ && lastFetch_ && now - *lastFetch_ < std::chrono::duration<double>(expiration)) {
    return false;
  }
  // server_ follows the resolved values, so state and publish compare against what was fetched.
  if (served) server_ = served->values;
  fetched_ = server_;
  // Only a server side gives a template version.
  fetchedVersion_ = served ? std::optional(served->version) : std::nullopt;
  lastFetch_ = now;
  lastFetchTime_ = clock_.now();
  // A successful fetch clears an earlier kFailure status.
  lastFetchStatus_ = platform::RemoteConfigFetchStatus::kSuccess;
  kept.emplace_back("fetched", configurationToJs(*fetched_, fetchedVersion_));
  kept.emplace_back("lastFetchStatus", JsValue(statusName(lastFetchStatus_)));
  kept.emplace_back("lastFetchTime", JsValue(formatRfc3339(*lastFetchTime_)));
  return true;
}

void RemoteConfigService::fetchFailedLocked(KeptChanges& kept) {
  // Only the status changes; the fetched data and fetch times stay, so the interval still counts
  // from the last success.
  lastFetchStatus_ = platform::RemoteConfigFetchStatus::kFailure;
  kept.emplace_back("lastFetchStatus", JsValue(statusName(lastFetchStatus_)));
}

bool RemoteConfigService::activateLocked(KeptChanges& kept) {
  // Nothing fetched, or the same values and version, is a no-op with nothing kept.
  if (!fetched_ || (*fetched_ == active_ && fetchedVersion_ == activeVersion_)) return false;
  // Only values count: the same values under a new version update activeVersion_ and keep it, but
  // return false.
  const bool changed = *fetched_ != active_;
  active_ = *fetched_;
  activeVersion_ = fetchedVersion_;
  kept.emplace_back("active", configurationToJs(active_, activeVersion_));
  return changed;
}

void RemoteConfigService::notify(std::optional<platform::RemoteConfigUpdate> update,
                                 std::optional<ServiceError> error) {
  // The task holds its own copy of listeners_, so it runs even after the service's pointer is
  // gone.
  worker_.post([listeners = listeners_, update = std::move(update), error = std::move(error)] {
    for (const auto& listener : listeners->snapshot()) {
      // A closed guard gives a false scope, and that listener is skipped.
      if (platform::CallGuard::Scope scope(listener->guard); scope)
        listener->callback(update, error);
    }
  });
}

void RemoteConfigService::addDeviceActions(DeviceActions& actions) {
  using form::kOptional;
  constexpr Journaling kJournaled = Journaling::kJournaled;
  const JsObject tmpl = form::object({{"template", templateForm()}});
  const JsObject example{
      {"template", JsObject{{"parameters",
                             JsObject{{"welcome_message",
                                       JsObject{{"defaultValue", JsObject{{"value", "Hi"}}}}}}}}}};
  // These four actions run at once on the calling thread.
  actions.add(*this,
              {{{"remoteConfig.setDefaults",
                 kJournaled,
                 form::object({{"values", form::mapOf(form::text())}}),
                 {{"values", JsObject{{"welcome_message", "Hello from the app"}}}},
                 "Replaces the in-app defaults."},
                remote_config::setDefaults},
               {{"remoteConfig.pushUpdate",
                 kJournaled,
                 form::object({{"updatedKeys", form::arrayOf(form::text())}}),
                 {{"updatedKeys", JsArray{"welcome_message"}}},
                 "An update with exactly these keys reaches every update listener."},
                remote_config::pushUpdate},
               {{"remoteConfig.listenerError",
                 kJournaled,
                 form::object({{"description", form::text()}, {"detail", form::text(), kOptional}}),
                 {{"description", "The stream broke"}},
                 "Every update listener receives an error."},
                remote_config::listenerError},
               {{"remoteConfig.failNext",
                 kJournaled,
                 form::object({{"op", form::choice(kFailableOps)},
                               {"description", form::text(), kOptional},
                               {"status", form::choice({"error"}), kOptional},
                               {"detail", form::text(), kOptional}}),
                 {{"op", "fetch"}, {"description", "The server is unreachable"}},
                 "The next such operation fails (a description, or status \"error\" for "
                 "fetchAndActivate)."},
                remote_config::failNext}});
  // Those that read a template or evaluate one answer from the server's thread.
  const auto onServerThread = [this, &actions](
                                  DeviceActionInfo info,
                                  DeviceResult (*run)(RemoteConfigService&, const JsObject&)) {
    // The name is copied before `info` is moved, for the error message.
    std::string name = info.name;
    actions.addDeferred(std::move(info), [this, name = std::move(name), run](
                                             const JsObject& args, DeviceActions::Answer answer) {
      // Runs on the server's thread, after work posted before it, and answers from there.
      postServerWork([this, name, run, args, answer = std::move(answer)] {
        DeviceResult result;
        try {
          result = run(*this, args);
        } catch (const std::exception& e) {
          // An exception becomes a failed answer naming the action, instead of escaping the
          // server's thread.
          result = fail("the action \"" + name + "\" failed: " + e.what());
        }
        answer(std::move(result));
      });
    });
  };
  // Publishes without announcing, so the app sees the change only at its next fetch.
  onServerThread({"remoteConfig.setServerTemplate", kJournaled, tmpl, example,
                  "Publishes a new version that the server serves from now on; no update is "
                  "pushed. Answers {\"version\", \"etag\"}."},
                 remote_config::setServerTemplate);
  onServerThread({"remoteConfig.publish", kJournaled, tmpl, example,
                  "Publishes a new version, then every update listener hears of the changed keys. "
                  "Answers {\"version\", \"etag\", \"updatedKeys\"}."},
                 remote_config::publish);
  // Not journaled; it evaluates the template, hence the server's thread.
  onServerThread({"remoteConfig.state",
                  Journaling::kQuiet,
                  form::none(),
                  {},
                  "Defaults, the server's values for this device, fetched and active values, "
                  "settings and the number of listeners."},
                 remote_config::state);
}

}  // namespace host::services::remote_config
