// An analytics service for plugin tests: records every operation with its arguments, and reports
// the app instance id the test sets.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/analytics_service.h"

namespace platform::testing {

class FakeAnalyticsService final : public AnalyticsService {
 public:
  // One operation as it was called: the op and args names match the host journal's, byte
  // buffers as lower-case hex, absent values as null.
  struct Call {
    std::string op;
    JsObject args;
    friend bool operator==(const Call&, const Call&) = default;
  };

  std::optional<std::string> appInstanceId() override;
  void setUserId(std::optional<std::string> userId) override;
  void setUserProperty(std::optional<std::string> value, std::string name) override;
  void logEvent(std::string name, std::optional<JsObject> parameters) override;
  void setSessionTimeoutInterval(double seconds) override;
  void setAnalyticsCollectionEnabled(bool enabled) override;
  void resetAnalyticsData() override;
  void setConsent(ConsentSettings consent) override;
  void initiateOnDeviceConversionMeasurementWithEmailAddress(std::string emailAddress) override;
  void initiateOnDeviceConversionMeasurementWithPhoneNumber(std::string phoneNumber) override;
  void initiateOnDeviceConversionMeasurementWithHashedEmailAddress(Bytes sha256) override;
  void initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(Bytes sha256) override;

  void setAppInstanceId(std::optional<std::string> id);
  std::vector<Call> calls() const;

 private:
  void record(std::string op, JsObject args);

  mutable std::mutex mutex_;
  std::optional<std::string> appInstanceId_;
  std::vector<Call> calls_;
};

}  // namespace platform::testing
