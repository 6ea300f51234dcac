/*
 * Emulates an analytics service for the app. Each call is checked against naming and size limits,
 * and the resulting findings are written both to a warning line and to the call's journal entry; a
 * call is never refused because of findings. The settings the service keeps (collection, consent,
 * user id and properties, session timeout, app instance id) live in state_ under mutex_ and are
 * written through to the store scope kept_. A change takes the lock, starts the kept write and
 * updates state_, then waits for the write only after releasing the lock. keepIn reloads
 * everything from a store, and two device actions let a test set the instance id or read the
 * state.
 */
#include "host/services/analytics/analytics_service.h"

#include <cstdio>

#include "host/adapters/openssl_random.h"
#include "host/base/ascii.h"
#include "host/device/action_form.h"
#include "host/device/device_args.h"
#include "platform/crypto.h"

namespace host::services::analytics {

namespace {

using platform::JsObject;
using platform::JsValue;

// Names the journal component, prefixes every warning line and names the store scope.
constexpr std::string_view kComponent = "analytics";

// The service family's documented limits.
constexpr std::size_t kMaxNameLength = 40;  // event and parameter names
// These limits count characters (UTF-8 code points via characterCount), not bytes.
constexpr std::size_t kMaxParameters = 25;
constexpr std::size_t kMaxParameterText = 100;
constexpr std::size_t kMaxUserPropertyName = 24;
constexpr std::size_t kMaxUserPropertyValue = 36;
constexpr std::string_view kItemsParameter = "items";
// Prefixes the service keeps for itself. It keeps two more, named after the service family and
// its owner, which this codebase does not spell.
constexpr std::string_view kReservedPrefixes[] = {"ga_"};
// Longer names are cut in warnings, so that one bad value cannot flood the journal or a terminal.
constexpr std::size_t kMaxQuoted = 48;

JsValue orNull(const std::optional<std::string>& text) { return text ? JsValue(*text) : JsValue(); }

// Characters as the service counts them: code points of the UTF-8 text.
std::size_t characterCount(std::string_view text) {
  std::size_t count = 0;
  // Counts every byte that is not a continuation byte (10xxxxxx). For example, "é" is C3 A9: C3
  // counts and A9 does not, giving 1.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

// `text` in double quotes on one line: control characters escaped, cut after kMaxQuoted bytes.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  // The back-off makes the cut land on a lead byte. For example, if byte 48 continues a two-byte
  // character that starts at 47, end becomes 47 and 47 bytes are kept. Reading text[48] is in
  // range because the size exceeds 48.
  const bool cut = text.size() > kMaxQuoted;
  if (cut) {
    std::size_t end = kMaxQuoted;  // a character boundary: not inside a UTF-8 sequence
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
  }
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  out += cut ? "...\"" : "\"";
  return out;
}

// Uses ASCII classes, so a name holding any non-ASCII byte gets the "other characters" finding.
bool isNameCharacter(char c) { return ascii::isLetterOrDigit(c) || c == '_'; }

// The naming rule of events, parameters and user properties: 1 to `maxLength` letters, digits
// and underscores, starting with a letter, without a reserved prefix.
void checkName(std::string_view what, std::string_view name, std::size_t maxLength,
               std::vector<std::string>& findings) {
  // Made only for a finding: most names have none.
  const auto label = [what, name] { return std::string(what) + " " + quoted(name); };
  // The early return keeps name.front() below from running on an empty name.
  if (name.empty()) {
    findings.push_back(std::string(what) + " is empty");
    return;
  }
  // The checks do not stop at the first finding. For example, "1a-b" gets both the "does not start
  // with a letter" and the "other characters" findings.
  if (characterCount(name) > maxLength) {
    findings.push_back(label() + " is longer than " + std::to_string(maxLength) + " characters");
  }
  if (!ascii::isLetter(name.front())) findings.push_back(label() + " does not start with a letter");
  // The loop breaks after the first bad character, so this finding appears at most once per name.
  for (char c : name) {
    if (!isNameCharacter(c)) {
      findings.push_back(label() + " holds characters other than letters, digits and underscores");
      break;
    }
  }
  // starts_with is case-sensitive, so "GA_x" passes this check.
  for (std::string_view prefix : kReservedPrefixes) {
    if (name.starts_with(prefix)) {
      findings.push_back(label() + " starts with the reserved prefix " + quoted(prefix));
    }
  }
}

void checkParameterValue(std::string_view name, const JsValue& value,
                         std::vector<std::string>& findings) {
  const auto label = [name] { return "parameter " + quoted(name); };
  // The items parameter must be an array whose every element is an object; an empty array passes
  // because allObjects starts true, and any non-array fails.
  if (name == kItemsParameter) {
    const platform::JsArray* items = value.asArray();
    bool allObjects = items != nullptr;
    if (items != nullptr) {
      for (const JsValue& item : *items) allObjects = allObjects && item.isObject();
    }
    if (!allObjects) findings.push_back(label() + " must be an array of objects");
    return;
  }
  // Numbers and booleans pass silently, texts are only length-checked, and null, arrays and
  // objects each give a finding.
  switch (value.type()) {
    case JsValue::Type::kString:
      if (characterCount(*value.asString()) > kMaxParameterText) {
        findings.push_back(label() + " has a text value longer than " +
                           std::to_string(kMaxParameterText) + " characters");
      }
      break;
    case JsValue::Type::kNumber:
    case JsValue::Type::kBoolean:
      break;
    case JsValue::Type::kNull:
      findings.push_back(label() + " is null; only texts and numbers are logged");
      break;
    case JsValue::Type::kArray:
      findings.push_back(label() + " is an array; only texts and numbers are logged");
      break;
    case JsValue::Type::kObject:
      findings.push_back(label() + " is an object; only texts and numbers are logged");
      break;
  }
}

// 16 random bytes give a 32-character lowercase hex id; a failure of the random source is passed
// up as the error.
Result<std::string> freshInstanceId(RandomSource& random) {
  platform::Bytes bytes(16);
  if (Result<> filled = random.fill(bytes); !filled) return filled.error();
  return platform::lowerHex(bytes);
}

}  // namespace

std::vector<std::string> checkEvent(std::string_view name,
                                    const std::optional<JsObject>& parameters) {
  std::vector<std::string> findings;
  checkName("event name", name, kMaxNameLength, findings);
  if (!parameters) return findings;
  // Going over the count is a single finding, but every parameter is still checked. For example,
  // 30 parameters give the count finding plus any findings for each of the 30.
  if (parameters->size() > kMaxParameters) {
    findings.push_back(std::to_string(parameters->size()) + " parameters; at most " +
                       std::to_string(kMaxParameters) + " are logged");
  }
  for (const auto& [key, value] : *parameters) {
    checkName("parameter name", key, kMaxNameLength, findings);
    checkParameterValue(key, value, findings);
  }
  return findings;
}

std::vector<std::string> checkUserProperty(std::string_view name,
                                           const std::optional<std::string>& value) {
  std::vector<std::string> findings;
  checkName("user property name", name, kMaxUserPropertyName, findings);
  // A missing value (which clears the property) skips the length check.
  if (value && characterCount(*value) > kMaxUserPropertyValue) {
    findings.push_back("user property " + quoted(name) + " has a value longer than " +
                       std::to_string(kMaxUserPropertyValue) + " characters");
  }
  return findings;
}

namespace {

// What a fresh install holds: collection on, no consent given, no user id or properties, and the
// service's default session timeout of 30 minutes.
JsObject freshState() {
  return {{"collectionEnabled", true},
          {"consent", JsObject{}},
          {"userId", nullptr},
          {"userProperties", JsObject{}},
          {"sessionTimeout", 1800.0}};
}

}  // namespace

AnalyticsService::AnalyticsService(Journal& journal, RandomSource& random, WarningSink warnings)
    : journal_(journal), warnings_(std::move(warnings)), random_(random), state_(freshState()) {
  // With no sink given, each warning line goes to standard error.
  if (!warnings_) {
    warnings_ = [](std::string_view line) {
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
  }
}

std::optional<std::string> AnalyticsService::appInstanceId() {
  // Journaled on every query, including ones that end without an id.
  append("appInstanceId", {});
  {
    MutexLock lock(mutex_);
    if (hasIdentity_) return appInstanceId_;
  }
  // Made outside the lock (the source is a call); a query that made one meanwhile wins. Without
  // random bytes the service has no id to give, and the next query tries again.
  Result<std::string> made = freshInstanceId(random_);
  if (!made) return std::nullopt;
  KeptWrite kept;
  std::optional<std::string> id;
  {
    MutexLock lock(mutex_);
    if (!hasIdentity_) {
      appInstanceId_ = std::move(*made);
      hasIdentity_ = true;
      // Only the call that actually made the id writes it to the store. A call that lost the race
      // returns the winner's id and discards its own bytes.
      kept = keepIdentity();
    }
    id = appInstanceId_;
  }
  kept.wait();
  return id;
}

KeptWrite AnalyticsService::keepIdentity() {
  // Called under the lock. It stores the id string, null when the identity was set to none, or
  // false when there is no identity, for keepIn to tell these cases apart.
  return kept_.write("appInstanceId", hasIdentity_ ? orNull(appInstanceId_) : JsValue(false));
}

// The kept write starts under the lock so that store writes follow the order of the state changes;
// waiting after the lock is released lets other calls proceed in the meantime.
void AnalyticsService::change(std::string_view key, JsValue value) {
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    kept = kept_.write(key, value);
    state_.set(std::string(key), std::move(value));
  }
  kept.wait();
}

void AnalyticsService::setUserId(std::optional<std::string> userId) {
  append("setUserId", {{"userId", orNull(userId)}});
  change("userId", orNull(userId));
}

void AnalyticsService::setUserProperty(std::optional<std::string> value, std::string name) {
  // Findings only annotate the journal entry and the warning line; the property is still set.
  std::vector<std::string> findings = checkUserProperty(name, value);
  append("setUserProperty", {{"value", orNull(value)}, {"name", name}}, std::move(findings));
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    // Works on a copy, so state_ and the kept value are both replaced by the edited object.
    JsObject properties = *state_.find("userProperties")->asObject();
    // A property set to nothing is cleared.
    if (value) {
      properties.set(name, *value);
    } else {
      properties.erase(name);
    }
    kept = kept_.write("userProperties", properties);
    state_.set("userProperties", std::move(properties));
  }
  kept.wait();
}

void AnalyticsService::logEvent(std::string name, std::optional<JsObject> parameters) {
  // Findings do not stop the event from being logged.
  std::vector<std::string> findings = checkEvent(name, parameters);
  // Moved in: a list of entries would copy the parameters.
  JsObject args;
  args.reserve(2);
  args.append("name", std::move(name));
  args.append("parameters", parameters ? JsValue(std::move(*parameters)) : JsValue());
  append("logEvent", std::move(args), std::move(findings));
}

void AnalyticsService::setSessionTimeoutInterval(double seconds) {
  append("setSessionTimeout", {{"seconds", seconds}});
  change("sessionTimeout", seconds);
}

void AnalyticsService::setAnalyticsCollectionEnabled(bool enabled) {
  append("setCollectionEnabled", {{"enabled", enabled}});
  change("collectionEnabled", enabled);
}

void AnalyticsService::resetAnalyticsData() {
  // After a reset the store holds false for the id, so a later keepIn finds no identity, and the
  // next appInstanceId() query makes a fresh one.
  append("resetData", {});
  // The analytics data of the device go with the id: the user id and the user properties.
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    appInstanceId_.reset();
    hasIdentity_ = false;
    state_.set("userId", nullptr);
    state_.set("userProperties", JsObject{});
    // All three keys go to the store in one change.
    kept = kept_.change({{"appInstanceId", JsValue(false)},
                         {"userId", JsValue(nullptr)},
                         {"userProperties", JsValue(JsObject{})}});
  }
  kept.wait();
}

void AnalyticsService::setConsent(platform::ConsentSettings consent) {
  JsObject map;
  // Consent types and statuses are turned into their platform text names before they are journaled
  // and merged.
  for (const auto& [type, status] : consent) {
    map.set(std::string(platform::consentTypeKey(type)),
            std::string(platform::consentStatusValue(status)));
  }
  append("setConsent", {{"consent", map}});
  // Consent given is merged into what was given before: a type left out keeps its status.
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    JsObject merged = *state_.find("consent")->asObject();
    // For example, an earlier {a: granted} followed by a call with {b: denied} gives {a: granted,
    // b: denied}.
    for (const auto& [type, status] : map) merged.set(type, status);
    kept = kept_.write("consent", merged);
    state_.set("consent", std::move(merged));
  }
  kept.wait();
}

void AnalyticsService::initiateOnDeviceConversionMeasurementWithEmailAddress(
    std::string emailAddress) {
  // The conversion calls are only journaled; no state changes.
  append("conversionWithEmail", {{"emailAddress", std::move(emailAddress)}});
}

void AnalyticsService::initiateOnDeviceConversionMeasurementWithPhoneNumber(
    std::string phoneNumber) {
  append("conversionWithPhone", {{"phoneNumber", std::move(phoneNumber)}});
}

void AnalyticsService::initiateOnDeviceConversionMeasurementWithHashedEmailAddress(
    platform::Bytes sha256) {
  // Hashed variants record the digest as lowercase hex.
  append("conversionWithHashedEmail", {{"sha256", platform::lowerHex(sha256)}});
}

void AnalyticsService::initiateOnDeviceConversionMeasurementWithHashedPhoneNumber(
    platform::Bytes sha256) {
  append("conversionWithHashedPhone", {{"sha256", platform::lowerHex(sha256)}});
}

// Sets the identity even when id is none. The service then reports null, and appInstanceId()
// returns nothing without making an id until a reset.
void AnalyticsService::setAppInstanceId(std::optional<std::string> id) {
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    appInstanceId_ = std::move(id);
    hasIdentity_ = true;
    kept = keepIdentity();
  }
  kept.wait();
}

void AnalyticsService::keepIn(Store& store) {
  // Read before the lock is taken: the store is not reached under it.
  const KeptScope kept(&store, Keeper::device, std::string(kComponent));
  // "appInstanceId": the id, null for none, false when a reset cleared it; absent: a fresh
  // install, which makes one at the first query.
  std::optional<JsValue> id = kept.read("appInstanceId");
  // Starts from the fresh state, so keys that the fresh state does not hold are ignored, and
  // appInstanceId is handled separately below.
  JsObject state = freshState();
  const KeptRule rule = keptRule().rule;
  for (auto& [key, value] : kept.readAll()) {
    if (key != "appInstanceId" && state.find(key) != nullptr && !rule(key, value)) {
      state.set(key, std::move(value));
    }
  }
  MutexLock lock(mutex_);
  // kept_ is replaced, so later writes go to this store.
  kept_ = kept;
  // Kept value absent or false: no identity, so the next query makes one. Null: an identity with
  // no id. A string: that id.
  hasIdentity_ = id && !id->isBoolean();
  appInstanceId_ =
      id && id->isString() ? std::optional<std::string>(*id->asString()) : std::nullopt;
  state_ = std::move(state);
}

// The store's checks for each kept key; the app instance id accepts a string, null or false, but
// not true.
KeptScopeRule AnalyticsService::keptRule() {
  return {Keeper::device, std::string(kComponent),
          keptKeys({
              {"appInstanceId", "a string, null or false",
               [](const JsValue& value) {
                 return value.isString() || value.isNull() || value == JsValue(false);
               }},
              {"collectionEnabled", "a boolean",
               [](const JsValue& value) { return value.isBoolean(); }},
              {"consent", "an object of strings", isObjectOfStrings},
              {"userId", "a string or null",
               [](const JsValue& value) { return value.isString() || value.isNull(); }},
              {"userProperties", "an object of strings", isObjectOfStrings},
              {"sessionTimeout", "a number", [](const JsValue& value) { return value.isNumber(); }},
          })};
}

// Unlike appInstanceId(), this does not make an id or journal anything; a missing id shows as
// null.
JsObject AnalyticsService::state() const {
  MutexLock lock(mutex_);
  JsObject state = state_;
  state.set("appInstanceId", orNull(appInstanceId_));
  return state;
}

void AnalyticsService::registerActions(DeviceActions& actions) {
  actions.add({"analytics.setAppInstanceId",
               Journaling::kJournaled,
               form::object({{"id", form::nullable(form::text())}}),
               {{"id", "app-instance-1"}},
               "What the service reports as app instance id until the next reset."},
              [this](const JsObject& given) -> DeviceResult {
                // An argument error is returned before anything changes.
                DeviceArgs args(given);
                std::optional<std::string> id = args.stringOrNull("id");
                if (Result<> read = args.done(); !read) return read.error();
                setAppInstanceId(std::move(id));
                return {};
              });
  // Quiet, so reading the state leaves no journal entry.
  actions.add({"analytics.state",
               Journaling::kQuiet,
               form::none(),
               {},
               "What the service holds: app instance id, collection, consent, user id and "
               "properties, session timeout."},
              [this](const JsObject&) -> DeviceResult { return state(); });
}

// Findings are joined with "; " into one line, for example "analytics: logEvent: event name is
// empty", and are also added to the entry's "warnings" array. A call without findings gets no
// "warnings" key.
void AnalyticsService::append(std::string op, JsObject args, std::vector<std::string> warnings) {
  if (!warnings.empty()) {
    std::string line = std::string(kComponent) + ": " + op + ": ";
    platform::JsArray list;
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      line += (i == 0 ? "" : "; ") + warnings[i];
      list.emplace_back(std::move(warnings[i]));
    }
    args.set("warnings", std::move(list));
    warnings_(line);
  }
  journal_.append(std::string(kComponent), std::move(op), std::move(args));
}

}  // namespace host::services::analytics
