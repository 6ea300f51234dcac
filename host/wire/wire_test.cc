/*
 * Tests the wire layer's JSON handling. decode turns text into JsValue under Limits, scanId pulls
 * a top-level id out of text that may not decode, and encode writes JsValue back as text. The
 * message builders produce protocol messages with fixed key order, and readJsonFile reads a
 * document from disk. Most checks run text through decode and encode and compare both ways.
 * Failures are judged by error().message and error().offset. JsonFileTest gives each test a fresh
 * temporary folder and removes it afterwards.
 */
#include "host/wire/wire.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace host::wire {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// Builds depth opening brackets followed by as many closing ones, so nested(3) is "[[[]]]": depth
// levels of nesting in 2 * depth bytes.
std::string nested(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "[";
  for (std::size_t i = 0; i < depth; ++i) text += "]";
  return text;
}

TEST(WireDecode, ConvertsEveryJsonTypeAndKeepsKeyOrder) {
  // One member of each JSON kind, with keys deliberately out of alphabetical order so that the key
  // check below shows insertion order is kept rather than sorted.
  auto decoded = decode(R"({"z":null,"b":true,"n":-2.5,"i":7,"s":"\u00e9","a":[1,{}],"o":{}})");
  ASSERT_TRUE(decoded) << decoded.error().message;
  const JsObject* object = decoded->asObject();
  ASSERT_NE(object, nullptr);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *object) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "b", "n", "i", "s", "a", "o"}));
  EXPECT_TRUE(object->find("z")->isNull());
  EXPECT_EQ(*object->find("b"), JsValue(true));
  EXPECT_EQ(*object->find("n"), JsValue(-2.5));
  // The integer 7 comes back as the number 7.0: decode keeps no separate integer kind.
  EXPECT_EQ(*object->find("i"), JsValue(7.0));
  // The JSON escape in the input must come back as its UTF-8 bytes, not as the six escape
  // characters.
  EXPECT_EQ(*object->find("s"), JsValue("\xc3\xa9"));
  EXPECT_EQ(*object->find("a"), JsValue(JsArray{1.0, JsObject{}}));
  EXPECT_EQ(*object->find("o"), JsValue(JsObject{}));
}

TEST(WireDecode, RepeatedKeyKeepsTheLastValue) {
  // With default Limits a repeated key is accepted: the object holds one member, and the later
  // value replaces the earlier.
  auto decoded = decode(R"({"a":1,"a":2})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->asObject()->size(), 1u);
  EXPECT_EQ(*decoded->asObject()->find("a"), JsValue(2.0));
}

// An object of `count` members "k0", "k1", ... with the values 0, 1, ..., then `tail`.
std::string membersThen(int count, std::string_view tail) {
  // Every member is followed by a comma, so tail must be non-empty for the result to be valid
  // JSON.
  std::string text = "{";
  for (int i = 0; i < count; ++i)
    text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  return text + std::string(tail) + "}";
}

// Small objects are searched key by key, large ones through an index: both must see a repeat.
TEST(WireDecode, RepeatedKeysInSmallAndLargeObjects) {
  Limits refusing;
  refusing.refuseRepeatedKeys = true;
  // count 2 gives the text {"k0":0,"k1":1,"k1":"last"}, where the repeat follows one other member;
  // count 40 puts the repeat after 40 members.
  for (int count : {2, 40}) {
    SCOPED_TRACE(count);
    const std::string early = membersThen(count, "\"k1\":\"last\"");
    auto lastWins = decode(early);
    ASSERT_TRUE(lastWins) << lastWins.error().message;
    // The repeated k1 replaces the first one rather than adding a member, so the size stays at
    // count.
    EXPECT_EQ(lastWins->asObject()->size(), static_cast<std::size_t>(count));
    EXPECT_EQ(*lastWins->asObject()->find("k1"), JsValue("last"));

    auto refused = decode(early, refusing);
    EXPECT_FALSE(refused);
    EXPECT_EQ(refused.error().message, R"(an object has the member "k1" more than once)");
    // The last ':' in early follows the repeated key, so the rfind for '"' at or before it finds
    // that key's closing quote; this is where the error offset must point.
    EXPECT_EQ(refused.error().offset, early.rfind('"', early.rfind(':'))) << "at the repeated key";

    // The same key in sibling and nested objects is no repeat.
    const std::string distinct =
        membersThen(count, R"("a":{"k1":1},"b":[{"k1":1},{"k1":2}],"k1x":{"k1":{"k1":3}})");
    // Each object keeps its own key set, so k1 inside a, inside b's array items and inside k1x is
    // no repeat; k1x is a different key from k1.
    EXPECT_TRUE(decode(distinct, refusing)) << decode(distinct, refusing).error().message;
  }
}

TEST(WireDecode, TellsWhereASyntaxErrorStands) {
  const std::string text = "{\"a\": tru }";
  auto decoded = decode(text);
  EXPECT_FALSE(decoded);
  // The offset points at the first byte of the bad literal, not at the start of the text or the
  // end of the object.
  EXPECT_EQ(decoded.error().offset, text.find("tru"));
}

struct RejectCase {
  std::string name;
  std::string text;
  std::string errorPart;
};

class WireDecodeRejects : public ::testing::TestWithParam<RejectCase> {};

// Each case breaks exactly one limit: 302 bytes against 200, five levels against four, and an
// inner object of four members against three.
TEST_P(WireDecodeRejects, WithAMessageThatSaysWhy) {
  Limits limits;
  limits.maxBytes = 200;
  limits.maxDepth = 4;
  limits.maxObjectMembers = 3;
  auto decoded = decode(GetParam().text, limits);
  EXPECT_FALSE(decoded);
  EXPECT_NE(decoded.error().message.find(GetParam().errorPart), std::string::npos)
      << decoded.error().message;
}

// The fourth argument makes each case's name field its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, WireDecodeRejects,
    ::testing::Values(
        RejectCase{"NotJson", "{\"a\":", "not valid JSON"},
        RejectCase{"TrailingGarbage", "{} x", "not valid JSON"},
        RejectCase{"Empty", "", "not valid JSON"},
        RejectCase{"NotUtf8", "{\"a\":\"\xff\"}", "not valid JSON"},
        RejectCase{"TooLarge", "\"" + std::string(300, 'x') + "\"", "over the limit of 200"},
        RejectCase{"TooDeep", nested(5), "deeper than 4"},
        RejectCase{"TooManyMembers", R"({"a":{"1":1,"2":2,"3":3,"4":4}})", "more than 3 members"}),
    [](const auto& info) { return info.param.name; });

// Each limit is inclusive: exactly 3 members and exactly depth 4 pass. maxBytes is set to the
// text's own size, which is 8 bytes for nested(4).
TEST(WireDecode, AcceptsExactlyTheLimits) {
  Limits limits;
  limits.maxDepth = 4;
  limits.maxObjectMembers = 3;
  EXPECT_TRUE(decode(R"({"1":1,"2":2,"3":[]})", limits).has_value());
  const std::string text = nested(4);
  limits.maxBytes = text.size();
  EXPECT_TRUE(decode(text, limits).has_value());
}

TEST(WireScanId, FindsTheTopLevelIdOfAMessageThatCannotBeDecoded) {
  // The id sits before a string of over two million characters; the scan must return it without
  // reading the whole text.
  const std::string big = std::string(R"({"type":"device","id":"d1","args":{"v":")") +
                          std::string(2 * 1024 * 1024, 'x') + R"("}})";
  // Cases covered: an id in truncated text, an escaped id, an inner id before the outer one, only
  // inner ids, a non-string id, an id after an array, an id beyond 100 KiB of whitespace, and text
  // that is not JSON.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {big, "d1"},
      {R"({"type":"call","id":"c\u00e9","x":)", "c\u00e9"},
      {R"({"args":{"id":"inner"},"id":"outer"})", "outer"},
      {R"({"args":[{"id":"inner"}],"x":1})", std::nullopt},
      {R"({"id":7})", std::nullopt},
      {R"({"x":[1,2,3],"id":"late"})", "late"},
      {R"({"x":)" + std::string(100 * 1024, ' ') + R"(1,"id":"beyond the scan"})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [text, id] : cases) {
    // Only the first 60 characters are printed on failure, so the large case does not flood the
    // log.
    EXPECT_EQ(scanId(text), id) << text.substr(0, 60);
  }
}

TEST(WireEncode, WritesNumbersAsJavaScriptWould) {
  EXPECT_EQ(encode(JsValue(1.0)), "1");
  // Negative zero is written as "0", the way JavaScript prints it.
  EXPECT_EQ(encode(JsValue(-0.0)), "0");
  // Integers up to 2^53 - 1 are written whole, with no exponent or fraction, as are their
  // negatives.
  EXPECT_EQ(encode(JsValue(9007199254740991.0)), "9007199254740991");
  EXPECT_EQ(encode(JsValue(-9007199254740991.0)), "-9007199254740991");
  EXPECT_EQ(encode(JsValue(9007199254740992.0)), "9007199254740992");
  EXPECT_EQ(decode(encode(JsValue(0.1))).value(), JsValue(0.1));
  EXPECT_EQ(decode(encode(JsValue(1e300))).value(), JsValue(1e300));
  // Infinity and NaN have no JSON form and are written as null.
  EXPECT_EQ(encode(JsValue(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(encode(JsValue(std::numeric_limits<double>::quiet_NaN())), "null");
}

// Numbers are read as the nearest double to their text, as JavaScript reads them; a number the
// wire's own parser rounded differently did not read back as itself once written out again.
TEST(WireDecode, ReadsNumbersAsTheNearestDouble) {
  struct Case {
    const char* text;
    double expected;
  };
  // 9007199254740993 lies halfway between two doubles and rounds to the even one. 1e400 overflows
  // to infinity, 1e-400 underflows to zero, and the last case is the smallest subnormal.
  const Case cases[] = {
      {"900719.251e200", 9.00719251e205},
      {"0.1", 0.1},
      {"-2.5e-3", -2.5e-3},
      {"9007199254740993", 9007199254740992.0},
      {"12345678901234567890123", 1.2345678901234568e22},
      {"1e400", std::numeric_limits<double>::infinity()},
      {"-1e400", -std::numeric_limits<double>::infinity()},
      {"1e-400", 0.0},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
    ASSERT_TRUE(decoded->isNumber()) << c.text;
    EXPECT_EQ(*decoded->asNumber(), c.expected) << c.text;
    // Infinite values are left out of the round trip because they encode as null.
    if (std::isfinite(c.expected)) {
      EXPECT_EQ(decode(encode(*decoded)).value(), decoded.value()) << c.text;
    }
  }
}

// A text made on this side may hold bytes that are not UTF-8; what goes out is still JSON, with
// each malformed sequence shown as U+FFFD and every well-formed one kept.
TEST(WireEncode, WritesMalformedUtf8AsReplacementCharacters) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::string kReplacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + kReplacement + "b"},
      {"\xC3", kReplacement},                                        // cut short
      {"\xC0\xAF", kReplacement + kReplacement},                     // overlong
      {"\xED\xA0\x80", kReplacement + kReplacement + kReplacement},  // a surrogate
      {"\xF4\x90\x80\x80", std::string(kReplacement) + kReplacement + kReplacement + kReplacement},
      {"\x80x", kReplacement + "x"},
  };
  for (const auto& c : cases) {
    // The text is used both as key and as value, so that encode is checked on both paths.
    const JsValue value(JsObject{{c.text, c.text}});
    const std::string text = encode(value);
    const auto decoded = decode(text);
    ASSERT_TRUE(decoded) << text << ": " << decoded.error().message;
    EXPECT_EQ(decoded.value(), JsValue(JsObject{{c.expected, c.expected}})) << text;
    // rejectMessage carries the same text in its message field and must replace malformed bytes in
    // the same way.
    const auto reject = decode(rejectMessage(c.text, c.text));
    ASSERT_TRUE(reject) << c.text;
    EXPECT_EQ(*reject->asObject()->find("message"), JsValue(c.expected));
  }
}

TEST(WireEncode, RoundTripsNestedValuesInOrder) {
  // Key b is inserted before a, and the expected text keeps that order; the string value checks
  // the escaping of a newline and of quotes.
  JsValue value(JsObject{{"b", JsArray{true, nullptr, "x\n\"y\""}}, {"a", JsObject{{"c", 2}}}});
  EXPECT_EQ(encode(value), R"({"b":[true,null,"x\n\"y\""],"a":{"c":2}})");
  EXPECT_EQ(decode(encode(value)).value(), value);
}

// The encoder writes JSON text itself; what it writes must be what Boost.JSON writes for the same
// document, escapes and number forms included.
TEST(WireEncode, WritesWhatBoostJsonWrites) {
  const std::vector<std::string> documents = {
      R"(["\u0000\u0001\u001f\b\f\n\r\t\"\\/\u007f", "é€😀", ""])",
      // Each character that needs an escape alone, and the printable ones that need none.
      R"(["\"", "\\", "/", "\u007f", "\n", " !#$%&'()*+,-.09:;<=>?@AZ[]^_`az{|}~"])",
      R"([0, -1, 42, 0.5, -2.25, 1e-7, 123456789012, 9007199254740992, 1e300, 1.7976931348623157e308])",
      R"({"a": {"b": [[], {}, [null, true, false]]}, "": "empty key", "k\u0001": 3})",
  };
  for (const std::string& document : documents) {
    auto decoded = decode(document);
    ASSERT_TRUE(decoded) << document;
    // Each document is parsed by both libraries, so the comparison is of canonical output,
    // independent of the spacing in the source text.
    EXPECT_EQ(encode(*decoded), boost::json::serialize(boost::json::parse(document))) << document;
  }
}

TEST(WireMessages, ResolveWithoutDataHasNoDataKey) {
  // A missing data argument leaves the data key out; an empty object still writes "data":{}.
  EXPECT_EQ(resolveMessage("c1", std::nullopt), R"({"type":"resolve","id":"c1"})");
  EXPECT_EQ(resolveMessage("c1", JsObject{}), R"({"type":"resolve","id":"c1","data":{}})");
  EXPECT_EQ(resolveMessage("c1", JsObject{{"k", 1}}),
            R"({"type":"resolve","id":"c1","data":{"k":1}})");
}

TEST(WireMessages, AnAbsentIdLeavesTheKeyOut) {
  EXPECT_EQ(resolveMessage(std::nullopt, std::nullopt), R"({"type":"resolve"})");
  EXPECT_EQ(rejectMessage(std::nullopt, "m"), R"({"type":"reject","message":"m"})");
  EXPECT_EQ(releasedMessage(std::nullopt), R"({"type":"released"})");
  // Without an id, the error message puts code and message straight after type.
  EXPECT_EQ(errorMessage(std::nullopt, kBadMessage, "m"),
            R"({"type":"error","code":"BAD_MESSAGE","message":"m"})");
}

TEST(WireMessages, EveryOtherMessageHasItsFields) {
  EXPECT_EQ(rejectMessage("c1", "no"), R"({"type":"reject","id":"c1","message":"no"})");
  EXPECT_EQ(unimplementedMessage("c1", "Not implemented on iOS."),
            R"({"type":"unimplemented","id":"c1","message":"Not implemented on iOS."})");
  EXPECT_EQ(eventMessage("l1", "P", "e", JsObject{{"a", "b"}}),
            R"({"type":"event","id":"l1","plugin":"P","event":"e","data":{"a":"b"}})");
  EXPECT_EQ(releasedMessage("k1"), R"({"type":"released","id":"k1"})");
  EXPECT_EQ(errorMessage("c1", kDuplicateId, "m"),
            R"({"type":"error","id":"c1","code":"DUPLICATE_ID","message":"m"})");
  EXPECT_EQ(deviceDoneMessage("d1", std::nullopt),
            R"({"type":"device-result","id":"d1","ok":true})");
  EXPECT_EQ(deviceDoneMessage("d1", JsObject{{"x", 1}}),
            R"({"type":"device-result","id":"d1","ok":true,"data":{"x":1}})");
  EXPECT_EQ(deviceFailedMessage("d1", "bad"),
            R"({"type":"device-result","id":"d1","ok":false,"message":"bad"})");
}

}  // namespace
}  // namespace host::wire

namespace host::wire {
namespace {

// Each test gets its own folder, created in the constructor and deleted with everything in it by
// the destructor.
class JsonFileTest : public ::testing::Test {
 protected:
  JsonFileTest() { std::filesystem::create_directories(dir_); }
  ~JsonFileTest() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& name, const std::string& text) {
    // The stream is a temporary, so the file is flushed and closed before the path is returned.
    std::ofstream(dir_ / name) << text;
    return dir_ / name;
  }

  // The process id in the name keeps test processes that run at the same time from sharing a
  // folder.
  std::filesystem::path dir_ =
      std::filesystem::temp_directory_path() / ("wire_json_file_" + std::to_string(::getpid()));
};

TEST_F(JsonFileTest, ReadsTheDocumentAndTellsAMissingFileFromABadOne) {
  auto read = readJsonFile(write("good.json", R"({"a": [1, "x"]})"));
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, JsValue(JsObject{{"a", platform::JsArray{1, "x"}}}));

  // A missing file is not an error: the result holds an empty optional rather than a document.
  read = readJsonFile(dir_ / "absent.json");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, std::nullopt);

  for (const auto& [text, fault] :
       {std::pair{"{", "is not valid JSON: not valid JSON"}, std::pair{"", "is not valid JSON"}}) {
    read = readJsonFile(write("bad.json", text));
    ASSERT_FALSE(read) << text;
    // rfind with position 0 tests only whether the message starts with fault.
    EXPECT_EQ(read.error().message.rfind(fault, 0), 0u) << read.error().message;
  }
  // Passing the folder itself must fail with its own message rather than count as a missing file.
  read = readJsonFile(dir_);
  ASSERT_FALSE(read) << "a folder is no file";
  EXPECT_EQ(read.error().message, "is a folder, not a file");
}

}  // namespace
}  // namespace host::wire
