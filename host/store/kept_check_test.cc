/*
 * Tests checkKept against the rules of one service: a device scope with two known keys, and a
 * server scope where every key must hold an array of strings. Each case opens a fresh store,
 * writes a fitting value and then the case's own, and runs the check. A case that should fail is
 * checked by the start of its message, which must name the file, the scope and key, and the fault.
 * The cases cover fitting values, keys and scopes that no rule names, values of the wrong kind,
 * and text that is not JSON.
 */
#include "host/store/kept_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "host/testing/scratch_folder.h"

namespace host {
namespace {

using platform::JsValue;
using ::testing::HasSubstr;
using ::testing::Not;

// A service's rules as a test writes them: known keys in its device scope, any key in a server
// scope.
std::vector<KeptScopeRule> rules() {
  // The server rule ignores its key, so any key kept under "svc.lists" is held to it.
  return {
      {Keeper::device, "svc",
       keptKeys({
           {"id", "a string or null",
            [](const JsValue& value) { return value.isString() || value.isNull(); }},
           {"props", "an object of strings", isObjectOfStrings},
       })},
      {Keeper::server, "svc.lists",
       [](std::string_view, const JsValue& value) -> std::optional<std::string> {
         if (isArrayOfStrings(value)) return std::nullopt;
         // A list whose items are not all strings is an array, so mustBe adds no "not" here.
         return mustBe("an array of strings", value);
       }},
  };
}

TEST(KeptCheck, AKeptValueOfAnotherKindThanItsRuleSaysIsADamagedFile) {
  const struct {
    Keeper keeper;
    const char* scope;
    const char* key;
    const char* text;
    std::string fault;  // after "the kept <scope>/<key> "; empty: it fits
  } cases[] = {
      {Keeper::device, "svc", "id", R"("u-1")", ""},
      {Keeper::device, "svc", "id", "null", ""},
      {Keeper::device, "svc", "props", R"({"tier":"gold"})", ""},
      {Keeper::server, "svc.lists", "any-key", R"(["a","b"])", ""},
      // What no rule knows is a later program's: left alone.
      {Keeper::device, "svc", "later", "[1]", ""},
      {Keeper::device, "other", "id", "[1]", ""},
      {Keeper::server, "svc", "id", "[1]", ""},
      {Keeper::device, "svc", "id", R"(["u-1"])", "must be a string or null, not an array"},
      {Keeper::device, "svc", "id", "false", "must be a string or null, not a boolean"},
      {Keeper::device, "svc", "props", R"({"tier":7})", "must be an object of strings"},
      {Keeper::device, "svc", "props", "\"gold\"", "must be an object of strings, not a string"},
      {Keeper::server, "svc.lists", "any-key", R"({"a":"b"})",
       "must be an array of strings, not an object"},
      {Keeper::device, "svc", "id", "{", "is not JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.scope) + "/" + c.key + " = " + c.text);
    // A new folder for each case, so that no value kept by an earlier case is checked again.
    testing::ScratchFolder folder;
    auto store = Store::open({folder.file("state.db")});
    ASSERT_TRUE(store) << store.error().message;
    // A fitting value beside it, first, so that the check reads on past what fits.
    ASSERT_TRUE((*store)->write(Keeper::device, "svc", "id", R"("first")"));
    ASSERT_TRUE((*store)->write(c.keeper, c.scope, c.key, c.text));

    // The rules are built anew for each case; checkKept reads only the scopes that they name.
    const Result<> checked = checkKept(**store, rules());
    if (c.fault.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked);
    // find returning 0 means the message starts with this text. For "is not JSON", the decoder's
    // own words follow in parentheses, so only the start is compared.
    EXPECT_EQ(checked.error().message.find(folder.file("state.db") + " is damaged: the kept " +
                                           c.scope + "/" + c.key + " " + c.fault),
              0u)
        << checked.error().message;
    // An object value against "an object of strings" takes mustBe's prefix rule, which must drop
    // the "not".
    if (c.fault == "must be an object of strings") {
      EXPECT_THAT(checked.error().message, Not(HasSubstr(", not"))) << "an object, not an object";
    }
  }
}

}  // namespace
}  // namespace host
