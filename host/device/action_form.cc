/*
 * Builds and checks "forms": objects that describe the values an action accepts, using only the
 * seven keywords in kKeywords. The builders at the end assemble forms from smaller ones. checkForm
 * walks a form recursively and rejects unknown keywords, unknown type names and malformed keyword
 * values. check walks a value against its form in a fixed order (oneOf, type, enum, members,
 * items) and returns the first fault. Faults name the offending place as a path: "args" at the
 * root, "a.b" for members and "name[i]" for elements.
 */
#include "host/device/action_form.h"

#include <algorithm>
#include <array>
#include <utility>

namespace host::form {

using platform::JsArray;
using platform::JsValue;

namespace {

// These are the only type names checkForm accepts; hasType tests exactly these seven.
constexpr std::array<std::string_view, 7> kTypes = {"string", "boolean", "integer", "number",
                                                    "object", "array",   "null"};
// Any other key in a form makes checkForm fail.
constexpr std::array<std::string_view, 7> kKeywords = {
    "type", "enum", "properties", "required", "additionalProperties", "items", "oneOf"};

JsObject typed(std::string_view type) { return {{"type", type}}; }

// The types `form` names; none when it names none (it then takes any type).
std::vector<std::string> typesOf(const JsObject& form) {
  // Non-string entries in a type list are skipped. A "type" that is neither a string nor an array
  // yields an empty list, which checkAt treats like no "type" at all: any value passes.
  const JsValue* type = form.find("type");
  if (type == nullptr) return {};
  if (const std::string* one = type->asString()) return {*one};
  std::vector<std::string> out;
  if (const JsArray* many = type->asArray()) {
    for (const JsValue& item : *many) {
      if (const std::string* name = item.asString()) out.push_back(*name);
    }
  }
  return out;
}

bool isInteger(const JsValue& value) {
  const double* number = value.asNumber();
  // A non-number is never an integer; a number counts only when platform::exactInteger accepts it.
  return number != nullptr && platform::exactInteger(*number).has_value();
}

bool hasType(const JsValue& value, std::string_view type) {
  if (type == "string") return value.isString();
  if (type == "boolean") return value.isBoolean();
  if (type == "integer") return isInteger(value);
  if (type == "number") return value.isNumber();
  if (type == "object") return value.isObject();
  if (type == "array") return value.isArray();
  // An unknown type name matches no value, and "null" matches only null.
  return type == "null" && value.isNull();
}

bool takesNull(const JsObject& form) {
  const std::vector<std::string> types = typesOf(form);
  if (std::find(types.begin(), types.end(), "null") != types.end()) return true;
  // Recurses into oneOf alternatives, so a form whose alternative takes null takes null too.
  if (const JsValue* alternatives = form.find("oneOf"); alternatives && alternatives->isArray()) {
    for (const JsValue& alternative : *alternatives->asArray()) {
      if (alternative.isObject() && takesNull(*alternative.asObject())) return true;
    }
  }
  return false;
}

std::string article(std::string_view type) {
  if (type == "null") return "null";
  // Only a, i and o are tested as vowels, which covers every name in kTypes: "an array", "an
  // integer", "an object", "a string".
  const bool vowel = type.front() == 'a' || type.front() == 'i' || type.front() == 'o';
  return (vowel ? "an " : "a ") + std::string(type);
}

// "a, b or c".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // For {"a", "b"} this gives "a or b"; one item comes out alone, and an empty list gives "".
    if (i > 0) out += i + 1 == items.size() ? " or " : ", ";
    out += items[i];
  }
  return out;
}

// What a value of `form` must be, in the words of the actions' own faults.
std::string described(const JsObject& form) {
  std::vector<std::string> words;
  // An enum takes precedence over types. For nullable(choice({"on", "off"})) the result is
  // "\"on\", \"off\" or null", with non-string choices left out.
  if (const JsValue* choices = form.find("enum"); choices && choices->isArray()) {
    for (const JsValue& choice : *choices->asArray()) {
      if (const std::string* text = choice.asString()) words.push_back("\"" + *text + "\"");
    }
    if (takesNull(form)) words.push_back("null");
    return listed(words);
  }
  for (const std::string& type : typesOf(form)) words.push_back(article(type));
  // A form with neither enum nor type, such as a bare oneOf, is described by this fixed phrase.
  if (words.empty()) return "one of its forms";
  return listed(words);
}

std::string member(const std::string& path, std::string_view key) {
  // Member "x" at the root gives "x", not "args.x"; under path "a" it gives "a.x".
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}

Result<> checkAt(const JsValue& value, const JsObject& form, const std::string& path) {
  const std::string name = path.empty() ? "args" : path;
  // Exactly one alternative must pass. Each alternative is checked at the same path and only the
  // count of passes is kept, so an alternative's own fault never appears. After a single match,
  // the checks below still apply to this form.
  if (const JsValue* alternatives = form.find("oneOf"); alternatives && alternatives->isArray()) {
    std::size_t matches = 0;
    for (const JsValue& alternative : *alternatives->asArray()) {
      if (alternative.isObject() && checkAt(value, *alternative.asObject(), path)) ++matches;
    }
    if (matches == 0) return fail(name + " must have one of its forms");
    if (matches > 1) return fail(name + " has more than one of its forms");
  }
  const std::vector<std::string> types = typesOf(form);
  if (!types.empty() && std::none_of(types.begin(), types.end(), [&](const std::string& type) {
        return hasType(value, type);
      })) {
    return fail(name + " must be " + described(form));
  }
  // Only string values are compared with the enum. A null accepted by a nullable choice therefore
  // passes here.
  if (const JsValue* choices = form.find("enum");
      choices && choices->isArray() && value.isString()) {
    const JsArray& list = *choices->asArray();
    if (std::find(list.begin(), list.end(), value) == list.end()) {
      return fail(name + " must be " + described(form));
    }
  }
  const JsValue* properties = form.find("properties");
  const JsValue* others = form.find("additionalProperties");
  // Members are checked only when the form has properties or additionalProperties; a bare object
  // type accepts any members.
  if (const JsObject* object = value.asObject(); object && (properties || others)) {
    static const JsObject kNoMembers;
    const JsObject& named =
        properties && properties->isObject() ? *properties->asObject() : kNoMembers;
    std::vector<std::string> required;
    if (const JsValue* list = form.find("required"); list && list->isArray()) {
      for (const JsValue& item : *list->asArray()) {
        if (const std::string* key = item.asString()) required.push_back(*key);
      }
    }
    // Required members are checked before any member's value. A required key with no object form
    // in properties is skipped. A missing key, or a null where the member's form does not take
    // null, fails with that form's description.
    for (const std::string& key : required) {
      const JsValue* given = object->find(key);
      const JsValue* memberForm = named.find(key);
      if (memberForm == nullptr || !memberForm->isObject()) continue;
      if (given == nullptr || (given->isNull() && !takesNull(*memberForm->asObject()))) {
        return fail(member(path, key) + " must be " + described(*memberForm->asObject()));
      }
    }
    // Faults follow the value's member order. A named member uses its own form; a null for a
    // non-required member counts as absent. Any other member uses additionalProperties, and
    // without that it fails as not read.
    for (const auto& [key, given] : *object) {
      const JsValue* memberForm = named.find(key);
      const bool isRequired = std::find(required.begin(), required.end(), key) != required.end();
      if (memberForm != nullptr && memberForm->isObject()) {
        if (given.isNull() && !isRequired) continue;  // reads as left out
        if (Result<> ok = checkAt(given, *memberForm->asObject(), member(path, key)); !ok)
          return ok;
      } else if (others != nullptr && others->isObject()) {
        if (Result<> ok = checkAt(given, *others->asObject(), member(path, key)); !ok) return ok;
      } else {
        return fail(member(path, key) + " is not read");
      }
    }
  }
  if (const JsValue* items = form.find("items"); items && items->isObject() && value.isArray()) {
    const JsArray& list = *value.asArray();
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Elements are named from `name`, so a root array gives "args[0]" while a member "tags"
      // gives "tags[0]".
      if (Result<> ok = checkAt(list[i], *items->asObject(), name + "[" + std::to_string(i) + "]");
          !ok) {
        return ok;
      }
    }
  }
  return {};
}

Result<> checkFormAt(const JsObject& form, const std::string& where) {
  // Fault messages from the root begin "the form"; nested ones begin with the member path.
  const std::string at = where.empty() ? "the form" : where;
  for (const auto& [keyword, value] : form) {
    if (std::find(kKeywords.begin(), kKeywords.end(), keyword) == kKeywords.end()) {
      return fail(at + " uses \"" + keyword + "\", which is not in the subset");
    }
  }
  if (const JsValue* type = form.find("type")) {
    // A single type value is wrapped in a list. An empty list fails, and so does a list with a
    // non-string or unknown name.
    JsArray names = type->isArray() ? *type->asArray() : JsArray{*type};
    if (names.empty()) return fail(at + " names no type");
    for (const JsValue& name : names) {
      if (!name.isString() ||
          std::find(kTypes.begin(), kTypes.end(), *name.asString()) == kTypes.end()) {
        return fail(at + " names a type that is not known");
      }
    }
  }
  // An enum must be a non-empty array made only of strings.
  if (const JsValue* choices = form.find("enum")) {
    if (!choices->isArray() || choices->asArray()->empty() ||
        std::any_of(choices->asArray()->begin(), choices->asArray()->end(),
                    [](const JsValue& choice) { return !choice.isString(); })) {
      return fail(at + ": \"enum\" must be a list of strings");
    }
  }
  const JsValue* properties = form.find("properties");
  if (properties != nullptr) {
    if (!properties->isObject()) return fail(at + ": \"properties\" must be an object");
    for (const auto& [key, memberForm] : *properties->asObject()) {
      if (!memberForm.isObject()) return fail(at + ": the form of \"" + key + "\" is no object");
      // Each member form is checked recursively under the path where.key.
      if (Result<> ok = checkFormAt(*memberForm.asObject(), member(where, key)); !ok) return ok;
    }
  }
  if (const JsValue* required = form.find("required")) {
    if (!required->isArray()) return fail(at + ": \"required\" must be a list");
    for (const JsValue& key : *required->asArray()) {
      // Each required name must be a string that properties also defines, so "required" without
      // "properties" always fails.
      if (!key.isString() || properties == nullptr || !properties->isObject() ||
          !properties->asObject()->contains(*key.asString())) {
        return fail(at + ": \"required\" names a member that \"properties\" does not");
      }
    }
  }
  for (std::string_view keyword : {"items", "additionalProperties"}) {
    if (const JsValue* inner = form.find(keyword)) {
      if (!inner->isObject()) return fail(at + ": \"" + std::string(keyword) + "\" is no form");
      // An inner form is checked under a bracketed location; at the root this is "[items]" or
      // "[additionalProperties]".
      if (Result<> ok = checkFormAt(*inner->asObject(), where + "[" + std::string(keyword) + "]");
          !ok) {
        return ok;
      }
    }
  }
  if (const JsValue* alternatives = form.find("oneOf")) {
    if (!alternatives->isArray() || alternatives->asArray()->empty()) {
      return fail(at + ": \"oneOf\" must be a list of forms");
    }
    for (const JsValue& alternative : *alternatives->asArray()) {
      if (!alternative.isObject()) return fail(at + ": \"oneOf\" holds something else than forms");
      // Alternatives are checked at the same location as the form that holds them.
      if (Result<> ok = checkFormAt(*alternative.asObject(), where); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

// Each of these builds a one-key form, such as {"type": "string"}.
JsObject text() { return typed("string"); }
JsObject boolean() { return typed("boolean"); }
JsObject integer() { return typed("integer"); }
JsObject number() { return typed("number"); }
JsObject anyObject() { return typed("object"); }

JsObject ofTypes(std::initializer_list<std::string_view> types) {
  // The type is written as an array even when only one name is given.
  return {{"type", JsArray(types.begin(), types.end())}};
}

JsObject choice(std::span<const std::string_view> choices) {
  return {{"type", "string"}, {"enum", JsArray(choices.begin(), choices.end())}};
}

JsObject nullable(JsObject item) {
  const JsValue* type = item.find("type");
  // An existing type becomes a list with "null" appended; for example, "string" becomes ["string",
  // "null"].
  JsArray types = type == nullptr ? JsArray{} : type->isArray() ? *type->asArray() : JsArray{*type};
  types.emplace_back("null");
  item.set("type", std::move(types));
  return item;
}

JsObject arrayOf(JsObject item) { return {{"type", "array"}, {"items", std::move(item)}}; }

JsObject mapOf(JsObject value) {
  // There are no properties, so every member of the value is checked against `value`.
  return {{"type", "object"}, {"additionalProperties", std::move(value)}};
}

JsObject oneOf(std::vector<JsObject> forms) {
  JsArray list;
  for (JsObject& form : forms) list.emplace_back(std::move(form));
  // The form has no "type", so check() accepts any value that exactly one of these forms accepts.
  return {{"oneOf", std::move(list)}};
}

JsObject object(std::vector<Member> members) {
  JsObject properties;
  JsArray required;
  for (Member& entry : members) {
    // Properties keep the order of `members`; "required" lists the kRequired members and is left
    // out when there are none.
    if (entry.presence == Presence::kRequired) required.emplace_back(entry.name);
    properties.append(std::move(entry.name), std::move(entry.form));
  }
  JsObject out{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) out.append("required", std::move(required));
  return out;
}

JsObject object(std::vector<Member> members, JsObject others) {
  JsObject out = object(std::move(members));
  // Members that `members` does not name are checked against `others` instead of failing as not
  // read.
  out.append("additionalProperties", std::move(others));
  return out;
}

// Because "properties" is present but empty, any member fails as not read: only an empty object
// passes.
JsObject none() { return object({}); }

// The empty root path makes top-level faults name "args".
Result<> check(const JsValue& value, const JsObject& form) { return checkAt(value, form, ""); }

Result<> checkForm(const JsObject& form) { return checkFormAt(form, ""); }

}  // namespace host::form
