/*
 * Reads in-app defaults, derives the boolean and number forms of a value's text, and finds the
 * keys that differ between two configurations. makeRemoteConfigValue builds its forms from
 * remoteConfigBoolean and remoteConfigNumber.
 */
#include "host/services/remote_config/remote_config_template.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include "host/base/ascii.h"

namespace host::services::remote_config {

using platform::JsObject;
using platform::JsValue;

namespace {

// The texts that read as true. They are compared without regard to letter case and with no
// trimming.
constexpr std::array<std::string_view, 6> kTrueTexts = {"1", "true", "t", "yes", "y", "on"};

}  // namespace

// Stops at the first member that is not a string, so no partial defaults come back on failure.
Result<RemoteConfigValues> parseRemoteConfigDefaults(const JsValue& values) {
  const JsObject* object = values.asObject();
  if (object == nullptr) return fail("defaults must be an object of strings");
  RemoteConfigValues defaults;
  for (const auto& [key, value] : *object) {
    const std::string* text = value.asString();
    if (text == nullptr) return fail("the default of \"" + key + "\" must be a string");
    defaults[key] = *text;
  }
  return defaults;
}

bool remoteConfigBoolean(std::string_view text) {
  return std::any_of(kTrueTexts.begin(), kTrueTexts.end(), [text](std::string_view truth) {
    return ascii::equalsCaseBlind(text, truth);
  });
}

// Unlike the boolean form, surrounding blanks are trimmed. For example, " 12 " is read as 12,
// while blanks alone or an empty text give 0.
double remoteConfigNumber(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return 0;
  // Runs from the first to the last non-blank character; the npos case has already returned.
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  // from_chars takes no plus sign; a sign must still be followed by the number itself.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be used. "12abc" stops early and gives 0, and "inf" or "nan" are parsed
  // but are not finite, so they also give 0.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return 0;
  return number;
}

platform::RemoteConfigValue makeRemoteConfigValue(std::string_view text,
                                                  platform::RemoteConfigSource source) {
  return {std::string(text), remoteConfigBoolean(text), remoteConfigNumber(text), source};
}

// A key with a changed text is found in the first loop. The second loop adds only the keys that
// are new in `after`, so no key is pushed twice.
std::vector<std::string> changedRemoteConfigKeys(const RemoteConfigValues& before,
                                                 const RemoteConfigValues& after) {
  std::vector<std::string> changed;
  for (const auto& [key, text] : before) {
    auto it = after.find(key);
    if (it == after.end() || it->second != text) changed.push_back(key);
  }
  for (const auto& [key, text] : after) {
    if (!before.contains(key)) changed.push_back(key);
  }
  // The map order of each loop alone would not keep the added keys in place among the rest.
  std::sort(changed.begin(), changed.end());
  return changed;
}

}  // namespace host::services::remote_config
