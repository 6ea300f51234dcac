// The analytics service of the service family: measurement, consent and on-device conversion
// measurement. It reports no errors: every operation takes what it is given and returns.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation.h"
#include "platform/js_value.h"

namespace platform {

// The consent types and statuses the service knows, with the keys and values it names them by.
enum class ConsentType { kAdPersonalization, kAdStorage, kAdUserData, kAnalyticsStorage };
enum class ConsentStatus { kDenied, kGranted };

constexpr std::string_view consentTypeKey(ConsentType type) {
  switch (type) {
    case ConsentType::kAdPersonalization:
      return "ad_personalization";
    case ConsentType::kAdStorage:
      return "ad_storage";
    case ConsentType::kAdUserData:
      return "ad_user_data";
    case ConsentType::kAnalyticsStorage:
      return "analytics_storage";
  }
  return {};
}

constexpr std::string_view consentStatusValue(ConsentStatus status) {
  return status == ConsentStatus::kGranted ? "granted" : "denied";
}

using ConsentSettings = std::map<ConsentType, ConsentStatus>;

// Every operation may be called from any thread and returns without waiting for any network or
// storage work; none fails towards the caller.
class AnalyticsService {
 public:
  AnalyticsService() = default;
  virtual ~AnalyticsService() = default;
  AnalyticsService(const AnalyticsService&) = delete;
  AnalyticsService& operator=(const AnalyticsService&) = delete;

  // The app instance identifier, or nothing when the service has none.
  virtual std::optional<std::string> appInstanceId() = 0;
  // Sets the user id; nothing clears it.
  virtual void setUserId(std::optional<std::string> userId) = 0;
  // Sets the user property `name` to `value`; nothing clears the property.
  virtual void setUserProperty(std::optional<std::string> value, std::string name) = 0;
  // Logs the event `name` with `parameters` (taken as given: nested values included), or with
  // none. The service applies its own naming and size rules; it never reports them.
  virtual void logEvent(std::string name, std::optional<JsObject> parameters) = 0;
  // The inactivity interval after which a session ends, in seconds, unchecked.
  virtual void setSessionTimeoutInterval(double seconds) = 0;
  // Switches analytics collection on or off.
  virtual void setAnalyticsCollectionEnabled(bool enabled) = 0;
  // Clears all analytics data of this app instance, the app instance id included.
  virtual void resetAnalyticsData() = 0;
  // Sets the given consent types; types not in `consent` keep their setting.
  virtual void setConsent(ConsentSettings consent) = 0;

  // On-device conversion measurement with a user's e-mail address or phone number, as text or
  // as a 32-byte SHA-256 digest.
  virtual void initiateOnDeviceConversionMeasurementWithEmailAddress(std::string emailAddress) = 0;
  virtual void initiateOnDeviceConversionMeasurementWithPhoneNumber(std::string phoneNumber) = 0;
  virtual void initiateOnDeviceConversionMeasurementWithHashedEmailAddress(Bytes sha256) = 0;
  virtual void initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(Bytes sha256) = 0;
};

}  // namespace platform
