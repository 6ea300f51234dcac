// Remote-config templates: the model, read from a document with every rule and limit of the
// service (a refusal names the place: `parameters["1st_banner"]: a key starts with a letter or
// "_"`), and written back in the REST shape. Field names may be given in lowerCamelCase or
// snake_case; the template is written in lowerCamelCase.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/base/time_text.h"
#include "host/services/common/rest_error.h"
#include "host/services/common/time_zones.h"
#include "host/services/remote_config/condition.h"
#include "platform/crypto.h"
#include "platform/js_value.h"

namespace host::services::remote_config {

// The service's limits, enforced by readTemplate; nothing smaller is.
inline constexpr std::size_t kMaxParameters = 3'000;
inline constexpr std::size_t kMaxConditions = 2'000;
inline constexpr std::size_t kMaxValueCharacters = 1'000'000;  // all values of a template
inline constexpr std::size_t kMaxKeyCharacters = 256;
inline constexpr std::size_t kMaxConditionNameCharacters = 100;
inline constexpr std::size_t kMaxGroupNameCharacters = 256;
inline constexpr std::size_t kMaxDescriptionCharacters = 256;  // parameters and groups
inline constexpr std::size_t kMaxVersionDescriptionCharacters = 1'024;
// How many versions the service keeps, the newest, and for how long: an older version is deleted
// (the one served stays whatever its age).
inline constexpr std::size_t kKeptVersions = 300;
inline constexpr std::chrono::days kKeptVersionDays{90};

// Ours, beside the conditions' own (condition.h): the size of all the compiled regular expressions
// of a template, in RE2's instructions (ConditionExpression::programSize). A search costs up to
// its program's size per character read when RE2's caches do not help, so that this bounds what
// a fetch costs whatever patterns a template holds, and what its compiled patterns take.
inline constexpr std::size_t kMaxProgramSize = 20'000;

// {"useInAppDefault": true}: the key is left out of a fetch, so that the app uses its default.
struct InAppDefault {
  friend bool operator==(const InAppDefault&, const InAppDefault&) = default;
};
struct PersonalizationValue {
  std::string personalizationId;
  friend bool operator==(const PersonalizationValue&, const PersonalizationValue&) = default;
};
// `value` for the devices whose percentile for the seed `rolloutId` is below `percent`.
struct RolloutValue {
  std::string rolloutId;
  std::string value;
  double percent = 0;  // 0 to 100
  friend bool operator==(const RolloutValue&, const RolloutValue&) = default;
};
// {"value": text} (the string alternative) or one of the forms above.
using ParameterValue = std::variant<std::string, InAppDefault, PersonalizationValue, RolloutValue>;

enum class ValueType { kString, kBoolean, kNumber, kJson };

struct ConditionalValue {
  std::size_t condition = 0;  // index in Template::conditions
  ParameterValue value;
};

struct Parameter {
  std::string key;
  std::optional<ParameterValue> defaultValue;
  std::vector<ConditionalValue> conditionalValues;  // in the document's order
  std::string description;                          // empty: none
  ValueType valueType = ValueType::kString;
};

struct Condition {
  std::string name;
  std::string expression;  // as written
  ConditionExpression parsed;
  std::string tagColor;     // empty: none
  std::string description;  // empty: none
};

struct ParameterGroup {
  std::string name;
  std::string description;  // empty: none
  std::vector<Parameter> parameters;
};

enum class UpdateOrigin { kUnspecified, kConsole, kRestApi };
enum class UpdateType { kUnspecified, kIncrementalUpdate, kForcedUpdate, kRollback };

struct Version {
  std::int64_t number = 0;  // 0: never published
  std::optional<Instant> updateTime;
  std::string updateUserEmail;  // empty: none
  std::string description;      // empty: none; the only field a client sets
  UpdateOrigin updateOrigin = UpdateOrigin::kUnspecified;
  UpdateType updateType = UpdateType::kUnspecified;
  std::optional<std::int64_t> rollbackSource;
  bool isLegacy = false;
};

struct Template {
  std::vector<Condition> conditions;  // in priority order: the first that holds wins
  std::vector<Parameter> parameters;  // the top level, in the document's order
  std::vector<ParameterGroup> parameterGroups;
  Version version;
};

// Reads a template as a client gives it: {"conditions"?, "parameters"?, "parameterGroups"?,
// "version"?}. Of the version only "description" is read (the rest is the service's to set), so
// a template read from the service may be sent back as it is. Conditions are parsed with `zones`.
// A template that breaks a rule is refused whole, with a 400 that names the place.
RestResult<Template> readTemplate(const platform::JsValue& document, const TimeZones& zones);

// The template in the REST shape: {"conditions" (when there are), "parameters",
// "parameterGroups" (when there are), "version"}; every parameter with its "valueType".
platform::JsObject templateToJs(const Template& tmpl);

// {"versionNumber": "7", "updateTime", "updateUser": {"email"}, "description", "updateOrigin",
// "updateType", "rollbackSource", "isLegacy"}: the fields that are set.
platform::JsObject versionToJs(const Version& version);
// Reads what versionToJs wrote (a version kept by the service).
RestResult<Version> readVersion(const platform::JsValue& value);

// The template's ETag: "etag-<version number>-<16 hex digits of the SHA-256 of its REST form>".
std::string templateEtag(const Template& tmpl, platform::Sha256& sha256);

// The number of parameters, at the top level and in groups.
std::size_t parameterCount(const Template& tmpl);

}  // namespace host::services::remote_config
