/*
 * Tests the argument-form checker against values and against forms themselves. A table pairs each
 * form and value with the exact fault message check() must give, or none when the value conforms.
 * notification() supplies a nested object form that the value table and the form checks both
 * reuse. oneOf gets a test of its own for its exactly-one rule, and checkForm is driven with
 * malformed forms and their messages.
 */
#include "host/device/action_form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace host {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// A notification-like form: a required string, an optional nullable object, an optional choice.
JsObject notification() {
  using form::kOptional;
  // id is required (Member's default presence), while userInfo and kind are optional; userInfo
  // takes null or any object, and kind takes only the two strings.
  return form::object({{"id", form::text()},
                       {"userInfo", form::nullable(form::anyObject()), kOptional},
                       {"kind", form::choice({"alert", "banner"}), kOptional}});
}

// One row of the table: `fault` holds the exact message expected, so a row pins both that a value
// fails and how its path is named.
struct Case {
  const char* what;
  JsObject form;
  JsValue value;
  std::optional<std::string> fault;  // none: the value conforms
};

TEST(ActionForm, ChecksValuesAndNamesWhatIsWrongByItsPath) {
  using form::kOptional;
  // Each construct appears once (a nested object, an integer, an array, a map and a nullable
  // string), so one table reaches every path shape: "a.b", "a[1]" and "a.k".
  const JsObject args = form::object({{"notification", notification()},
                                      {"count", form::integer(), kOptional},
                                      {"tags", form::arrayOf(form::text()), kOptional},
                                      {"values", form::mapOf(form::text()), kOptional},
                                      {"token", form::nullable(form::text()), kOptional}});
  // The smallest notification that conforms: only its required id.
  const JsObject note{{"id", "n1"}};
  // A required member left out and a required member that is null expect the same message, because
  // null reads as left out; for the same reason, an optional count that is null conforms.
  const std::vector<Case> cases = {
      {"all it needs", args, JsObject{{"notification", note}}, std::nullopt},
      {"every member", args,
       JsObject{{"notification", JsObject{{"id", "n1"}, {"userInfo", nullptr}, {"kind", "alert"}}},
                {"count", 3},
                {"tags", JsArray{"a", "b"}},
                {"values", JsObject{{"k", "v"}}},
                {"token", nullptr}},
       std::nullopt},
      {"an optional member that is null reads as left out", args,
       JsObject{{"notification", note}, {"count", nullptr}}, std::nullopt},
      {"a required member left out", args, JsObject{}, "notification must be an object"},
      {"a required member that is null", args, JsObject{{"notification", nullptr}},
       "notification must be an object"},
      {"a nested required member", args, JsObject{{"notification", JsObject{}}},
       "notification.id must be a string"},
      {"a member of another type", args, JsObject{{"notification", note}, {"count", "3"}},
       "count must be an integer"},
      {"a fraction for an integer", args, JsObject{{"notification", note}, {"count", 1.5}},
       "count must be an integer"},
      {"a nullable member", args, JsObject{{"notification", note}, {"token", 1}},
       "token must be a string or null"},
      {"a choice", args, JsObject{{"notification", JsObject{{"id", "n1"}, {"kind", "sound"}}}},
       "notification.kind must be \"alert\" or \"banner\""},
      {"an item of an array", args, JsObject{{"notification", note}, {"tags", JsArray{"a", 2}}},
       "tags[1] must be a string"},
      {"a member of a map", args,
       JsObject{{"notification", note}, {"values", JsObject{{"k", true}}}},
       "values.k must be a string"},
      {"a member the form does not name", args, JsObject{{"notification", note}, {"extra", 1}},
       "extra is not read"},
      {"no arguments", form::none(), JsObject{}, std::nullopt},
      {"an argument where none is read", form::none(), JsObject{{"x", 1}}, "x is not read"},
      {"any object takes any members", form::anyObject(), JsObject{{"x", 1}}, std::nullopt},
      {"several types", form::ofTypes({"string", "number", "null"}), JsValue(true),
       "args must be a string, a number or null"},
  };
  for (const Case& c : cases) {
    // Names the row in any failure, since every row fails on the same assertion lines.
    SCOPED_TRACE(c.what);
    Result<> checked = form::check(c.value, c.form);
    if (c.fault) {
      // ASSERT ends the test here, so error() is never read from a result that succeeded.
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message, *c.fault);
    } else {
      // The streamed message is evaluated only when the expectation fails, so error() is read only
      // from a failed result.
      EXPECT_TRUE(checked) << checked.error().message;
    }
  }
}

// One of several forms: exactly one must hold, so that {"hex"} and {"string"} exclude each other.
TEST(ActionForm, OneOfTakesExactlyOneForm) {
  // Three alternatives: an object with only hex, an object with only string, and no members at
  // all. Each rejects what the others take, because a form with properties rejects any member it
  // does not name.
  const JsObject token = form::oneOf({form::object({{"hex", form::text()}}),
                                      form::object({{"string", form::text()}}), form::none()});
  // Each value matches exactly one alternative; {} fails the first two because hex and string are
  // required.
  for (const JsObject& value : {JsObject{{"hex", "0a"}}, JsObject{{"string", "s"}}, JsObject{}}) {
    EXPECT_TRUE(form::check(value, token));
  }
  // With both members, each named form rejects the other's member and none() rejects both, so no
  // form holds.
  EXPECT_EQ(form::check(JsObject{{"hex", "0a"}, {"string", "s"}}, token).error().message,
            "args must have one of its forms");
  // "a" matches both text() and nullable(text()), which gives the second message, distinct from
  // matching no form.
  const JsObject overlapping = form::oneOf({form::text(), form::nullable(form::text())});
  EXPECT_EQ(form::check(JsValue("a"), overlapping).error().message,
            "args has more than one of its forms");
}

TEST(ActionForm, AcceptsOnlyWellFormedFormsOfTheSubset) {
  // An object form with `others` given and a nested notification form inside; both are within the
  // subset.
  EXPECT_TRUE(form::checkForm(form::object({{"n", notification()}}, form::text())));
  EXPECT_TRUE(form::checkForm(form::oneOf({form::none(), form::arrayOf(form::integer())})));
  // Faults name the offending form by its path: "n" for a nested member, "the form" at the top.
  const std::vector<std::pair<JsObject, std::string>> bad = {
      {JsObject{{"type", "string"}, {"minLength", 1}},
       "the form uses \"minLength\", which is not in the subset"},
      {JsObject{{"type", "text"}}, "the form names a type that is not known"},
      {JsObject{{"type", "object"}, {"properties", JsObject{}}, {"required", JsArray{"x"}}},
       "the form: \"required\" names a member that \"properties\" does not"},
      {JsObject{{"type", "string"}, {"enum", JsArray{1}}},
       "the form: \"enum\" must be a list of strings"},
      {form::object({{"n", JsObject{{"type", "date"}}}}), "n names a type that is not known"},
      {JsObject{{"oneOf", JsArray{}}}, "the form: \"oneOf\" must be a list of forms"},
  };
  for (const auto& [shape, fault] : bad) {
    Result<> checked = form::checkForm(shape);
    ASSERT_FALSE(checked) << fault;
    EXPECT_EQ(checked.error().message, fault);
  }
}

}  // namespace
}  // namespace host
