// The analytics service on Linux. Every operation is journaled under "analytics" with its
// arguments; events, parameters and user properties are checked against the service family's
// documented naming and size rules, and what breaks them is attached to the journal entry as
// "warnings" and written as one line to standard error (the real service would drop or cut such
// data silently). Nothing is rejected. The device channel steers the app instance id through
// "analytics.setAppInstanceId".
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/random_source.h"
#include "host/base/thread_annotations.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/store/kept_check.h"
#include "host/store/kept_scope.h"
#include "platform/analytics_service.h"

namespace host::services::analytics {

// What the service's rules say about an event (its name and parameters) or a user property; one
// text per finding, empty when all is well.
std::vector<std::string> checkEvent(std::string_view name,
                                    const std::optional<platform::JsObject>& parameters);
std::vector<std::string> checkUserProperty(std::string_view name,
                                           const std::optional<std::string>& value);

class AnalyticsService final : public platform::AnalyticsService {
 public:
  // Receives each warning line, without a line feed. Called on the operation's thread.
  using WarningSink = std::function<void(std::string_view line)>;

  // `random` makes the app instance ids; it and `journal` must outlive the service. Warnings go
  // to standard error unless `warnings` says otherwise.
  AnalyticsService(Journal& journal, RandomSource& random, WarningSink warnings = {});

  // The id held, or a fresh random one (32 lower-case hex digits) when the last reset cleared
  // it; nothing after the device channel set none, or when no random bytes can be had for a
  // fresh one (the next query tries again).
  std::optional<std::string> appInstanceId() override EXCLUDES(mutex_);
  void setUserId(std::optional<std::string> userId) override EXCLUDES(mutex_);
  void setUserProperty(std::optional<std::string> value, std::string name) override
      EXCLUDES(mutex_);
  void logEvent(std::string name, std::optional<platform::JsObject> parameters) override;
  void setSessionTimeoutInterval(double seconds) override EXCLUDES(mutex_);
  void setAnalyticsCollectionEnabled(bool enabled) override EXCLUDES(mutex_);
  // Also clears the app instance id: the next query yields a new one.
  void resetAnalyticsData() override EXCLUDES(mutex_);
  void setConsent(platform::ConsentSettings consent) override EXCLUDES(mutex_);
  void initiateOnDeviceConversionMeasurementWithEmailAddress(std::string emailAddress) override;
  void initiateOnDeviceConversionMeasurementWithPhoneNumber(std::string phoneNumber) override;
  void initiateOnDeviceConversionMeasurementWithHashedEmailAddress(platform::Bytes sha256) override;
  void initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(platform::Bytes sha256) override;

  // What the service reports as app instance id from now on; nothing: no id (until a reset).
  // Any thread. Not journaled: it plays the service, it is not an operation on it.
  void setAppInstanceId(std::optional<std::string> id) EXCLUDES(mutex_);

  // Keeps what a phone keeps across launches in `store` from now on (the app instance id, the
  // collection switch, consent, the user id, user properties and the session timeout), after
  // taking up what it kept before. Call before the service is used, and again after the store
  // forgot the device. `store` outlives the service.
  void keepIn(Store& store) EXCLUDES(mutex_);

  // What the values it keeps must be: checked when the state file is opened.
  static KeptScopeRule keptRule();

  // What the service holds: {"appInstanceId": string or null, "collectionEnabled": bool,
  // "consent": {type: status}, "userId": string or null, "userProperties": {name: value},
  // "sessionTimeout": seconds}. Any thread.
  platform::JsObject state() const EXCLUDES(mutex_);

  // Registers "analytics.setAppInstanceId" ({"id": string or null}) and "analytics.state".
  void registerActions(DeviceActions& actions);

 private:
  void append(std::string op, platform::JsObject args, std::vector<std::string> warnings = {});

  // Sets `key` of the state to `value` and keeps it.
  void change(std::string_view key, platform::JsValue value) EXCLUDES(mutex_);
  [[nodiscard]] KeptWrite keepIdentity() REQUIRES(mutex_);

  Journal& journal_;
  WarningSink warnings_;
  RandomSource& random_;
  // Changes are queued with the store's writer under it, so that what is kept follows their
  // order; each call waits for its commit once it has let go.
  mutable Mutex mutex_ ACQUIRED_BEFORE(kept_.writerLock());
  std::optional<std::string> appInstanceId_ GUARDED_BY(mutex_);
  // False once a reset cleared the id: the next query makes a new one.
  bool hasIdentity_ GUARDED_BY(mutex_) = false;
  // The rest of state(): the collection switch, consent, user id and properties, session timeout.
  platform::JsObject state_ GUARDED_BY(mutex_);
  KeptScope kept_ GUARDED_BY(mutex_){nullptr, Keeper::device, "analytics"};
};

}  // namespace host::services::analytics
