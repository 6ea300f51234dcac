#include "host/services/remote_config/remote_config_template.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

namespace host {

namespace {

using platform::JsObject;
using platform::JsValue;

constexpr std::array<std::string_view, 6> kTrueTexts = {"1", "true", "t", "yes", "y", "on"};

// `parameters["key"]`, the way error messages point at a member.
std::string member(std::string_view path, std::string_view key) {
  return std::string(path) + "[\"" + std::string(key) + "\"]";
}

// Reads one parameter into `served`; an error when it is not in the format.
Result<> readParameter(const std::string& path, const std::string& key, const JsValue& parameter,
                       RemoteConfigValues& served) {
  const JsObject* object = parameter.asObject();
  if (object == nullptr) return fail(path + " must be an object");
  const JsValue* defaultValue = object->find("defaultValue");
  if (defaultValue == nullptr) return {};  // only conditional values: nothing served by default
  const JsObject* fields = defaultValue->asObject();
  if (fields == nullptr) return fail(path + ".defaultValue must be an object");
  const JsValue* value = fields->find("value");
  const JsValue* useInAppDefault = fields->find("useInAppDefault");
  if (value != nullptr && !value->isString()) {
    return fail(path + ".defaultValue.value must be a string");
  }
  if (useInAppDefault != nullptr && !useInAppDefault->isBoolean()) {
    return fail(path + ".defaultValue.useInAppDefault must be a boolean");
  }
  const bool inApp = useInAppDefault != nullptr && *useInAppDefault->asBoolean();
  if (value != nullptr && inApp) {
    return fail(path + ".defaultValue has both \"value\" and \"useInAppDefault\"");
  }
  if (value != nullptr) {
    served[key] = *value->asString();
  } else if (!inApp) {
    return fail(path + ".defaultValue needs \"value\" (a string) or \"useInAppDefault\": true");
  }
  return {};
}

// Reads a `parameters` object. Every key may stand only once in the whole template.
Result<> readParameters(const std::string& path, const JsValue& parameters,
                        std::set<std::string, std::less<>>& seen, RemoteConfigValues& served) {
  const JsObject* object = parameters.asObject();
  if (object == nullptr) return fail(path + " must be an object");
  for (const auto& [key, parameter] : *object) {
    const std::string where = member(path, key);
    if (!seen.insert(key).second) {
      return fail(where + ": the parameter \"" + key + "\" is defined more than once");
    }
    if (Result<> read = readParameter(where, key, parameter, served); !read) return read;
  }
  return {};
}

}  // namespace

Result<RemoteConfigValues> parseRemoteConfigTemplate(const JsValue& tmpl) {
  const JsObject* object = tmpl.asObject();
  if (object == nullptr) return fail("template must be an object");
  RemoteConfigValues served;
  std::set<std::string, std::less<>> seen;
  const auto inTemplate = [](const Error& fault) { return fail("template: " + fault.message); };
  if (const JsValue* parameters = object->find("parameters")) {
    if (Result<> read = readParameters("parameters", *parameters, seen, served); !read) {
      return inTemplate(read.error());
    }
  }
  if (const JsValue* groups = object->find("parameterGroups")) {
    const JsObject* groupObject = groups->asObject();
    if (groupObject == nullptr) return fail("template: parameterGroups must be an object");
    for (const auto& [name, group] : *groupObject) {
      const std::string where = member("parameterGroups", name);
      const JsObject* groupFields = group.asObject();
      if (groupFields == nullptr) return fail("template: " + where + " must be an object");
      const JsValue* parameters = groupFields->find("parameters");
      if (parameters == nullptr) continue;
      if (Result<> read = readParameters(where + ".parameters", *parameters, seen, served); !read) {
        return inTemplate(read.error());
      }
    }
  }
  return served;
}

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
    return std::equal(text.begin(), text.end(), truth.begin(), truth.end(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == b;
    });
  });
}

double remoteConfigNumber(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return 0;
  text = text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
  // from_chars takes no plus sign; a sign must still be followed by the number itself.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  double number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(number)) return 0;
  return number;
}

platform::RemoteConfigValue makeRemoteConfigValue(std::string_view text,
                                                  platform::RemoteConfigSource source) {
  return {std::string(text), remoteConfigBoolean(text), remoteConfigNumber(text), source};
}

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
  std::sort(changed.begin(), changed.end());
  return changed;
}

}  // namespace host
