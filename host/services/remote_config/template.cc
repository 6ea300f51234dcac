/*
 * Reads remote-config template documents into Template values, checking each field, limit and
 * cross-reference, and writes templates and versions back out as JS objects. readTemplate uses a
 * fresh Reader for each document. The Reader reads the conditions first, so that conditional
 * values in the top-level parameters and in each group can name them. It keeps running state over
 * the whole template: the condition-name index, the key-to-group map, the parameter count and the
 * value-character total. templateToJs, versionToJs and templateEtag go the other way, and the etag
 * hashes the written form. readVersion reads a version object on its own, with its own field list.
 */
#include "host/services/remote_config/template.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "host/base/ascii.h"
#include "host/services/common/document.h"
#include "host/wire/wire.h"

namespace host::services::remote_config {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// "etag" is what the service's SDKs write into an exported template; the precondition travels
// in If-Match, so it is read only as a string and otherwise ignored.
constexpr std::array<std::string_view, 5> kTemplateFields = {"conditions", "parameters",
                                                             "parameterGroups", "version", "etag"};
// Each array lists the member names handed to Fields::read for one kind of object. readValue also
// walks kValueFields in this order to find the one form a value uses.
constexpr std::array<std::string_view, 4> kConditionFields = {"name", "expression", "tagColor",
                                                              "description"};
constexpr std::array<std::string_view, 4> kParameterFields = {"defaultValue", "conditionalValues",
                                                              "description", "valueType"};
constexpr std::array<std::string_view, 4> kValueFields = {"value", "useInAppDefault",
                                                          "personalizationValue", "rolloutValue"};
constexpr std::array<std::string_view, 1> kPersonalizationFields = {"personalizationId"};
constexpr std::array<std::string_view, 3> kRolloutFields = {"rolloutId", "value", "percent"};
constexpr std::array<std::string_view, 2> kGroupFields = {"description", "parameters"};
constexpr std::array<std::string_view, 8> kVersionFields = {
    "versionNumber", "updateTime", "updateUser",     "description",
    "updateOrigin",  "updateType", "rollbackSource", "isLegacy"};
constexpr std::array<std::string_view, 1> kUserFields = {"email"};

// The tag colours a condition may name. An empty tagColor counts as none and is not checked
// against this list.
constexpr std::array<std::string_view, 12> kTagColors = {"CONDITION_DISPLAY_COLOR_UNSPECIFIED",
                                                         "BLUE",
                                                         "BROWN",
                                                         "CYAN",
                                                         "DEEP_ORANGE",
                                                         "GREEN",
                                                         "INDIGO",
                                                         "LIME",
                                                         "ORANGE",
                                                         "PINK",
                                                         "PURPLE",
                                                         "TEAL"};

// Each enum paired with its name on the wire. nameOf and enumOf search these tables linearly in
// both directions.
constexpr std::array<std::pair<ValueType, std::string_view>, 4> kValueTypes = {{
    {ValueType::kString, "STRING"},
    {ValueType::kBoolean, "BOOLEAN"},
    {ValueType::kNumber, "NUMBER"},
    {ValueType::kJson, "JSON"},
}};
constexpr std::array<std::pair<UpdateOrigin, std::string_view>, 3> kOrigins = {{
    {UpdateOrigin::kUnspecified, "REMOTE_CONFIG_UPDATE_ORIGIN_UNSPECIFIED"},
    {UpdateOrigin::kConsole, "CONSOLE"},
    {UpdateOrigin::kRestApi, "REST_API"},
}};
constexpr std::array<std::pair<UpdateType, std::string_view>, 4> kUpdateTypes = {{
    {UpdateType::kUnspecified, "REMOTE_CONFIG_UPDATE_TYPE_UNSPECIFIED"},
    {UpdateType::kIncrementalUpdate, "INCREMENTAL_UPDATE"},
    {UpdateType::kForcedUpdate, "FORCED_UPDATE"},
    {UpdateType::kRollback, "ROLLBACK"},
}};

// An enum value missing from the table falls back to the name of the first entry; for kOrigins
// that is "REMOTE_CONFIG_UPDATE_ORIGIN_UNSPECIFIED".
template <class Enum, std::size_t N>
std::string_view nameOf(const std::array<std::pair<Enum, std::string_view>, N>& names, Enum e) {
  for (const auto& [value, name] : names) {
    if (value == e) return name;
  }
  return names.front().second;
}

// The match is exact and case-sensitive, so "console" gives nullopt where "CONSOLE" gives
// kConsole.
template <class Enum, std::size_t N>
std::optional<Enum> enumOf(const std::array<std::pair<Enum, std::string_view>, N>& names,
                           std::string_view text) {
  for (const auto& [value, name] : names) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// Why `key` is no parameter key, or empty when it is one.
std::string_view keyFault(std::string_view key) {
  // The checks run in order and the first failure gives the message. For example, "9a" passes the
  // length check and fails on its first character. An empty result is read by the caller as a
  // valid key.
  const std::size_t length = characterCount(key);
  if (length == 0 || length > kMaxKeyCharacters) return "a key has 1 to 256 characters";
  if (!ascii::isLetter(key.front()) && key.front() != '_')
    return "a key starts with a letter or \"_\"";
  if (!std::all_of(key.begin(), key.end(),
                   [](char c) { return ascii::isLetterOrDigit(c) || c == '_'; })) {
    return "a key has only letters, digits and \"_\"";
  }
  return {};
}

// A decimal number: an optional sign, digits with an optional fraction (or a fraction alone), an
// optional exponent.
bool isDecimalNumber(std::string_view text) {
  // Walks the text once with `at`. Blanks are not allowed anywhere, so " 1" fails: no digit stands
  // at the start and the mantissa count stays 0.
  std::size_t at = 0;
  const auto digitsFrom = [&] {
    const std::size_t start = at;
    while (at < text.size() && ascii::isDigit(text[at])) ++at;
    return at - start;
  };
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
  std::size_t mantissa = digitsFrom();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digitsFrom();
  }
  // The mantissa counts digits on both sides of the point, so ".5" and "5." pass and "." alone
  // fails.
  if (mantissa == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
    // An exponent marker needs at least one digit after its optional sign: "1e" and "1e+" fail,
    // while "1e+5" passes.
    if (digitsFrom() == 0) return false;
  }
  return at == text.size();
}

// Whether `value` is of `type`; the error says what a value of the type is.
Result<> checkValueType(std::string_view value, ValueType type) {
  switch (type) {
    case ValueType::kString:
      return {};
    case ValueType::kBoolean:
      // Only the two words are accepted, in any case. "TRUE" passes, but "1" and "yes" fail here,
      // even though the boolean form of a config value reads them as true.
      if (ascii::equalsCaseBlind(value, "true") || ascii::equalsCaseBlind(value, "false"))
        return {};
      return fail("a BOOLEAN value is \"true\" or \"false\"");
    case ValueType::kNumber:
      if (isDecimalNumber(value)) return {};
      return fail("a NUMBER value is a decimal number");
    case ValueType::kJson: {
      // JSON values are decoded with the document limits, except that repeated keys are accepted
      // and the member count of an object is unbounded (the largest size_t).
      wire::Limits limits = documentLimits();
      limits.refuseRepeatedKeys = false;
      limits.maxObjectMembers = static_cast<std::size_t>(-1);
      const auto decoded = wire::decode(value, limits);
      if (decoded) return {};
      return fail("a JSON value is valid JSON: " + decoded.error().message);
    }
  }
  // Reached only for a ValueType outside the four listed cases, which is then accepted like a
  // string.
  return {};
}

// Reads the templates' documents; one reader reads one template.
class Reader {
 public:
  explicit Reader(const TimeZones& zones) : zones_(zones) {}

  // Builds the template from the recognised fields. The fields are looked up by name, so the order
  // here, not the document's, decides what is read first.
  RestResult<Template> read(const JsValue& document) {
    const Place root = Place::document("template");
    auto fields = Fields::read(document, root, kTemplateFields);
    if (!fields) return fields.error();
    Template tmpl;
    // Conditions must be read before any parameter, because readParameter looks conditional-value
    // names up in conditionIndex_.
    if (const JsValue* conditions = fields->get("conditions")) {
      if (auto read = readConditions(*conditions, fields->place("conditions"), tmpl); !read) {
        return read.error();
      }
    }
    if (const JsValue* parameters = fields->get("parameters")) {
      if (auto read = readParameters(*parameters, fields->place("parameters"), {}, tmpl.parameters);
          !read) {
        return read.error();
      }
    }
    if (const JsValue* groups = fields->get("parameterGroups")) {
      if (auto read = readGroups(*groups, fields->place("parameterGroups"), tmpl); !read) {
        return read.error();
      }
    }
    if (const JsValue* version = fields->get("version")) {
      if (auto read = readVersionDescription(*version, fields->place("version"), tmpl); !read) {
        return read.error();
      }
    }
    // The etag is only checked to be a string and is not stored; templateToJs writes none.
    if (const JsValue* etag = fields->get("etag"); etag != nullptr && !etag->isString()) {
      return fields->place("etag").error("must be a string");
    }
    return tmpl;
  }

 private:
  RestResult<void> readConditions(const JsValue& value, const Place& place, Template& tmpl) {
    const JsArray* conditions = value.asArray();
    if (conditions == nullptr) return place.error("must be an array");
    // The count limit is checked before any condition is read, so an oversized array is refused as
    // a whole.
    if (conditions->size() > kMaxConditions) {
      return place.error("a template has at most " + grouped(kMaxConditions) +
                         " conditions; this one has " + grouped(conditions->size()));
    }
    tmpl.conditions.reserve(conditions->size());
    conditionIndex_.reserve(conditions->size());
    // A running total over all conditions, so the limit applies to the whole template and not to
    // each expression.
    std::size_t programSize = 0;  // of the conditions so far
    for (std::size_t i = 0; i < conditions->size(); ++i) {
      const Place at = place.index(i);
      auto fields = Fields::read((*conditions)[i], at, kConditionFields);
      if (!fields) return fields.error();
      Condition condition;
      auto name = text(*fields, "name", true);
      if (!name) return name.error();
      condition.name = std::move(*name);
      const std::size_t length = characterCount(condition.name);
      if (length == 0 || length > kMaxConditionNameCharacters) {
        return fields->place("name").error(
            "a name has 1 to " + std::to_string(kMaxConditionNameCharacters) + " characters");
      }
      // The emplace fails when the name is already indexed. The message then points at the earlier
      // condition through its stored index.
      const auto [named, fresh] = conditionIndex_.emplace(condition.name, i);
      if (!fresh) {
        return fields->place("name").error("the name \"" + condition.name + "\" is given to " +
                                           place.index(named->second).text() + " too");
      }
      auto expression = text(*fields, "expression", true);
      if (!expression) return expression.error();
      condition.expression = std::move(*expression);
      auto parsed = parseCondition(condition.expression, zones_);
      if (!parsed) return fields->place("expression").error(parsed.error().message);
      // The total is added before the check, so the condition whose program pushes the total past
      // the limit is the one blamed.
      programSize += parsed->programSize;
      if (programSize > kMaxProgramSize) {
        return fields->place("expression")
            .error("the regular expressions of a template compile to at most " +
                   grouped(kMaxProgramSize) + " RE2 instructions in all; with this condition's " +
                   "they come to " + grouped(programSize));
      }
      condition.parsed = std::move(*parsed);
      auto tagColor = text(*fields, "tagColor", false);
      if (!tagColor) return tagColor.error();
      // An empty tagColor, absent or given as "", is kept as empty and skips the list check.
      if (!tagColor->empty() &&
          std::find(kTagColors.begin(), kTagColors.end(), *tagColor) == kTagColors.end()) {
        return fields->place("tagColor")
            .error(
                "must be one of CONDITION_DISPLAY_COLOR_UNSPECIFIED, BLUE, BROWN, CYAN, "
                "DEEP_ORANGE, GREEN, INDIGO, LIME, ORANGE, PINK, PURPLE and TEAL");
      }
      condition.tagColor = std::move(*tagColor);
      auto description = text(*fields, "description", false);
      if (!description) return description.error();
      condition.description = std::move(*description);
      tmpl.conditions.push_back(std::move(condition));
    }
    return {};
  }

  // A group's parameters share keyGroups_, parameterCount_ and valueCharacters_ with the top
  // level. Keys must therefore be unique across all groups, and the limits count the whole
  // template.
  RestResult<void> readGroups(const JsValue& value, const Place& place, Template& tmpl) {
    const JsObject* groups = value.asObject();
    if (groups == nullptr) return place.error("must be an object");
    tmpl.parameterGroups.reserve(groups->size());
    for (const auto& [name, group] : *groups) {
      const Place at = place.key(name);
      const std::size_t length = characterCount(name);
      if (length == 0 || length > kMaxGroupNameCharacters) {
        return at.error("a group name has 1 to " + std::to_string(kMaxGroupNameCharacters) +
                        " characters");
      }
      auto fields = Fields::read(group, at, kGroupFields);
      if (!fields) return fields.error();
      ParameterGroup out;
      out.name = name;
      auto description = text(*fields, "description", false);
      if (!description) return description.error();
      // descriptionFault gives an error result when the description is too long, so a false result
      // here means refusal.
      if (auto fault = descriptionFault(*description, fields->place("description")); !fault) {
        return fault.error();
      }
      out.description = std::move(*description);
      if (const JsValue* parameters = fields->get("parameters")) {
        if (auto read =
                readParameters(*parameters, fields->place("parameters"), name, out.parameters);
            !read) {
          return read.error();
        }
      }
      tmpl.parameterGroups.push_back(std::move(out));
    }
    return {};
  }

  // Reads the parameters of the group `group` (empty: the top level).
  RestResult<void> readParameters(const JsValue& value, const Place& place, std::string_view group,
                                  std::vector<Parameter>& out) {
    const JsObject* parameters = value.asObject();
    if (parameters == nullptr) return place.error("must be an object");
    out.reserve(parameters->size());
    // keyGroups_ keeps growing across calls, since it holds the keys of every group read so far.
    keyGroups_.reserve(keyGroups_.size() + parameters->size());
    for (const auto& [key, parameter] : *parameters) {
      const Place at = place.key(key);
      // An empty fault string means the key is valid.
      if (const std::string_view fault = keyFault(key); !fault.empty()) {
        return at.error(std::string(fault));
      }
      // The counter is incremented before the comparison and counts keys from every group. The
      // first key past the limit is refused at its own place.
      if (++parameterCount_ > kMaxParameters) {
        return at.error("a template has at most " + grouped(kMaxParameters) + " parameters");
      }
      // A key already seen, in this group or any other, is refused. keyText rebuilds the place of
      // its first use from the group that was stored.
      const auto [stands, fresh] = keyGroups_.emplace(key, group);
      if (!fresh) {
        return at.error("the key \"" + key + "\" stands at " + keyText(key, stands->second) +
                        " already");
      }
      auto read = readParameter(parameter, at);
      if (!read) return read.error();
      // The key is set here because readParameter is given only the value and its place.
      read->key = key;
      out.push_back(std::move(*read));
    }
    return {};
  }

  // Where a key of the group `group` (empty: the top level) stands.
  static std::string keyText(std::string_view key, std::string_view group) {
    if (group.empty()) return Place("parameters").key(key).text();
    const Place groups("parameterGroups");
    const Place inGroup = groups.key(group);
    const Place parameters = inGroup.field("parameters");
    return parameters.key(key).text();
  }

  RestResult<Parameter> readParameter(const JsValue& value, const Place& place) {
    auto fields = Fields::read(value, place, kParameterFields);
    if (!fields) return fields.error();
    Parameter parameter;
    // The value type is read before any value, because readValue checks each text against it.
    // Without valueType, the Parameter's own default type stays.
    if (const JsValue* type = fields->get("valueType")) {
      const std::string* name = type->asString();
      // A valueType that is not a string takes the same refusal as an unknown name.
      const auto valueType = name ? enumOf(kValueTypes, *name) : std::nullopt;
      if (!valueType) {
        return fields->place("valueType")
            .error("must be \"STRING\", \"BOOLEAN\", \"NUMBER\" or \"JSON\"");
      }
      parameter.valueType = *valueType;
    }
    auto description = text(*fields, "description", false);
    if (!description) return description.error();
    if (auto fault = descriptionFault(*description, fields->place("description")); !fault) {
      return fault.error();
    }
    parameter.description = std::move(*description);
    if (const JsValue* defaultValue = fields->get("defaultValue")) {
      auto read = readValue(*defaultValue, fields->place("defaultValue"), parameter.valueType);
      if (!read) return read.error();
      parameter.defaultValue = std::move(*read);
    }
    if (const JsValue* conditional = fields->get("conditionalValues")) {
      const Place at = fields->place("conditionalValues");
      const JsObject* values = conditional->asObject();
      if (values == nullptr) return at.error("must be an object");
      parameter.conditionalValues.reserve(values->size());
      for (const auto& [name, value] : *values) {
        const Place valueAt = at.key(name);
        // Only names indexed by readConditions are accepted. The value is stored with the
        // condition's index, which parametersToJs turns back into the name.
        const auto condition = conditionIndex_.find(name);
        if (condition == conditionIndex_.end()) {
          return valueAt.error("no condition is named \"" + name + "\"");
        }
        auto read = readValue(value, valueAt, parameter.valueType);
        if (!read) return read.error();
        parameter.conditionalValues.push_back({condition->second, std::move(*read)});
      }
    }
    // Refuses a parameter that has neither a default nor any conditional value.
    if (!parameter.defaultValue && parameter.conditionalValues.empty()) {
      return place.error("a parameter has a defaultValue, conditionalValues or both");
    }
    return parameter;
  }

  RestResult<ParameterValue> readValue(const JsValue& value, const Place& place, ValueType type) {
    auto fields = Fields::read(value, place, kValueFields);
    if (!fields) return fields.error();
    const JsValue* given = nullptr;
    std::string_view form;
    // Every value form is checked, so two forms are refused whatever their order. `form` keeps the
    // name of the one that was found.
    for (std::string_view name : kValueFields) {
      if (const JsValue* member = fields->get(name)) {
        if (given != nullptr) {
          return place.error(
              "a value has one of \"value\", \"useInAppDefault\", \"personalizationValue\" and "
              "\"rolloutValue\", not two");
        }
        given = member;
        form = name;
      }
    }
    if (given == nullptr) {
      return place.error(
          "a value has one of \"value\", \"useInAppDefault\", \"personalizationValue\" and "
          "\"rolloutValue\"");
    }
    const Place at = fields->place(form);
    if (form == "value") {
      const std::string* text = given->asString();
      if (text == nullptr) return at.error("must be a string");
      // Only plain values and rollout values are type-checked and counted toward the character
      // limit. The in-app default and personalization forms carry no text.
      if (auto counted = countValue(*text, type, at); !counted) return counted.error();
      return ParameterValue(*text);
    }
    if (form == "useInAppDefault") {
      // Only the literal true is accepted; false and "true" are refused.
      if (*given != JsValue(true)) return at.error("must be true");
      return ParameterValue(InAppDefault{});
    }
    if (form == "personalizationValue") {
      auto inner = Fields::read(*given, at, kPersonalizationFields);
      if (!inner) return inner.error();
      auto id = text(*inner, "personalizationId", true);
      if (!id) return id.error();
      // text() gives an empty string for "" as well, so emptiness is refused separately here.
      if (id->empty()) return inner->place("personalizationId").error("must not be empty");
      return ParameterValue(PersonalizationValue{std::move(*id)});
    }
    // The other three forms have returned, so only rolloutValue is left.
    auto inner = Fields::read(*given, at, kRolloutFields);
    if (!inner) return inner.error();
    RolloutValue rollout;
    auto id = text(*inner, "rolloutId", true);
    if (!id) return id.error();
    if (id->empty()) return inner->place("rolloutId").error("must not be empty");
    rollout.rolloutId = std::move(*id);
    // this-> is needed because the local `text` is in scope within its own initializer and would
    // hide the member function.
    auto text = this->text(*inner, "value", true);
    if (!text) return text.error();
    if (auto counted = countValue(*text, type, inner->place("value")); !counted) {
      return counted.error();
    }
    rollout.value = std::move(*text);
    const JsValue* percent = inner->get("percent");
    const double* number = percent ? percent->asNumber() : nullptr;
    // The negated range test also refuses NaN. For example, 0 and 100 pass, 100.5 is refused, and
    // a missing or non-numeric percent is refused as well.
    if (number == nullptr || !(*number >= 0 && *number <= 100)) {
      return inner->place("percent").error("must be a number from 0 to 100");
    }
    rollout.percent = *number;
    return ParameterValue(std::move(rollout));
  }

  // Checks a value's text against its type and counts it towards the template's limit.
  RestResult<void> countValue(std::string_view value, ValueType type, const Place& place) {
    if (Result<> typed = checkValueType(value, type); !typed) {
      return place.error(std::move(typed.error().message));
    }
    // Counted in characters, not bytes, as a running total over the template. The value that
    // pushes the total past the limit is the one blamed.
    valueCharacters_ += characterCount(value);
    if (valueCharacters_ > kMaxValueCharacters) {
      return place.error("the template's values pass " + grouped(kMaxValueCharacters) +
                         " characters");
    }
    return {};
  }

  // Takes only the description from the document's version object. Its other members are not read
  // or checked here.
  RestResult<void> readVersionDescription(const JsValue& value, const Place& place,
                                          Template& tmpl) {
    const JsObject* version = value.asObject();
    if (version == nullptr) return place.error("must be an object");
    const JsValue* description = version->find("description");
    // With no description the version is left as the Template's default.
    if (description == nullptr) return {};
    const Place at = place.field("description");
    if (!description->isString()) return at.error("must be a string");
    if (characterCount(*description->asString()) > kMaxVersionDescriptionCharacters) {
      return at.error("a description has at most " + grouped(kMaxVersionDescriptionCharacters) +
                      " characters");
    }
    tmpl.version.description = *description->asString();
    return {};
  }

  // Gives an error result when the description is longer than the limit, and an empty success
  // otherwise.
  static RestResult<void> descriptionFault(std::string_view description, const Place& place) {
    if (characterCount(description) <= kMaxDescriptionCharacters) return {};
    return place.error("a description has at most 256 characters");
  }

  // The text of the field `name`: empty when absent and not `required`.
  static RestResult<std::string> text(const Fields& fields, std::string_view name, bool required) {
    const JsValue* value = fields.get(name);
    if (value == nullptr) {
      if (!required) return std::string();
      return fields.place(name).error("is missing");
    }
    if (!value->isString()) return fields.place(name).error("must be a string");
    return *value->asString();
  }

  const TimeZones& zones_;
  // Filled by readConditions and used by readParameter to turn conditional-value names into
  // indices into tmpl.conditions.
  std::unordered_map<std::string, std::size_t> conditionIndex_;  // name -> index
  // Each key read -> its group (empty: the top level); both view the document.
  std::unordered_map<std::string_view, std::string_view> keyGroups_;
  // Running totals over the top level and every group. They are kept in the reader, so one reader
  // serves only one template.
  std::size_t parameterCount_ = 0;
  std::size_t valueCharacters_ = 0;
};

// Writes one member named after the form, in the same shapes that readValue accepts.
JsObject valueToJs(const ParameterValue& value) {
  struct Writer {
    JsObject operator()(const std::string& text) const { return {{"value", text}}; }
    JsObject operator()(const InAppDefault&) const { return {{"useInAppDefault", true}}; }
    JsObject operator()(const PersonalizationValue& value) const {
      return {{"personalizationValue", JsObject{{"personalizationId", value.personalizationId}}}};
    }
    JsObject operator()(const RolloutValue& value) const {
      return {{"rolloutValue", JsObject{{"rolloutId", value.rolloutId},
                                        {"value", value.value},
                                        {"percent", value.percent}}}};
    }
  };
  return std::visit(Writer{}, value);
}

// Conditional values are written under the name of the indexed condition, so each index must be
// valid in `tmpl.conditions`. valueType is always written, and the description only when it is
// non-empty.
JsObject parametersToJs(const std::vector<Parameter>& parameters, const Template& tmpl) {
  JsObject out;
  for (const Parameter& parameter : parameters) {
    JsObject fields;
    if (parameter.defaultValue) fields.append("defaultValue", valueToJs(*parameter.defaultValue));
    if (!parameter.conditionalValues.empty()) {
      JsObject conditional;
      for (const auto& [condition, value] : parameter.conditionalValues) {
        conditional.append(tmpl.conditions[condition].name, valueToJs(value));
      }
      fields.append("conditionalValues", std::move(conditional));
    }
    if (!parameter.description.empty()) fields.append("description", parameter.description);
    fields.append("valueType", nameOf(kValueTypes, parameter.valueType));
    out.append(parameter.key, std::move(fields));
  }
  return out;
}

}  // namespace

// A fresh Reader for each call, because its indices and totals pile up over a single template.
RestResult<Template> readTemplate(const JsValue& document, const TimeZones& zones) {
  return Reader(zones).read(document);
}

// Parameters and version are always written, conditions and groups only when non-empty. Empty
// tagColor and description values are left out, just as an absent field reads back as empty.
JsObject templateToJs(const Template& tmpl) {
  JsObject out;
  if (!tmpl.conditions.empty()) {
    JsArray conditions;
    conditions.reserve(tmpl.conditions.size());
    for (const Condition& condition : tmpl.conditions) {
      JsObject fields{{"name", condition.name}, {"expression", condition.expression}};
      if (!condition.tagColor.empty()) fields.append("tagColor", condition.tagColor);
      if (!condition.description.empty()) fields.append("description", condition.description);
      conditions.push_back(std::move(fields));
    }
    out.append("conditions", std::move(conditions));
  }
  out.append("parameters", parametersToJs(tmpl.parameters, tmpl));
  if (!tmpl.parameterGroups.empty()) {
    JsObject groups;
    for (const ParameterGroup& group : tmpl.parameterGroups) {
      JsObject fields;
      if (!group.description.empty()) fields.append("description", group.description);
      fields.append("parameters", parametersToJs(group.parameters, tmpl));
      groups.append(group.name, std::move(fields));
    }
    out.append("parameterGroups", std::move(groups));
  }
  out.append("version", versionToJs(tmpl.version));
  return out;
}

JsObject versionToJs(const Version& version) {
  // The version number is written as a string; readVersion accepts both a string and a number.
  JsObject out{{"versionNumber", std::to_string(version.number)}};
  if (version.updateTime) out.append("updateTime", formatRfc3339(*version.updateTime));
  if (!version.updateUserEmail.empty()) {
    out.append("updateUser", JsObject{{"email", version.updateUserEmail}});
  }
  if (!version.description.empty()) out.append("description", version.description);
  // Unspecified origins and types are left out, and readVersion reads their absence back as
  // unspecified.
  if (version.updateOrigin != UpdateOrigin::kUnspecified) {
    out.append("updateOrigin", nameOf(kOrigins, version.updateOrigin));
  }
  if (version.updateType != UpdateType::kUnspecified) {
    out.append("updateType", nameOf(kUpdateTypes, version.updateType));
  }
  if (version.rollbackSource) out.append("rollbackSource", std::to_string(*version.rollbackSource));
  if (version.isLegacy) out.append("isLegacy", true);
  return out;
}

// Reads each version field with its own rules; any failure returns at once with the place of that
// field.
RestResult<Version> readVersion(const JsValue& value) {
  const Place place("version");
  auto fields = Fields::read(value, place, kVersionFields);
  if (!fields) return fields.error();
  // A version number: a string holding an integer (or the integer itself).
  const auto number = [&](std::string_view name) -> RestResult<std::optional<std::int64_t>> {
    const JsValue* field = fields->get(name);
    if (field == nullptr) return std::optional<std::int64_t>();
    if (const std::string* text = field->asString()) {
      if (auto parsed = ascii::readDecimal<std::int64_t>(*text); parsed && *parsed >= 0) {
        return parsed;
      }
    } else if (const double* n = field->asNumber()) {
      if (auto integer = platform::exactInteger(*n); integer && *integer >= 0) {
        return std::optional<std::int64_t>(*integer);
      }
    }
    return fields->place(name).error("must be a version number");
  };
  const auto text = [&](std::string_view name) -> RestResult<std::string> {
    const JsValue* field = fields->get(name);
    if (field == nullptr) return std::string();
    if (!field->isString()) return fields->place(name).error("must be a string");
    return *field->asString();
  };
  Version version;
  auto versionNumber = number("versionNumber");
  if (!versionNumber) return versionNumber.error();
  // A version with no versionNumber reads as number 0.
  version.number = versionNumber->value_or(0);
  auto rollbackSource = number("rollbackSource");
  if (!rollbackSource) return rollbackSource.error();
  // rollbackSource stays an empty optional when absent, so it is written back only when given.
  version.rollbackSource = *rollbackSource;
  auto updateTime = text("updateTime");
  if (!updateTime) return updateTime.error();
  // An empty updateTime counts as absent; any other text must parse as RFC 3339.
  if (!updateTime->empty()) {
    version.updateTime = parseRfc3339(*updateTime);
    if (!version.updateTime) {
      return fields->place("updateTime").error("must be an RFC 3339 time");
    }
  }
  // updateUser must be an object with at most an email, which may itself be absent.
  if (const JsValue* user = fields->get("updateUser")) {
    auto userFields = Fields::read(*user, fields->place("updateUser"), kUserFields);
    if (!userFields) return userFields.error();
    if (const JsValue* email = userFields->get("email")) {
      if (!email->isString()) {
        return userFields->place("email").error("must be a string");
      }
      version.updateUserEmail = *email->asString();
    }
  }
  auto description = text("description");
  if (!description) return description.error();
  version.description = std::move(*description);
  auto origin = text("updateOrigin");
  if (!origin) return origin.error();
  // An origin name must match a kOrigins entry exactly, including case.
  if (!origin->empty()) {
    const auto known = enumOf(kOrigins, *origin);
    if (!known) return fields->place("updateOrigin").error("unknown origin");
    version.updateOrigin = *known;
  }
  auto type = text("updateType");
  if (!type) return type.error();
  if (!type->empty()) {
    const auto known = enumOf(kUpdateTypes, *type);
    if (!known) return fields->place("updateType").error("unknown update type");
    version.updateType = *known;
  }
  // isLegacy is set only from a real boolean; the text "true" is refused.
  if (const JsValue* legacy = fields->get("isLegacy")) {
    if (!legacy->isBoolean()) {
      return fields->place("isLegacy").error("must be a boolean");
    }
    version.isLegacy = *legacy->asBoolean();
  }
  return version;
}

// Hashes the encoded templateToJs output, version included, so any written field changes the tag
// while anything that is not written, such as a document's etag, does not. For version 3 the
// result is "etag-3-" followed by the lower hex of the digest's first 8 bytes.
std::string templateEtag(const Template& tmpl, platform::Sha256& sha256) {
  const platform::Sha256Digest digest = sha256.digest(wire::encode(templateToJs(tmpl)));
  return "etag-" + std::to_string(tmpl.version.number) + "-" +
         platform::lowerHex(std::span(digest).first(8));
}

// Counts the top-level parameters plus those of every group, just as the reader's parameter limit
// does.
std::size_t parameterCount(const Template& tmpl) {
  std::size_t count = tmpl.parameters.size();
  for (const ParameterGroup& group : tmpl.parameterGroups) count += group.parameters.size();
  return count;
}

}  // namespace host::services::remote_config
