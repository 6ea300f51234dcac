/*
 * Turns each analytics call into a recorded op name and argument object, kept in call order behind
 * one mutex that also guards the app instance id the test sets. Absent optionals become null
 * values and digest bytes become lower-case hex, so a test can compare whole calls by equality.
 */
#include "platform/testing/fake_analytics.h"

#include "platform/crypto.h"

namespace platform::testing {

namespace {
// An absent text becomes the null JsValue, so the argument key is still present in the record.
JsValue orNull(const std::optional<std::string>& text) { return text ? JsValue(*text) : JsValue(); }
}  // namespace

std::optional<std::string> FakeAnalyticsService::appInstanceId() {
  // Recorded before taking the lock, since record locks the same non-recursive mutex itself.
  record("appInstanceId", {});
  std::lock_guard lock(mutex_);
  return appInstanceId_;
}

void FakeAnalyticsService::setUserId(std::optional<std::string> userId) {
  record("setUserId", {{"userId", orNull(userId)}});
}

void FakeAnalyticsService::setUserProperty(std::optional<std::string> value, std::string name) {
  record("setUserProperty", {{"value", orNull(value)}, {"name", name}});
}

void FakeAnalyticsService::logEvent(std::string name, std::optional<JsObject> parameters) {
  record("logEvent",
         {{"name", name}, {"parameters", parameters ? JsValue(*parameters) : JsValue()}});
}

void FakeAnalyticsService::setSessionTimeoutInterval(double seconds) {
  record("setSessionTimeout", {{"seconds", seconds}});
}

void FakeAnalyticsService::setAnalyticsCollectionEnabled(bool enabled) {
  record("setCollectionEnabled", {{"enabled", enabled}});
}

void FakeAnalyticsService::resetAnalyticsData() { record("resetData", {}); }

void FakeAnalyticsService::setConsent(ConsentSettings consent) {
  JsObject map;
  // Each consent entry becomes one key of the recorded object; an empty setting records an empty
  // object.
  for (const auto& [type, status] : consent) {
    map.set(std::string(consentTypeKey(type)), consentStatusValue(status));
  }
  record("setConsent", {{"consent", map}});
}

void FakeAnalyticsService::initiateOnDeviceConversionMeasurementWithEmailAddress(
    std::string emailAddress) {
  record("conversionWithEmail", {{"emailAddress", emailAddress}});
}

void FakeAnalyticsService::initiateOnDeviceConversionMeasurementWithPhoneNumber(
    std::string phoneNumber) {
  record("conversionWithPhone", {{"phoneNumber", phoneNumber}});
}

void FakeAnalyticsService::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
    Bytes sha256) {
  // The raw digest is recorded as lower-case hex text, so bytes 0x0a 0x0b appear as "0a0b".
  record("conversionWithHashedEmail", {{"sha256", lowerHex(sha256)}});
}

void FakeAnalyticsService::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
    Bytes sha256) {
  record("conversionWithHashedPhone", {{"sha256", lowerHex(sha256)}});
}

void FakeAnalyticsService::setAppInstanceId(std::optional<std::string> id) {
  std::lock_guard lock(mutex_);
  appInstanceId_ = std::move(id);
}

std::vector<FakeAnalyticsService::Call> FakeAnalyticsService::calls() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the test's snapshot does not change as later calls are recorded.
  return calls_;
}

void FakeAnalyticsService::record(std::string op, JsObject args) {
  std::lock_guard lock(mutex_);
  calls_.push_back({std::move(op), std::move(args)});
}

}  // namespace platform::testing
