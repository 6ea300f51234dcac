/*
 * Tests the fault messages of DeviceArgs through a table of cases, each pairing an args object
 * with a routine of reads and the exact message done() must report, plus two direct tests:
 * successful reads, and a fault raised inside a nested reader. The parameterized test builds a top
 * reader over the case's args, runs the routine, and compares the whole message text, so any
 * change to the wording of a kind or a path shows up here.
 */
#include "host/device/device_args.h"

#include <gtest/gtest.h>

#include <functional>

namespace host {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// One case: `read` performs the reads on a top reader built over `args`, and `name` names the
// generated test.
struct FaultCase {
  const char* name;
  JsObject args;
  std::function<void(DeviceArgs&)> read;
  const char* fault;  // the whole message
};

class DeviceArgsFaultTest : public ::testing::TestWithParam<FaultCase> {};

// The read must fail; ASSERT_FALSE stops the test before error() is called on a success.
TEST_P(DeviceArgsFaultTest, NamesThePathAndWhatItMustBe) {
  DeviceArgs args(GetParam().args);
  GetParam().read(args);
  Result<> done = args.done();
  ASSERT_FALSE(done);
  // The message is compared whole, path and kind included.
  EXPECT_EQ(done.error().message, GetParam().fault);
}

// Three levels deep with the number 3 at the bottom, so reading "count" as a string faults with
// the full dotted path.
const JsObject kNested{{"message", JsObject{{"data", JsObject{{"count", 3}}}}}};

// The last argument names each instance after its case's `name`.
INSTANTIATE_TEST_SUITE_P(
    Reads, DeviceArgsFaultTest,
    ::testing::Values(
        FaultCase{
            "MissingString", {}, [](DeviceArgs& a) { a.string("url"); }, "url must be a string"},
        FaultCase{"NullIsNoString",
                  {{"url", nullptr}},
                  [](DeviceArgs& a) { a.string("url"); },
                  "url must be a string"},
        FaultCase{"OwnKind",
                  {{"action", 1}},
                  [](DeviceArgs& a) { a.string("action", "\"default\" or an identifier"); },
                  "action must be \"default\" or an identifier"},
        FaultCase{"Boolean",
                  {{"granted", "yes"}},
                  [](DeviceArgs& a) { a.boolean("granted"); },
                  "granted must be a boolean"},
        FaultCase{"Fraction",
                  {{"status", 1.5}},
                  [](DeviceArgs& a) { a.integer("status"); },
                  "status must be an integer"},
        FaultCase{"BelowZero",
                  {{"since", -1}},
                  [](DeviceArgs& a) { a.optionalInteger("since", 0); },
                  "since must be a non-negative integer"},
        FaultCase{"Zero",
                  {{"limit", 0}},
                  [](DeviceArgs& a) { a.optionalInteger("limit", 1); },
                  "limit must be a positive integer"},
        FaultCase{"NestedPath", kNested,
                  [](DeviceArgs& a) { a.object("message").object("data").string("count"); },
                  "message.data.count must be a string"},
        FaultCase{"MissingObject",
                  {},
                  [](DeviceArgs& a) { a.object("message").string("token"); },
                  "message must be an object"},
        FaultCase{"ArrayElement",
                  {{"keys", JsArray{"a", 2}}},
                  [](DeviceArgs& a) { a.strings("keys"); },
                  "keys[1] must be a string"},
        FaultCase{"ObjectElementMember",
                  {{"list", JsArray{JsObject{{"id", "a"}}, JsObject{}}}},
                  [](DeviceArgs& a) {
                    // The first item's id reads fine; the second item is empty, so the fault from
                    // its reader carries the path with index 1.
                    for (DeviceArgs& item : a.objects("list")) item.string("id");
                  },
                  "list[1].id must be a string"},
        FaultCase{"NotAnArray",
                  {{"list", JsObject{}}},
                  [](DeviceArgs& a) { a.objects("list"); },
                  "list must be an array of objects"},
        FaultCase{"Choices",
                  {{"op", "other"}},
                  [](DeviceArgs& a) {
                    // Three choices check the wording of the list: a comma after the first and "
                    // or " before the last.
                    a.oneOf("op", {"fetch", "activate", "reset"});
                  },
                  "op must be \"fetch\", \"activate\" or \"reset\""},
        FaultCase{"StringOrNullMissing",
                  {},
                  [](DeviceArgs& a) { a.stringOrNull("id"); },
                  "id must be a string or null"},
        FaultCase{"StringOrObject",
                  {{"alert", 3}},
                  [](DeviceArgs& a) { a.optionalStringOrObject("alert"); },
                  "alert must be a string or an object"},
        FaultCase{"AnyValueMissing",
                  {},
                  [](DeviceArgs& a) { a.value("template", "an object"); },
                  "template must be an object"},
        FaultCase{"FirstFaultWins",
                  {{"a", 1}, {"b", 2}},
                  [](DeviceArgs& a) {
                    // The string read fails on 1 and the boolean read fails on 2, and fail() adds
                    // a third fault, yet only the first is reported.
                    a.string("a");
                    a.boolean("b");
                    a.fail("a rule of its own");
                  },
                  "a must be a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// Covers each type read successfully, null and absent members read as optional (none, no fault),
// and stringOrNull on null, all of which must leave done() successful.
TEST(DeviceArgsTest, ReadsWhatIsThereAndTakesNullForAnAbsentOptionalMember) {
  const JsObject given{{"url", "u"},      {"on", true},
                       {"count", 4},      {"options", JsObject{{"k", "v"}}},
                       {"none", nullptr}, {"keys", JsArray{"a", "b"}},
                       {"id", nullptr}};
  DeviceArgs args(given);
  EXPECT_EQ(args.string("url"), "u");
  EXPECT_TRUE(args.boolean("on"));
  EXPECT_EQ(args.integer("count", 1), 4);
  std::optional<DeviceArgs> options = args.optionalObject("options");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->members(), (JsObject{{"k", "v"}}));
  // The nested reader prefixes its keys with its own path.
  EXPECT_EQ(options->path("k"), "options.k");
  EXPECT_EQ(args.optionalString("none"), std::nullopt);
  EXPECT_EQ(args.optionalString("absent"), std::nullopt);
  // A null member counts as absent for an optional object too.
  EXPECT_EQ(args.optionalObject("none"), std::nullopt);
  EXPECT_EQ(args.strings("keys"), (std::vector<std::string>{"a", "b"}));
  // Null is the accepted none for stringOrNull, not a fault.
  EXPECT_EQ(args.stringOrNull("id"), std::nullopt);
  EXPECT_TRUE(args.done());
}

// A fault found in a nested reader is the whole reader's: the action checks once.
TEST(DeviceArgsTest, ANestedFaultFailsTheWholeRead) {
  DeviceArgs args(kNested);
  DeviceArgs data = args.object("message").object("data");
  // count is 3, a number, so this optional string read faults and yields none.
  EXPECT_EQ(data.optionalString("count"), std::nullopt);
  // The fault recorded through `data` is seen through the top reader too.
  EXPECT_FALSE(args);
  EXPECT_EQ(args.done().error().message, "message.data.count must be a string");
}

}  // namespace
}  // namespace host
