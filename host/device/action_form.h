// The form of a device action's arguments, as the registry publishes it: a JSON-Schema subset that
// says which members an action reads, of which types, and which it needs.
//
// The subset: "type" (one of "string", "boolean", "integer", "number", "object", "array", "null",
// or a list of them), "enum" (strings), "properties" with "required", "additionalProperties" (the
// form of the members "properties" does not name), "items" and "oneOf". An object form with
// "properties" and without "additionalProperties" names every member the action reads: another
// member does not conform. An object form with neither takes any members. As the actions read
// their arguments, a member that is null reads as left out, which a required member may not be
// unless its type takes null.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "platform/js_value.h"

namespace host::form {

using platform::JsObject;

JsObject text();
JsObject boolean();
JsObject integer();
JsObject number();
// A value of any of `types` ({"string", "number", "null"}, say).
JsObject ofTypes(std::initializer_list<std::string_view> types);
// An object with any members.
JsObject anyObject();
// A string that is one of `choices`.
JsObject choice(std::span<const std::string_view> choices);
inline JsObject choice(std::initializer_list<std::string_view> choices) {
  return choice(std::span(choices.begin(), choices.size()));
}
// `item`, or null.
JsObject nullable(JsObject item);
JsObject arrayOf(JsObject item);
// An object whose every member has the form `value` ({key: string}, say).
JsObject mapOf(JsObject value);
// Exactly one of `forms`.
JsObject oneOf(std::vector<JsObject> forms);

enum class Presence { kRequired, kOptional };
inline constexpr Presence kOptional = Presence::kOptional;

struct Member {
  Member(std::string name, JsObject form, Presence presence = Presence::kRequired)
      : name(std::move(name)), form(std::move(form)), presence(presence) {}

  std::string name;
  JsObject form;
  Presence presence;
};

// An object of exactly these members. `others`, when given, is the form of any other member.
JsObject object(std::vector<Member> members);
JsObject object(std::vector<Member> members, JsObject others);
// No arguments: an object with no members.
JsObject none();

// Success when `value` has the form `form`; otherwise what is wrong, named by its path in the
// action's args as the actions name it ("notification.id must be a string", "op must be
// \"fetch\" or \"activate\"", "extra is not read").
Result<> check(const platform::JsValue& value, const JsObject& form);

// Success when `form` uses only the subset above, well formed: every object form's "required"
// names members of its "properties", every "enum" holds strings, every "type" is known.
Result<> checkForm(const JsObject& form);

}  // namespace host::form
