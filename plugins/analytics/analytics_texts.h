// The analytics plugin's fixed texts: registration, reject messages, the screen-view event, the
// session default, the consent vocabulary, the validation patterns and the mail domains.
#pragma once

#include <array>
#include <string_view>

#include "platform/analytics_service.h"

namespace plugins::analytics {

inline constexpr std::string_view kIdentifier = "FirebaseAnalyticsPlugin";
inline constexpr std::string_view kWebName = "FirebaseAnalytics";

inline constexpr std::string_view kKeyMissing = "key must be provided.";
inline constexpr std::string_view kNameMissing = "name must be provided.";
inline constexpr std::string_view kEnabledMissing = "enabled must be provided.";
inline constexpr std::string_view kNotImplemented = "Not implemented on iOS.";
inline constexpr std::string_view kConsentTypeMissing = "consentType must be provided.";
inline constexpr std::string_view kConsentStatusMissing = "consentStatus must be provided.";
inline constexpr std::string_view kEmailAddressMissing = "emailAddress must be provided.";
inline constexpr std::string_view kPhoneNumberMissing = "phoneNumber must be provided.";
inline constexpr std::string_view kEmailAddressToHashMissing =
    "emailAddressToHash must be provided.";
inline constexpr std::string_view kPhoneNumberToHashMissing = "phoneNumberToHash must be provided.";
inline constexpr std::string_view kInvalidEmail =
    "Invalid email format. Please provide a valid email address.";
inline constexpr std::string_view kInvalidPhone =
    "Invalid phone number format. Please provide a valid E.164 formatted phone number.";
// Only when the program provides no SHA-256 service, which the host always does.
inline constexpr std::string_view kDigestUnavailable = "SHA-256 is not available.";

inline constexpr std::string_view kScreenViewEvent = "screen_view";
inline constexpr std::string_view kScreenNameParameter = "screen_name";
inline constexpr std::string_view kScreenClassParameter = "screen_class";

inline constexpr double kDefaultSessionTimeoutSeconds = 1800.0;

// A web value and what it stands for.
template <typename T>
struct WebValue {
  std::string_view web;
  T value;
};

inline constexpr std::array<WebValue<platform::ConsentType>, 4> kConsentTypes{{
    {"AD_PERSONALIZATION", platform::ConsentType::kAdPersonalization},
    {"AD_STORAGE", platform::ConsentType::kAdStorage},
    {"AD_USER_DATA", platform::ConsentType::kAdUserData},
    {"ANALYTICS_STORAGE", platform::ConsentType::kAnalyticsStorage},
}};
inline constexpr std::array<WebValue<platform::ConsentStatus>, 2> kConsentStatuses{{
    {"DENIED", platform::ConsentStatus::kDenied},
    {"GRANTED", platform::ConsentStatus::kGranted},
}};

inline constexpr std::string_view kEmailPattern =
    R"(^[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\.[a-zA-Z]{2,}$)";
inline constexpr std::string_view kPhonePattern = R"(^\+[0-9]{1,3}[0-9]{1,12}$)";
static_assert(kEmailPattern.size() == 48 && kPhonePattern.size() == 25);

// The web-mail provider whose addresses the hashed e-mail method folds before hashing.
inline constexpr std::string_view kCanonicalMailDomain = "@gmail.com";
// The same provider's second domain: its addresses are the canonical domain's addresses.
inline constexpr std::string_view kAliasMailDomain = "@googlemail.com";

}  // namespace plugins::analytics
