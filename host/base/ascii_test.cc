/*
 * Tests the ASCII helpers at the ends of each character range, case-blind comparison in both
 * argument orders, and strict whole-text decimal reading at the limits of signed and unsigned
 * types.
 */
#include "host/base/ascii.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace host::ascii {
namespace {

TEST(Ascii, ClassifiesAndFoldsAtTheEdgesOfEachRange) {
  // Each row gives a character and what every classifier, toLower and hexDigit should say of it;
  // the rows hold each range's ends and the characters just outside them, such as '/' and ':'
  // around the digits.
  const struct {
    char c;
    bool digit, upper, lower;
    char folded;
    int hex;
  } cases[] = {
      {'/', false, false, false, '/', -1},
      {'0', true, false, false, '0', 0},
      {'9', true, false, false, '9', 9},
      {':', false, false, false, ':', -1},
      {'@', false, false, false, '@', -1},
      {'A', false, true, false, 'a', 10},
      {'F', false, true, false, 'f', 15},
      {'G', false, true, false, 'g', -1},
      {'Z', false, true, false, 'z', -1},
      {'[', false, false, false, '[', -1},
      {'`', false, false, false, '`', -1},
      {'a', false, false, true, 'a', 10},
      {'f', false, false, true, 'f', 15},
      {'g', false, false, true, 'g', -1},
      {'z', false, false, true, 'z', -1},
      {'{', false, false, false, '{', -1},
      {'\0', false, false, false, '\0', -1},
      {'\x7f', false, false, false, '\x7f', -1},
      // Latin-1 capitals and the first byte of a UTF-8 sequence stay as they are.
      {'\xc0', false, false, false, '\xc0', -1},
      {'\xff', false, false, false, '\xff', -1},
  };
  for (const auto& c : cases) {
    // Prints the character as a number, since many rows are control or non-ASCII bytes that would
    // not print readably.
    SCOPED_TRACE(::testing::Message() << "character " << static_cast<int>(c.c));
    EXPECT_EQ(isDigit(c.c), c.digit);
    EXPECT_EQ(isUpper(c.c), c.upper);
    EXPECT_EQ(isLower(c.c), c.lower);
    EXPECT_EQ(isLetter(c.c), c.upper || c.lower);
    EXPECT_EQ(isLetterOrDigit(c.c), c.upper || c.lower || c.digit);
    EXPECT_EQ(toLower(c.c), c.folded);
    EXPECT_EQ(hexDigit(c.c), c.hex);
    EXPECT_EQ(isHexDigit(c.c), c.hex >= 0);
  }
}

TEST(Ascii, ComparesTextsWithoutLetterCase) {
  // '@' and '[' sit just before and after 'A' to 'Z', and '`' and '{' just before and after 'a' to
  // 'z', so folding every character by an offset of 32 would wrongly match them.
  const struct {
    std::string_view a, b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"Bearer", "bEARER", true},
      {"AZ", "az", true},
      {"@[", "`{", false},  // the neighbours of the letters are no letters' other case
      {"a", "ab", false},
      {"ab", "a", false},
      {"\xc0", "\xe0", false},  // no folding beyond ASCII
  };
  // Each pair is checked both ways round, so a comparison that reads only as far as one text's
  // length fails in one of the orders.
  for (const auto& c : cases) {
    EXPECT_EQ(equalsCaseBlind(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalsCaseBlind(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
  EXPECT_TRUE(startsWithCaseBlind("HTTP://x", "http://"));
  // A text shorter than the prefix is refused by the size check before any comparison.
  EXPECT_FALSE(startsWithCaseBlind("http:", "http://"));
  EXPECT_TRUE(containsCaseBlind("the Journal entry", "JOURNAL"));
  // An empty part matches at the start of any text.
  EXPECT_TRUE(containsCaseBlind("anything", ""));
  EXPECT_FALSE(containsCaseBlind("journ", "journal"));
  EXPECT_EQ(lowered("Content-Type: A/Z @[`{"), "content-type: a/z @[`{");
}

TEST(Ascii, ReadsWholeDecimalNumbersWithinTheirType) {
  EXPECT_EQ(readDecimal<std::uint16_t>("0"), 0);
  EXPECT_EQ(readDecimal<std::uint16_t>("65535"), 65535);
  // readDecimal keeps leading zeros because from_chars does; a caller that forbids them checks for
  // them itself.
  EXPECT_EQ(readDecimal<std::uint16_t>("00065535"), 65535) << "leading zeros are the caller's rule";
  EXPECT_EQ(readDecimal<std::int64_t>("9223372036854775807"),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(readDecimal<std::int64_t>("-9223372036854775808"),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(readDecimal<std::uint64_t>("18446744073709551615"),
            std::numeric_limits<std::uint64_t>::max());
  // A minus before zero reads as zero for a signed type.
  EXPECT_EQ(readDecimal<int>("-0"), 0);

  // Each refused text is read as uint16_t, whose range of 0 to 65535 makes 65536 the first value
  // over it.
  const struct {
    std::string_view text;
    const char* why;
  } refused[] = {
      {"", "empty"},
      {"65536", "one over the type's range"},
      {"99999999999999999999", "far over it"},
      {"-1", "a sign for an unsigned type"},
      {"+1", "a plus sign"},
      {" 1", "a leading blank"},
      {"1 ", "a trailing blank"},
      {"1/", "the character before '0'"},
      {"1:", "the character after '9'"},
      {"0x10", "hexadecimal"},
      {"1e3", "an exponent"},
      {"1.0", "a fraction"},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(readDecimal<std::uint16_t>(r.text), std::nullopt) << r.why;
  }
  // One past int64_t's maximum and one below its minimum are refused as out of range.
  EXPECT_EQ(readDecimal<std::int64_t>("9223372036854775808"), std::nullopt);
  EXPECT_EQ(readDecimal<std::int64_t>("-9223372036854775809"), std::nullopt);
  // A lone '-' or a doubled sign leaves no digits after the sign, so from_chars reports an error.
  EXPECT_EQ(readDecimal<int>("-"), std::nullopt);
  EXPECT_EQ(readDecimal<int>("--1"), std::nullopt);
}

}  // namespace
}  // namespace host::ascii
