// The remote-configuration service of the service family: fetches remotely served parameters,
// activates them over the in-app defaults, answers config values with their source and tells
// update listeners when the served configuration changes.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/service_error.h"

namespace platform {

// Where a config value comes from. The numbers are the service's own and are not the codes the
// web layer sees; translate by meaning.
enum class RemoteConfigSource {
  kRemote = 0,   // the activated fetched configuration
  kDefault = 1,  // the in-app defaults
  kStatic = 2,   // the service holds no value for the key
};

// One config value, with every form the service derives from the stored text.
struct RemoteConfigValue {
  std::optional<std::string> stringValue;  // absent: the service gives no text
  bool boolValue = false;
  double numberValue = 0;
  RemoteConfigSource source = RemoteConfigSource::kStatic;
};

enum class RemoteConfigFetchStatus { kNoFetchYet, kSuccess, kFailure, kThrottled };

enum class RemoteConfigFetchAndActivateStatus {
  kSuccessFetchedFromRemote,
  kSuccessUsingPreFetchedData,
  kError,
};

// Fetch settings, both in seconds.
struct RemoteConfigSettings {
  double fetchTimeout = 60;
  double minimumFetchInterval = 43200;
};

// A configuration update: the keys whose value or source differs, each once, in no order.
struct RemoteConfigUpdate {
  std::vector<std::string> updatedKeys;
};

// The handle of one update listener.
class RemoteConfigListenerRegistration {
 public:
  RemoteConfigListenerRegistration() = default;
  virtual ~RemoteConfigListenerRegistration() = default;
  RemoteConfigListenerRegistration(const RemoteConfigListenerRegistration&) = delete;
  RemoteConfigListenerRegistration& operator=(const RemoteConfigListenerRegistration&) = delete;
  // Stops further calls of the listener; once it returns, the listener is not running and is
  // never called again (unless it is called from within the listener itself). Any thread;
  // removing twice does nothing more. Destroying the handle without remove() keeps the listener.
  virtual void remove() = 0;
};

class RemoteConfigService {
 public:
  using ActivateCompletion = std::function<void(bool changed, std::optional<ServiceError> error)>;
  using FetchAndActivateCompletion = std::function<void(RemoteConfigFetchAndActivateStatus status,
                                                        std::optional<ServiceError> error)>;
  using FetchCompletion =
      std::function<void(RemoteConfigFetchStatus status, std::optional<ServiceError> error)>;
  // Called with an update or an error (either may be absent) on the service's thread.
  using UpdateListener = std::function<void(std::optional<RemoteConfigUpdate> update,
                                            std::optional<ServiceError> error)>;

  RemoteConfigService() = default;
  virtual ~RemoteConfigService() = default;
  RemoteConfigService(const RemoteConfigService&) = delete;
  RemoteConfigService& operator=(const RemoteConfigService&) = delete;

  // Makes the last fetched configuration the active one. Any thread; `completion` runs once, on
  // the service's thread, never inline; `changed` says whether the active values changed.
  virtual void activate(ActivateCompletion completion) = 0;
  // Fetches (honouring the minimum fetch interval of the settings), then activates. Any thread;
  // `completion` runs once, on the service's thread, never inline.
  virtual void fetchAndActivate(FetchAndActivateCompletion completion) = 0;
  // Fetches unless data fetched less than `expirationDuration` seconds ago can be reused. Any
  // thread; `completion` runs once, on the service's thread, never inline.
  virtual void fetch(double expirationDuration, FetchCompletion completion) = 0;
  // The value for `key`, never absent: a key without value has the static source. Any thread.
  virtual RemoteConfigValue configValue(std::string_view key) = 0;
  // Replaces both fetch settings. Any thread.
  virtual void setSettings(const RemoteConfigSettings& settings) = 0;
  // Registers `listener` for every later update and listener error; returns its handle at once.
  // Any thread; the caller owns the handle.
  virtual std::unique_ptr<RemoteConfigListenerRegistration> addUpdateListener(
      UpdateListener listener) = 0;
};

}  // namespace platform
