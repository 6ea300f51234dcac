/*
 * Checks the crypto and pattern adapters. OpenSslSha256 is run against the published SHA-256
 * example vectors and on text with NUL bytes. Re2Matcher is run on the analytics email and phone
 * patterns (including values of a megabyte or more), on a pattern that fails to compile, across
 * 100 distinct patterns, and from four threads at once. BoundedRegex is checked for its budget and
 * syntax refusals and for searching by a copy. The matcher tests share one fixture-owned
 * Re2Matcher per test, and PatternTest::expectAll reports each mismatch separately rather than
 * stopping at the first.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "host/adapters/openssl_sha256.h"
#include "host/adapters/re2_matcher.h"
#include "plugins/analytics/analytics_texts.h"

namespace host {
namespace {

// One input and its expected digest as 64 lowercase hex characters.
struct DigestCase {
  std::string message;
  const char* digest;
};

TEST(OpenSslSha256, MatchesTheStandardExampleVectors) {
  const DigestCase cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrl"
       "mnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  OpenSslSha256 sha256;
  for (const auto& c : cases) {
    // Only the message's first 20 characters label a failure, so the million-character case prints
    // briefly.
    EXPECT_EQ(platform::lowerHex(sha256.digest(c.message)), c.digest) << c.message.substr(0, 20);
  }
}

TEST(OpenSslSha256, HashesEmbeddedNulBytes) {
  OpenSslSha256 sha256;
  // Building the string with an explicit length of 3 keeps the NUL and the "b" after it; a plain
  // literal would stop at the NUL and hash just "a".
  EXPECT_NE(platform::lowerHex(sha256.digest(std::string("a\0b", 3))),
            platform::lowerHex(sha256.digest("a")));
}

struct PatternCase {
  std::string value;
  bool accepted;
};

class PatternTest : public ::testing::Test {
 protected:
  // Each failure names the value by its first 40 bytes and its full byte count, since some values
  // run past a megabyte.
  void expectAll(std::string_view pattern, const std::vector<PatternCase>& cases) {
    for (const auto& c : cases) {
      EXPECT_EQ(matcher_.search(pattern, c.value), c.accepted)
          << "\"" << c.value.substr(0, 40) << "\" (" << c.value.size() << " bytes)";
    }
  }
  Re2Matcher matcher_;
};

TEST_F(PatternTest, EmailPattern) {
  expectAll(plugins::analytics::kEmailPattern,
            {
                {"a@b.co", true},
                {"First.Last@Example.COM", true},
                {"user+tag%x_y-z@sub.example-domain.org", true},
                {"a@b.co.uk", true},
                {"1@2.ab", true},
                {"", false},
                {" a@b.co", false},
                {"a@b.co ", false},
                {"a@@b.co", false},
                {"a@b@c.co", false},
                {"a@b.c", false},
                {"a@b.c0", false},
                {"ab.co", false},
                {"a@.co", false},
                {"a b@c.co", false},
                {"\xc3\xa9@b.co", false},
                // "$" is the end of the whole value, "^" its start: no line of it matches alone.
                {"a@b.co\n", false},
                {"\na@b.co", false},
                {"x\na@b.co\ny", false},
                // Long and hostile values are answered, in linear time.
                {std::string(1 << 20, 'a') + "@example.com", true},
                {std::string(1 << 20, '@'), false},
                {[] {
                   // Appends "a@" until the size reaches 1 << 20, giving 524,288 pairs that end in
                   // "@", so no part after the last "@" can form a domain.
                   std::string s;
                   while (s.size() < (1u << 20)) s += "a@";
                   return s;
                 }(),
                 false},
                {"a@" + std::string(1 << 20, '.'), false},
            });
}

// The bounds are traced by the cases: "+12" has two digits and is accepted while "+1" with one is
// not; "+123456789012345" has fifteen digits and is accepted while sixteen are not.
TEST_F(PatternTest, PhonePattern) {
  expectAll(plugins::analytics::kPhonePattern,
            {
                {"+14155552671", true},
                {"+12", true},
                {"+123456789012345", true},
                {"14155552671", false},
                {"+1 415 555 2671", false},
                {"+1-415-555-2671", false},
                {"+(1)4155552671", false},
                {"+1", false},
                {"+", false},
                {"", false},
                {"+1234567890123456", false},
                {"++14155552671", false},
                {"+14155552671\n", false},
                {"+\xef\xbc\x91\xef\xbc\x92", false},  // full-width digits
                {"+" + std::string(1 << 20, '1'), false},
            });
}

// An unbalanced group fails to compile; the search then answers false for any text, even an empty
// one, while a valid pattern still matches anywhere in "1a".
TEST_F(PatternTest, APatternThatDoesNotCompileMatchesNothing) {
  EXPECT_FALSE(matcher_.search("([a-z]", "a"));
  EXPECT_FALSE(matcher_.search("([a-z]", ""));
  EXPECT_TRUE(matcher_.search("[a-z]", "1a"));
}

// Each of 100 distinct anchored patterns must match exactly its own text and not that text with a
// trailing "0".
TEST_F(PatternTest, PatternsBeyondTheCacheStillMatch) {
  for (int i = 0; i < 100; ++i) {
    const std::string pattern = "^x" + std::to_string(i) + "$";
    EXPECT_TRUE(matcher_.search(pattern, 'x' + std::to_string(i))) << pattern;
    EXPECT_FALSE(matcher_.search(pattern, 'x' + std::to_string(i) + '0')) << pattern;
  }
  // An early pattern is searched again after the others and must still match.
  EXPECT_TRUE(matcher_.search("^x3$", "x3"));
}

TEST_F(PatternTest, MatchesFromSeveralThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread counts into its own slot of `wrong`, so no lock is needed; the join below
    // completes before the counts are compared.
    threads.emplace_back([this, t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        const std::string pattern = "^p" + std::to_string(i % 80) + "$";
        if (!matcher_.search(pattern, 'p' + std::to_string(i % 80))) ++wrong[t];
        // "a@b" lacks a dot and top-level part, so the email pattern must refuse it in every
        // thread.
        if (matcher_.search(plugins::analytics::kEmailPattern, "a@b")) ++wrong[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// A pattern compiled within a budget: refused with kTooLarge when its program does not fit, with
// kSyntax when it is no RE2, and otherwise searched as Re2Matcher searches, by each copy alike.
TEST(BoundedRegexTest, RefusesWhatDoesNotFitAndSearchesWhatDoes) {
  constexpr std::int64_t kBudget = 64 * 1024;
  // Allowing up to 1000 arbitrary characters before "z" exceeds a 64 KiB budget, though it fits 8
  // << 20.
  const BoundedRegex large("(?s).{0,1000}z", kBudget);
  EXPECT_EQ(large.fault(), BoundedRegex::Fault::kTooLarge);
  EXPECT_FALSE(large.search("z"));
  // The same pattern fits a larger budget: the refusal is the budget's, not the syntax's.
  EXPECT_EQ(BoundedRegex("(?s).{0,1000}z", 8 << 20).fault(), BoundedRegex::Fault::kNone);

  // RE2 has no lookahead, so this is refused as syntax with a non-empty error text.
  const BoundedRegex lookahead("a(?=b)", kBudget);
  EXPECT_EQ(lookahead.fault(), BoundedRegex::Fault::kSyntax);
  EXPECT_NE(lookahead.error(), "");

  const BoundedRegex version("^2\\.\\d+", kBudget);
  ASSERT_EQ(version.fault(), BoundedRegex::Fault::kNone);
  EXPECT_GT(version.programSize(), 0);
  // The copy must search exactly as the original does.
  const BoundedRegex copy = version;
  EXPECT_TRUE(copy.search("2.10.1"));
  EXPECT_FALSE(copy.search("12.10"));
  EXPECT_FALSE(version.search("3.1"));
  // Linear whatever the text: the classic backtracking case answers at once.
  EXPECT_FALSE(BoundedRegex("(a|aa)*b", kBudget).search(std::string(100'000, 'a')));
}

}  // namespace
}  // namespace host
