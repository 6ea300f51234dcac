/*
 * Exposes the remote-config service to the web layer: value reads, fetch and activate, settings,
 * and update listeners. load configures the default app when it can and creates a ServiceObject
 * that holds the environment's remote-config pointer, which may be null. service() and
 * serviceOrReject() read through that object, and serviceOrReject() also rejects the call when no
 * service is there. Update listeners keep their calls in keptCalls_ and their service
 * registrations in service_->registrations, both keyed by callback id. Removing one listener, or
 * all of them, clears both, while the destructor removes registrations only.
 */
#include "plugins/remote_config/remote_config_plugin.h"

#include <string_view>
#include <utility>
#include <vector>

#include "platform/app_core.h"
#include "platform/bridge.h"
#include "platform/environment.h"

namespace plugins {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using platform::PluginCallPtr;
using platform::RemoteConfigSource;
using platform::RemoteConfigValue;
using platform::ServiceError;

constexpr std::string_view kIdentifier = "FirebaseRemoteConfigPlugin";
constexpr std::string_view kWebName = "FirebaseRemoteConfig";
constexpr std::string_view kLogTag = "FirebaseRemoteConfig";

constexpr std::string_view kMissingKeyMessage = "key must be provided.";
constexpr std::string_view kFetchAndActivateFailedMessage = "fetchAndActivate failed.";
constexpr std::string_view kMissingCallbackIdMessage = "callbackId must be provided.";
constexpr std::string_view kUnavailableMessage = "Not available on iOS.";
// For a call that arrives before load, or in a program that provides no remote-config service.
constexpr std::string_view kNoServiceMessage = "The remote config service is not available.";

constexpr std::string_view kKeyOption = "key";
constexpr std::string_view kCallbackIdOption = "callbackId";
constexpr std::string_view kFetchTimeoutOption = "fetchTimeoutInSeconds";
constexpr std::string_view kMinimumFetchIntervalOption = "minimumFetchIntervalInSeconds";
constexpr std::string_view kValueKey = "value";
constexpr std::string_view kSourceKey = "source";
constexpr std::string_view kUpdatedKeysKey = "updatedKeys";

// Defaults in seconds, used when the option is absent: 43200 is twelve hours and 60 is one minute.
constexpr double kDefaultMinimumFetchInterval = 43200;
constexpr double kDefaultFetchTimeout = 60;

// The "source" code the web layer sees, by the meaning of the service's value source.
int sourceCode(RemoteConfigSource source) {
  // Static maps to 0, default to 1, remote to 2. A value outside the enum falls to 1.
  switch (source) {
    case RemoteConfigSource::kStatic:
      return 0;
    case RemoteConfigSource::kDefault:
      return 1;
    case RemoteConfigSource::kRemote:
      return 2;
  }
  return 1;
}

}  // namespace

// addConfigUpdateListener is registered as a callback method so its call can be answered many
// times. Every other method is a promise.
RemoteConfigPlugin::RemoteConfigPlugin(platform::Bridge* bridge) : Plugin(bridge) {
  using platform::ReturnKind;
  setRegistration(std::string(kIdentifier), std::string(kWebName));
  addMethods<RemoteConfigPlugin>({
      {"activate", ReturnKind::kPromise, &RemoteConfigPlugin::activate},
      {"fetchAndActivate", ReturnKind::kPromise, &RemoteConfigPlugin::fetchAndActivate},
      {"fetchConfig", ReturnKind::kPromise, &RemoteConfigPlugin::fetchConfig},
      {"getBoolean", ReturnKind::kPromise, &RemoteConfigPlugin::getBoolean},
      {"getNumber", ReturnKind::kPromise, &RemoteConfigPlugin::getNumber},
      {"getString", ReturnKind::kPromise, &RemoteConfigPlugin::getString},
      {"setMinimumFetchInterval", ReturnKind::kPromise,
       &RemoteConfigPlugin::setMinimumFetchInterval},
      {"setSettings", ReturnKind::kPromise, &RemoteConfigPlugin::setSettings},
      {"addConfigUpdateListener", ReturnKind::kCallback,
       &RemoteConfigPlugin::addConfigUpdateListener},
      {"removeConfigUpdateListener", ReturnKind::kPromise,
       &RemoteConfigPlugin::removeConfigUpdateListener},
  });
}

RemoteConfigPlugin::~RemoteConfigPlugin() {
  // Stops every service listener so none fires after the plugin is gone. Kept calls are not
  // released here.
  if (!service_) return;
  for (auto& [id, registration] : service_->registrations) registration->remove();
}

void RemoteConfigPlugin::load() {
  platform::Environment& environment = platform::env();
  if (environment.appCore != nullptr) platform::configureDefaultAppIfNeeded(*environment.appCore);
  // service_ is created even when the environment has no remote-config service. The null pointer
  // it then holds is what serviceOrReject reports.
  service_ = std::make_shared<ServiceObject>();
  service_->remoteConfig = environment.remoteConfig;
}

platform::RemoteConfigService* RemoteConfigPlugin::service() const {
  return service_ ? service_->remoteConfig : nullptr;
}

platform::RemoteConfigService* RemoteConfigPlugin::serviceOrReject(
    const PluginCallPtr& call) const {
  platform::RemoteConfigService* found = service();
  // Callers return when this is null, because the call has already been rejected.
  if (found == nullptr) call->reject(std::string(kNoServiceMessage));
  return found;
}

void RemoteConfigPlugin::activate(const PluginCallPtr& call) {
  auto* remoteConfig = serviceOrReject(call);
  if (remoteConfig == nullptr) return;
  // The changed flag is ignored, so an activation with nothing new still resolves.
  remoteConfig->activate([call](bool /*changed*/, std::optional<ServiceError> error) {
    if (error) {
      call->reject(error->localizedDescription);
    } else {
      call->resolve();
    }
  });
}

void RemoteConfigPlugin::fetchAndActivate(const PluginCallPtr& call) {
  auto* remoteConfig = serviceOrReject(call);
  if (remoteConfig == nullptr) return;
  remoteConfig->fetchAndActivate(
      [call, bridge = bridge()](platform::RemoteConfigFetchAndActivateStatus status,
                                std::optional<ServiceError> error) {
        if (error) {
          platform::logServiceError(bridge, kLogTag, *error);
          call->reject(error->localizedDescription);
        } else if (status == platform::RemoteConfigFetchAndActivateStatus::kError) {
          call->reject(std::string(kFetchAndActivateFailedMessage));
        } else {
          call->resolve();
        }
      });
}

void RemoteConfigPlugin::fetchConfig(const PluginCallPtr& call) {
  // Read before the service check. When absent, the interval is 43200 seconds.
  const double expiration =
      call->getDouble(kMinimumFetchIntervalOption).value_or(kDefaultMinimumFetchInterval);
  auto* remoteConfig = serviceOrReject(call);
  if (remoteConfig == nullptr) return;
  // The fetch status is ignored. Only an error object rejects.
  remoteConfig->fetch(expiration,
                      [call, bridge = bridge()](platform::RemoteConfigFetchStatus /*status*/,
                                                std::optional<ServiceError> error) {
                        if (error) {
                          platform::logServiceError(bridge, kLogTag, *error);
                          call->reject(error->localizedDescription);
                        } else {
                          call->resolve();
                        }
                      });
}

// Shared by the three getters. The key is checked first, then the service, and the value is read
// synchronously. form picks which typed view becomes "value", and the source code is added beside
// it.
template <typename Form>
void RemoteConfigPlugin::getValue(const PluginCallPtr& call, Form form) {
  const std::optional<std::string> key = call->getString(kKeyOption);
  if (!key) {
    call->reject(std::string(kMissingKeyMessage));
    return;
  }
  auto* remoteConfig = serviceOrReject(call);
  if (remoteConfig == nullptr) return;
  const RemoteConfigValue value = remoteConfig->configValue(*key);
  call->resolve(JsObject{{std::string(kValueKey), form(value)},
                         {std::string(kSourceKey), sourceCode(value.source)}});
}

void RemoteConfigPlugin::getBoolean(const PluginCallPtr& call) {
  getValue(call, [](const RemoteConfigValue& value) { return JsValue(value.boolValue); });
}

void RemoteConfigPlugin::getNumber(const PluginCallPtr& call) {
  getValue(call, [](const RemoteConfigValue& value) { return JsValue(value.numberValue); });
}

void RemoteConfigPlugin::getString(const PluginCallPtr& call) {
  // A value with no string view resolves as "", still with its source code.
  getValue(call,
           [](const RemoteConfigValue& value) { return JsValue(value.stringValue.value_or("")); });
}

void RemoteConfigPlugin::setMinimumFetchInterval(const PluginCallPtr& call) {
  // Always rejects, even on a loaded plugin.
  call->reject(std::string(kUnavailableMessage));
}

// Both settings take defaults when absent: an empty options object gives a timeout of 60 and an
// interval of 43200. Without a service the settings are dropped, but the call still resolves.
void RemoteConfigPlugin::setSettings(const PluginCallPtr& call) {
  platform::RemoteConfigSettings settings;
  settings.fetchTimeout = call->getDouble(kFetchTimeoutOption).value_or(kDefaultFetchTimeout);
  settings.minimumFetchInterval =
      call->getDouble(kMinimumFetchIntervalOption).value_or(kDefaultMinimumFetchInterval);
  if (auto* found = service()) found->setSettings(settings);
  call->resolve();
}

void RemoteConfigPlugin::addConfigUpdateListener(const PluginCallPtr& call) {
  // Marked keep-alive first, so the call is held for repeated answers.
  call->setKeepAlive(true);
  const std::optional<std::string>& id = call->callbackId();
  if (!id) {
    call->reject(std::string(kMissingCallbackIdMessage));
    return;
  }
  // The call is kept even when no service exists. Then no listener is registered, and the call
  // stays open until it is removed.
  keptCalls_[*id] = call;
  platform::RemoteConfigService* found = service();
  if (found == nullptr) return;
  // Each update resolves the kept call again with the updated keys. A callback with neither an
  // update nor an error sends nothing.
  auto registration = found->addUpdateListener(
      [call, bridge = bridge()](std::optional<platform::RemoteConfigUpdate> update,
                                std::optional<ServiceError> error) {
        if (error) {
          platform::logServiceError(bridge, kLogTag, *error);
          call->reject(error->localizedDescription);
        } else if (update) {
          JsArray keys(update->updatedKeys.begin(), update->updatedKeys.end());
          call->resolve(JsObject{{std::string(kUpdatedKeysKey), std::move(keys)}});
        }
      });
  // operator[] creates an empty slot for a new id, and the check below skips it.
  auto& slot = service_->registrations[*id];
  // A registration replaced under the same id would otherwise go on calling its listener with no
  // handle left to stop it.
  if (slot) slot->remove();
  slot = std::move(registration);
}

void RemoteConfigPlugin::removeConfigUpdateListener(const PluginCallPtr& call) {
  // The id to remove comes from the callbackId option, not from this call's own callback id.
  const std::optional<std::string> id = call->getString(kCallbackIdOption);
  if (!id) {
    call->reject(std::string(kMissingCallbackIdMessage));
    return;
  }
  // Unknown ids are ignored, and the call resolves either way.
  if (auto it = keptCalls_.find(*id); it != keptCalls_.end()) {
    if (bridge() != nullptr) bridge()->releaseCall(*it->second);
    keptCalls_.erase(it);
  }
  // The registration is removed from the service before its entry is erased, so the listener stops
  // firing.
  if (service_) {
    if (auto it = service_->registrations.find(*id); it != service_->registrations.end()) {
      it->second->remove();
      service_->registrations.erase(it);
    }
  }
  call->resolve();
}

void RemoteConfigPlugin::removeAllListeners(const PluginCallPtr& call) {
  // Releases every kept call and removes every service registration before the base class removes
  // the plugin's other listeners and answers the call.
  if (bridge() != nullptr) {
    for (const auto& [id, kept] : keptCalls_) bridge()->releaseCall(*kept);
  }
  keptCalls_.clear();
  if (service_) {
    for (auto& [id, registration] : service_->registrations) registration->remove();
    service_->registrations.clear();
  }
  platform::Plugin::removeAllListeners(call);
}

}  // namespace plugins
