/*
 * Checks how the services read documents: the REST error body and its status table, decoding with
 * line-and-column faults under raised limits, matching fields in either spelling, the text of
 * places, and counting code points. Each test builds its input inline and compares the exact
 * message a caller would see, so any change of wording or order in those messages fails here
 * first. The error tests come first because every other rule reports through RestError.
 */
#include "host/services/common/document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <string>

namespace host::services {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using ::testing::HasSubstr;

// invalidField both prefixes the message with the field and records one violation; the detail
// pushed afterwards must still come before the BadRequest detail that body() adds for that
// violation.
TEST(RestErrorTest, WritesTheServicesErrorBodyWithTheFieldViolationLast) {
  RestError error = RestError::invalidField("message.data[\"from\"]", "a reserved key");
  error.details.push_back(JsObject{{"@type", "t"}, {"errorCode", "INVALID_ARGUMENT"}});
  EXPECT_EQ(error.message, "message.data[\"from\"]: a reserved key");
  EXPECT_EQ(error.httpStatus(), 400);
  // The expected body: code and status follow from the status, and details hold the caller's own
  // detail first, then one BadRequest detail built from fieldViolations.
  const JsObject expected{
      {"error",
       JsObject{{"code", 400},
                {"message", "message.data[\"from\"]: a reserved key"},
                {"status", "INVALID_ARGUMENT"},
                {"details",
                 JsArray{JsObject{{"@type", "t"}, {"errorCode", "INVALID_ARGUMENT"}},
                         JsObject{{"@type", "type.googleapis.com/google.rpc.BadRequest"},
                                  {"fieldViolations",
                                   JsArray{JsObject{{"field", "message.data[\"from\"]"},
                                                    {"description", "a reserved key"}}}}}}}}}};
  EXPECT_EQ(error.body(), expected);
}

TEST(RestErrorTest, EveryStatusHasItsCanonicalNameAndHttpCode) {
  // Each status with the name and HTTP code that statusName and httpStatus must give; failed
  // precondition answers 412 here.
  const std::pair<Status, std::pair<std::string_view, int>> cases[] = {
      {Status::kInvalidArgument, {"INVALID_ARGUMENT", 400}},
      {Status::kUnauthenticated, {"UNAUTHENTICATED", 401}},
      {Status::kPermissionDenied, {"PERMISSION_DENIED", 403}},
      {Status::kNotFound, {"NOT_FOUND", 404}},
      {Status::kFailedPrecondition, {"FAILED_PRECONDITION", 412}},
      {Status::kResourceExhausted, {"RESOURCE_EXHAUSTED", 429}},
      {Status::kInternal, {"INTERNAL", 500}},
      {Status::kUnavailable, {"UNAVAILABLE", 503}},
  };
  for (const auto& [status, expected] : cases) {
    EXPECT_EQ(statusName(status), expected.first);
    EXPECT_EQ(httpStatus(status), expected.second) << expected.first;
  }
  // An error built by of has no details and no violations, yet its body still carries an empty
  // details array rather than leaving the member out.
  const JsObject body = RestError::of(Status::kNotFound, "gone").body();
  EXPECT_EQ(*body.find("error")->asObject()->find("details"), JsValue(JsArray{}));
}

TEST(DecodeDocumentTest, NamesTheLineAndColumnOfAFault) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\n  \"a\": tru\n}", "line 2, column 8: not valid JSON (syntax error)"},
      {"{\"a\": 1,\n \"b\": 2,\n \"a\": 3}",
       "line 3, column 4: an object has the member \"a\" more than once"},
      // Columns count characters, not bytes.
      {"{\"\xc3\xa9\": x}", "line 1, column 7: not valid JSON (syntax error)"},
      {"", "line 1, column 1: not valid JSON (incomplete JSON)"},
  };
  for (const auto& [text, message] : cases) {
    auto decoded = decodeDocument(text);
    ASSERT_FALSE(decoded) << text;
    EXPECT_EQ(decoded.error().message, message);
    EXPECT_EQ(decoded.error().status, Status::kInvalidArgument);
  }
}

// The wire's own limits (1,024 members, 1 MiB) are below what the services take.
TEST(DecodeDocumentTest, TakesDocumentsLargerThanTheBridgeProtocolDoes) {
  // Each member takes about 410 bytes, so 3,000 of them pass 1 MiB (asserted below) as well as the
  // wire's member count; decoding succeeds only because documentLimits raises both.
  std::string text = "{";
  for (int i = 0; i < 3000; ++i) {
    text += (i ? ",\"p" : "\"p") + std::to_string(i) + "\":\"" + std::string(400, 'v') + "\"";
  }
  text += "}";
  ASSERT_GT(text.size(), 1024u * 1024u);
  auto decoded = decodeDocument(text);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->asObject()->size(), 3000u);
}

// "clickAction" and "timeZone" hold the first and the last capital letter.
constexpr std::array<std::string_view, 5> kNames = {"validateOnly", "message", "fcmOptions",
                                                    "clickAction", "timeZone"};

// Each snake_case form maps to its lowerCamelCase name, including capitals at the first and last
// places of kNames, while fcmOptions is given as spelled.
TEST(FieldsTest, MatchesMembersInEitherSpelling) {
  const JsValue value = JsObject{{"validate_only", true},
                                 {"fcmOptions", JsObject{}},
                                 {"click_action", "open"},
                                 {"time_zone", "UTC"}};
  const Place request("request");
  auto fields = Fields::read(value, request, kNames);
  ASSERT_TRUE(fields) << fields.error().message;
  EXPECT_EQ(*fields->get("validateOnly"), JsValue(true));
  EXPECT_EQ(fields->get("message"), nullptr);
  EXPECT_EQ(*fields->get("clickAction"), JsValue("open"));
  EXPECT_EQ(*fields->get("timeZone"), JsValue("UTC"));
  // A present field's place uses the spelling the member had; an absent field's place falls back
  // to the lowerCamelCase name.
  EXPECT_EQ(fields->place("validateOnly").text(), "request.validate_only");
  EXPECT_EQ(fields->place("message").text(), "request.message");
}

TEST(FieldsTest, RefusesWhatIsNoFieldOrGivenTwice) {
  // Besides a non-object, an unknown member and both spellings given, the last two cases show that
  // only the exact snake_case form matches: a capital kept after the underscore, or plain lower
  // case, is unknown.
  const std::pair<JsValue, std::string> cases[] = {
      {JsValue("x"), "request: must be an object"},
      {JsObject{{"message", 1}, {"colour", 2}}, "request.colour: unknown field"},
      {JsObject{{"validateOnly", true}, {"validate_only", false}},
       "request.validate_only: the field is also given as \"validateOnly\""},
      {JsObject{{"validate_Only", true}}, "request.validate_Only: unknown field"},
      {JsObject{{"validateonly", true}}, "request.validateonly: unknown field"},
  };
  const Place request("request");
  for (const auto& [value, message] : cases) {
    auto fields = Fields::read(value, request, kNames);
    ASSERT_FALSE(fields) << message;
    EXPECT_EQ(fields.error().message, message);
  }
}

TEST(PlacesTest, WriteFieldsKeysAndIndexesAsErrorsNameThem) {
  // Places refer to their parents, so each parent here is a named local that outlives the children
  // made from it.
  const Place document = Place::document("template");
  EXPECT_EQ(document.text(), "template");
  const Place parameters = document.field("parameters");
  const Place banner = parameters.key("1st_banner");
  // A document place writes no name of its own before its first field, so parameters appears bare,
  // without template in front.
  EXPECT_EQ(banner.text(), R"(parameters["1st_banner"])");
  EXPECT_EQ(banner.field("defaultValue").text(), R"(parameters["1st_banner"].defaultValue)");
  const Place conditions = document.field("conditions");
  EXPECT_EQ(conditions.index(2).text(), "conditions[2]");
  EXPECT_EQ(Place("p").key("a\"b\\c\n").text(), R"(p["a\"b\\c\u000a"])");
  const RestError error = Place("message").field("data").error("must be an object");
  EXPECT_EQ(error.message, "message.data: must be an object");
  EXPECT_EQ(error.fieldViolations,
            (std::vector<FieldViolation>{{"message.data", "must be an object"}}));
}

// Multibyte sequences are placed at and across an eight-byte boundary; stray continuation bytes
// count as nothing, and each lead byte counts once even without its continuation bytes.
TEST(CharacterCountTest, CountsCodePointsWhereverTheyFallInAWord) {
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\xc3\xa9t\xc3\xa9", 3},
      {"12345678\xe2\x82\xac", 9},                    // a three-byte character after a word
      {std::string(7, 'x') + "\xf0\x9f\x98\x80", 8},  // a four-byte one across the boundary
      {std::string(16, '\x80'), 0},                   // only continuation bytes
      {std::string(9, '\xc0'), 9},                    // lead bytes next to lead bytes
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(characterCount(text), count) << text;
}

}  // namespace
}  // namespace host::services
