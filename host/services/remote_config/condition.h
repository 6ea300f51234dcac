// The remote-config condition language: an expression of terms joined by "&&", read once when a
// template is read and evaluated for the device at each fetch.
//
//   device.os == 'ios'                      device.country in ['US', 'CA']
//   device.language in ['en-US', 'de']      app.id == '1:1234:ios:abcd'
//   app.version.>=(['2.1.0'])               app.build.exactlyMatches(['42', '43'])
//   app.userProperty['tier'].contains(['gold'])   app.userProperty['age'] >= 21
//   app.customSignal['v'] >= version('1.2')       app.firebaseInstallationId in ['fid']
//   app.firstOpenTimestamp >= ('2026-01-31T14:37:47', 'America/Los_Angeles')
//   dateTime < dateTime('2026-06-01T00:00:00')    percent('seed') between 0 and 25
//   app.audiences.inAtLeastOne(['buyers'])        true, false
//
// Terms are joined by "&&" with a blank (space, tab or line break) on each side. Strings are
// quoted with ' or " (a backslash escapes the next character). The service's limits: at most
// kMaxInstallationIds installation ids in a condition; a custom signal's key has at most
// kMaxSignalKeyCharacters characters and each value compared with it at most
// kMaxSignalValueCharacters (kMaxSignalPatternCharacters for a regular expression); every regular
// expression compiles with RE2. A term about a value the device does not have is false. Our
// readings where the services' documentation is silent:
// `==`/`!=` take one operand; `.exactlyMatches`, `.contains` and `.matches` hold when one of the
// listed values does, `.notContains` when none does; `.matches` searches the value with RE2
// (anchor with ^ and $ for a whole match); languages match case-blind, and a language without
// region ('de') matches each of its regions; a number compares with a user property or custom
// signal that reads as a number; `percent` without a seed uses the empty seed;
// `percent between a and b` holds for a <= percentile < b; of the audience operators,
// `.inAtLeastOne` holds when the device is in one of the listed audiences or more, `.inAll` when
// it is in each, `.notInAtLeastOne` when one or more of them is not the device's and `.notInAll`
// when none is (audience names compare exactly).
//
// Our own limits, beyond the service's, bound what one evaluation costs whatever a template or a
// device holds (docs/protocol.md has each with its refusal): an expression's length, its terms,
// the regular expressions and substrings it searches for, each regular expression's memory; and a
// user property is read only up to kMaxReadCharacters (a longer one makes its terms false, and the
// evaluation notes it). The regular expressions are compiled when the expression is read and kept
// with it, so that an evaluation compiles nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/adapters/re2_matcher.h"
#include "host/base/result.h"
#include "host/base/time_text.h"
#include "host/services/common/time_zones.h"
#include "host/services/remote_config/device_facts.h"
#include "platform/crypto.h"

namespace host::services::remote_config {

inline constexpr std::size_t kMaxInstallationIds = 50;  // in one condition
inline constexpr std::size_t kMaxSignalKeyCharacters = 250;
inline constexpr std::size_t kMaxSignalValueCharacters = 500;
inline constexpr std::size_t kMaxSignalPatternCharacters = 250;

// Ours. An expression's length and its terms.
inline constexpr std::size_t kMaxExpressionCharacters = 4'096;
inline constexpr std::size_t kMaxTerms = 10;
// The values an expression searches for in a text: regular expressions (`.matches`), and
// substrings (`.contains`, `.notContains`).
inline constexpr std::size_t kMaxPatterns = 5;
inline constexpr std::size_t kMaxSubstrings = 5;
// What RE2 may use for one regular expression: its compiled program and the caches its searches
// fill (RE2's max_mem). A pattern whose program does not fit is refused.
inline constexpr std::int64_t kPatternMemoryBytes = 64 * 1024;
// The longest user property a term reads; a longer one makes the term false. (A custom signal is
// at most kMaxCustomSignalValueCharacters, which is as long, when the device takes it.)
inline constexpr std::size_t kMaxReadCharacters = 500;

enum class Comparison { kLess, kLessOrEqual, kEqual, kNotEqual, kGreater, kGreaterOrEqual };

// What a term is about.
enum class Subject {
  kPlatform,
  kCountry,
  kLanguage,
  kAppId,
  kAppVersion,
  kAppBuild,
  kUserProperty,
  kCustomSignal,
  kInstallationId,
};

// `true` or `false`.
struct ConstantTerm {
  bool value = true;
};
// A subject that equals (or not) one text, or is one of a list: device.os, app.id, device.country,
// device.language, app.firebaseInstallationId.
struct MembershipTerm {
  Subject subject = Subject::kPlatform;
  bool negated = false;  // `!=`
  std::vector<std::string> values;
};
// A text operator over a version, a build, a user property or a custom signal.
struct TextTerm {
  enum class Op { kExactlyMatches, kContains, kNotContains, kMatches };
  Subject subject = Subject::kAppVersion;
  std::string name;  // user property or custom signal
  Op op = Op::kExactlyMatches;
  std::vector<std::string> values;
  std::vector<BoundedRegex> patterns;  // kMatches: the values compiled, in the same order
};
// A comparison as versions (app.version, app.build, `version(...)`) or as numbers.
struct CompareTerm {
  Subject subject = Subject::kAppVersion;
  std::string name;  // user property or custom signal
  Comparison comparison = Comparison::kEqual;
  bool asVersion = true;
  std::string version;
  double number = 0;
};
// dateTime or app.firstOpenTimestamp against an instant.
struct TimeTerm {
  bool firstOpen = false;
  Comparison comparison = Comparison::kLess;
  std::chrono::sys_seconds instant;
};
// The device's percentile for `seed`, in micro-percent (0 to 99,999,999).
struct PercentTerm {
  std::string seed;
  bool between = false;
  Comparison comparison = Comparison::kLess;  // when not between
  std::uint64_t bound = 0;                    // when not between
  std::uint64_t low = 0, high = 0;            // when between
};

// app.audiences.<op>([names]): the device's audiences against the names listed.
struct AudienceTerm {
  enum class Op { kInAtLeastOne, kNotInAtLeastOne, kInAll, kNotInAll };
  Op op = Op::kInAtLeastOne;
  std::vector<std::string> audiences;
};

using Term = std::variant<ConstantTerm, MembershipTerm, TextTerm, CompareTerm, TimeTerm,
                          PercentTerm, AudienceTerm>;

// A condition expression read: its terms, all of which must hold.
struct ConditionExpression {
  std::vector<Term> terms;
  // The sum of its regular expressions' program sizes (BoundedRegex::programSize): what its
  // searches cost per character read when RE2's caches do not help.
  std::size_t programSize = 0;
};

// Reads `text`. A fault says what and where: "\"||\" at character 17: terms are joined with
// \"&&\" only". Zone names are looked up in `zones`; an unknown zone is a fault.
Result<ConditionExpression> parseCondition(std::string_view text, const TimeZones& zones);

// What an expression is evaluated against. `now` is the time of the fetch, given by the caller.
// When `unread` is given, the names of the user properties that a term asked about and could not
// read (longer than kMaxReadCharacters) are added to it.
struct Evaluation {
  const DeviceFacts& facts;
  Instant now;
  platform::Sha256& sha256;
  std::set<std::string, std::less<>>* unread = nullptr;
};

// Whether every term holds for the device.
bool holds(const ConditionExpression& expression, const Evaluation& evaluation);

// The device's percentile for `seed`: the first 8 bytes of SHA-256 of seed + "." + installation
// id, read big-endian, modulo 100,000,000, in micro-percent.
std::uint64_t percentile(platform::Sha256& sha256, std::string_view seed,
                         std::string_view installationId);

// Compares versions by their dot-separated parts: numerically where both parts are digits, as
// text otherwise; a missing part counts as 0 ("1.2" == "1.2.0" < "1.10"). Negative, 0 or positive.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace host::services::remote_config
