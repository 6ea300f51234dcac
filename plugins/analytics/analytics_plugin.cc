/*
 * Implements the analytics plugin. The constructor registers fourteen promise methods by web name,
 * and load() binds the analytics service from the environment. Each method reads its options,
 * rejects the call when a required one is missing or invalid, forwards to the service and
 * resolves. With no service bound, methods whose options pass their checks still resolve and do
 * nothing. The conversion-measurement methods validate with the environment's regex matcher, and
 * the hashed ones digest with its SHA-256 service before handing the bytes over.
 */
#include "plugins/analytics/analytics_plugin.h"

#include <optional>
#include <string>

#include "platform/app_core.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "plugins/analytics/analytics_texts.h"
#include "plugins/analytics/email_normalization.h"

namespace plugins {

namespace {

using platform::PluginCall;
using platform::PluginCallPtr;

// What `web` stands for in `vocabulary`; nothing for an absent value or one not in it (compared
// exactly, case included).
template <typename T, std::size_t N>
std::optional<T> fromWeb(const std::array<analytics::WebValue<T>, N>& vocabulary,
                         const std::optional<std::string>& web) {
  // An absent value falls through to nullopt just like an unknown one, so callers report both with
  // one missing-value rejection.
  if (web) {
    for (const auto& entry : vocabulary) {
      if (entry.web == *web) return entry.value;
    }
  }
  return std::nullopt;
}

// Without a matcher nothing can be shown valid, as with a pattern that does not compile.
bool matches(std::string_view pattern, std::string_view value) {
  platform::RegexMatcher* regex = platform::env().regex;
  // A null matcher yields false, so every validated option is rejected as invalid rather than
  // passed through.
  return regex != nullptr && regex->search(pattern, value);
}

// Reads the string option `key` and checks it against `pattern`: rejects `call` and yields
// nothing at the first failure.
std::optional<std::string> readValidated(PluginCall& call, std::string_view key,
                                         std::string_view missing, std::string_view pattern,
                                         std::string_view invalid) {
  // A missing key is rejected with `missing` before the pattern is tried, so absence and bad
  // format give different messages.
  std::optional<std::string> value = call.getString(key);
  if (!value) {
    call.reject(std::string(missing));
    return std::nullopt;
  }
  if (!matches(pattern, *value)) {
    call.reject(std::string(invalid));
    return std::nullopt;
  }
  return value;
}

// The digest of `text` as the byte buffer the service takes; rejects `call` and yields nothing
// when the program has no SHA-256 service.
std::optional<platform::Bytes> digestOrReject(PluginCall& call, std::string_view text) {
  // Checked before hashing: with no SHA-256 service the call is rejected, and the analytics
  // service is never called.
  platform::Sha256* sha256 = platform::env().sha256;
  if (sha256 == nullptr) {
    call.reject(std::string(analytics::kDigestUnavailable));
    return std::nullopt;
  }
  const platform::Sha256Digest digest = sha256->digest(text);
  // Copies every byte of the digest, from begin to end, into the buffer the service takes.
  return platform::Bytes(digest.begin(), digest.end());
}

}  // namespace

AnalyticsPlugin::AnalyticsPlugin(platform::Bridge* bridge) : Plugin(bridge) {
  setRegistration(std::string(analytics::kIdentifier), std::string(analytics::kWebName));
  using platform::ReturnKind;
  // Each method below ends every path in exactly one of resolve, reject or unimplemented. The four
  // conversion-measurement entries map long web names onto short member names.
  addMethods<AnalyticsPlugin>({
      {"getAppInstanceId", ReturnKind::kPromise, &AnalyticsPlugin::getAppInstanceId},
      {"setConsent", ReturnKind::kPromise, &AnalyticsPlugin::setConsent},
      {"setUserId", ReturnKind::kPromise, &AnalyticsPlugin::setUserId},
      {"setUserProperty", ReturnKind::kPromise, &AnalyticsPlugin::setUserProperty},
      {"setCurrentScreen", ReturnKind::kPromise, &AnalyticsPlugin::setCurrentScreen},
      {"logEvent", ReturnKind::kPromise, &AnalyticsPlugin::logEvent},
      {"setSessionTimeoutDuration", ReturnKind::kPromise,
       &AnalyticsPlugin::setSessionTimeoutDuration},
      {"setEnabled", ReturnKind::kPromise, &AnalyticsPlugin::setEnabled},
      {"isEnabled", ReturnKind::kPromise, &AnalyticsPlugin::isEnabled},
      {"resetAnalyticsData", ReturnKind::kPromise, &AnalyticsPlugin::resetAnalyticsData},
      {"initiateOnDeviceConversionMeasurementWithEmailAddress", ReturnKind::kPromise,
       &AnalyticsPlugin::withEmailAddress},
      {"initiateOnDeviceConversionMeasurementWithPhoneNumber", ReturnKind::kPromise,
       &AnalyticsPlugin::withPhoneNumber},
      {"initiateOnDeviceConversionMeasurementWithHashedEmailAddress", ReturnKind::kPromise,
       &AnalyticsPlugin::withHashedEmailAddress},
      {"initiateOnDeviceConversionMeasurementWithHashedPhoneNumber", ReturnKind::kPromise,
       &AnalyticsPlugin::withHashedPhoneNumber},
  });
}

void AnalyticsPlugin::load() {
  platform::Environment& environment = platform::env();
  // Configures the default app only when an app core is present; without one, load still goes on
  // to bind the service.
  if (environment.appCore != nullptr) platform::configureDefaultAppIfNeeded(*environment.appCore);
  // A missing analytics service leaves service_ null, which analytics() turns into a null pointer
  // that every method checks before use.
  service_ = environment.analytics != nullptr
                 ? std::make_shared<ServiceObject>(ServiceObject{*environment.analytics})
                 : nullptr;
}

platform::AnalyticsService* AnalyticsPlugin::analytics() const {
  return service_ ? &service_->analytics : nullptr;
}

void AnalyticsPlugin::getAppInstanceId(const PluginCallPtr& call) {
  platform::JsObject result;
  if (platform::AnalyticsService* service = analytics()) {
    // With no service or no instance id, the call resolves with an empty object rather than
    // rejecting.
    if (std::optional<std::string> id = service->appInstanceId()) {
      result.set("appInstanceId", std::move(*id));
    }
  }
  call->resolve(std::move(result));
}

void AnalyticsPlugin::setConsent(const PluginCallPtr& call) {
  const std::optional<platform::ConsentType> type =
      fromWeb(analytics::kConsentTypes, call->getString("type"));
  // The type is checked before the status, so a call missing both is rejected with the type
  // message only.
  if (!type) return call->reject(std::string(analytics::kConsentTypeMissing));
  const std::optional<platform::ConsentStatus> status =
      fromWeb(analytics::kConsentStatuses, call->getString("status"));
  if (!status) return call->reject(std::string(analytics::kConsentStatusMissing));
  if (platform::AnalyticsService* service = analytics()) {
    // Hands the service a single type and status pair.
    service->setConsent({{*type, *status}});
  }
  call->resolve();
}

void AnalyticsPlugin::setUserId(const PluginCallPtr& call) {
  // An absent userId is passed on as nullopt, not rejected.
  std::optional<std::string> userId = call->getString("userId");
  if (platform::AnalyticsService* service = analytics()) service->setUserId(std::move(userId));
  call->resolve();
}

void AnalyticsPlugin::setUserProperty(const PluginCallPtr& call) {
  std::optional<std::string> key = call->getString("key");
  if (!key) return call->reject(std::string(analytics::kKeyMissing));
  // Only the key is required; an absent value is forwarded as nullopt. The service takes the value
  // first, then the key.
  std::optional<std::string> value = call->getString("value");
  if (platform::AnalyticsService* service = analytics()) {
    service->setUserProperty(std::move(value), std::move(*key));
  }
  call->resolve();
}

void AnalyticsPlugin::setCurrentScreen(const PluginCallPtr& call) {
  std::optional<std::string> screenName = call->getString("screenName");
  std::optional<std::string> screenClass = call->getString("screenClassOverride");
  if (platform::AnalyticsService* service = analytics()) {
    platform::JsObject parameters;
    // Only the names given go into the parameters; with neither, the screen-view event is logged
    // with an empty parameter object.
    if (screenName)
      parameters.set(std::string(analytics::kScreenNameParameter), std::move(*screenName));
    if (screenClass)
      parameters.set(std::string(analytics::kScreenClassParameter), std::move(*screenClass));
    // The task holds the raw service pointer, so the service must still exist when the main queue
    // runs it; the call resolves before that.
    auto task = [service, parameters = std::move(parameters)] {
      service->logEvent(std::string(analytics::kScreenViewEvent), parameters);
    };
    // Without a main queue the event is still logged, on this thread, rather than lost.
    if (platform::MainQueue* mainQueue = platform::env().mainQueue) {
      mainQueue->async(std::move(task));
    } else {
      task();
    }
  }
  call->resolve();
}

void AnalyticsPlugin::logEvent(const PluginCallPtr& call) {
  std::optional<std::string> name = call->getString("name");
  if (!name) return call->reject(std::string(analytics::kNameMissing));
  // Absent params reach the service as nullopt; only the name is required.
  std::optional<platform::JsObject> parameters = call->getObject("params");
  if (platform::AnalyticsService* service = analytics()) {
    service->logEvent(std::move(*name), std::move(parameters));
  }
  call->resolve();
}

void AnalyticsPlugin::setSessionTimeoutDuration(const PluginCallPtr& call) {
  const std::optional<long long> duration = call->getInt("duration");
  if (platform::AnalyticsService* service = analytics()) {
    // Example: a duration of 1800 reaches the service as 1800.0; an absent duration uses
    // kDefaultSessionTimeoutSeconds instead.
    service->setSessionTimeoutInterval(duration ? static_cast<double>(*duration)
                                                : analytics::kDefaultSessionTimeoutSeconds);
  }
  call->resolve();
}

void AnalyticsPlugin::setEnabled(const PluginCallPtr& call) {
  const std::optional<bool> enabled = call->getBoolean("enabled");
  // An absent enabled rejects rather than defaulting, so collection is never switched by a call
  // that omits it.
  if (!enabled) return call->reject(std::string(analytics::kEnabledMissing));
  if (platform::AnalyticsService* service = analytics()) {
    service->setAnalyticsCollectionEnabled(*enabled);
  }
  call->resolve();
}

void AnalyticsPlugin::isEnabled(const PluginCallPtr& call) {
  // Answers unimplemented whether or not a service is bound; no other method here does so.
  call->unimplemented(std::string(analytics::kNotImplemented));
}

void AnalyticsPlugin::resetAnalyticsData(const PluginCallPtr& call) {
  if (platform::AnalyticsService* service = analytics()) service->resetAnalyticsData();
  call->resolve();
}

void AnalyticsPlugin::withEmailAddress(const PluginCallPtr& call) {
  std::optional<std::string> address =
      readValidated(*call, "emailAddress", analytics::kEmailAddressMissing,
                    analytics::kEmailPattern, analytics::kInvalidEmail);
  // readValidated has already rejected the call, so returning here keeps it from being answered
  // twice.
  if (!address) return;
  if (platform::AnalyticsService* service = analytics()) {
    service->initiateOnDeviceConversionMeasurementWithEmailAddress(std::move(*address));
  }
  call->resolve();
}

void AnalyticsPlugin::withPhoneNumber(const PluginCallPtr& call) {
  std::optional<std::string> number =
      readValidated(*call, "phoneNumber", analytics::kPhoneNumberMissing, analytics::kPhonePattern,
                    analytics::kInvalidPhone);
  if (!number) return;
  if (platform::AnalyticsService* service = analytics()) {
    service->initiateOnDeviceConversionMeasurementWithPhoneNumber(std::move(*number));
  }
  call->resolve();
}

void AnalyticsPlugin::withHashedEmailAddress(const PluginCallPtr& call) {
  const std::optional<std::string> address =
      readValidated(*call, "emailAddressToHash", analytics::kEmailAddressToHashMissing,
                    analytics::kEmailPattern, analytics::kInvalidEmail);
  if (!address) return;
  std::optional<platform::Bytes> digest =
      digestOrReject(*call, analytics::normalizeEmailForHashing(*address));
  if (!digest) return;
  if (platform::AnalyticsService* service = analytics()) {
    // The digest reaches the service only after validation and hashing both succeeded; the call
    // resolves even when no service is bound.
    service->initiateOnDeviceConversionMeasurementWithHashedEmailAddress(std::move(*digest));
  }
  call->resolve();
}

void AnalyticsPlugin::withHashedPhoneNumber(const PluginCallPtr& call) {
  const std::optional<std::string> number =
      readValidated(*call, "phoneNumberToHash", analytics::kPhoneNumberToHashMissing,
                    analytics::kPhonePattern, analytics::kInvalidPhone);
  if (!number) return;
  // The phone number is hashed exactly as validated, with no normalisation step.
  std::optional<platform::Bytes> digest = digestOrReject(*call, *number);
  if (!digest) return;
  if (platform::AnalyticsService* service = analytics()) {
    service->initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(std::move(*digest));
  }
  call->resolve();
}

}  // namespace plugins
