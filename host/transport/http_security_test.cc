/*
 * Checks the request-gating rules of http_security against tables of header values, targets and
 * tokens, printing each failing row's input so the broken case is named. Host and Origin rows run
 * against a server on port 8417, with and without IPv6. Listed-origin rows build their list
 * through parsePageOrigins, so those tests also rely on the parser. The path tests build a real
 * folder with symbolic links under the system temporary folder, one per test. The token tests draw
 * from the OpenSSL-backed source, and from a function-driven source that always fails to check the
 * error path.
 */
#include "host/transport/http_security.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/testing/function_random.h"

namespace host {
namespace {

// The two servers differ only in `ipv6`, so a row whose answer changes between them isolates the
// [::1] rule.
constexpr Listening kBoth{.port = 8417, .ipv6 = true};
constexpr Listening kIpv4Only{.port = 8417, .ipv6 = false};

// One header value and whether the function under test must accept it. The Host, Origin and
// listed-origin tables all share this shape.
struct HeaderCase {
  std::string_view value;
  bool allowed;
};

TEST(HttpSecurityTest, HostMustBeALoopbackNameWithTheServersPort) {
  const HeaderCase cases[] = {
      {"127.0.0.1:8417", true},
      {"localhost:8417", true},
      {"LocalHost:8417", true},
      {"[::1]:8417", true},
      {"localhost.:8417", false},  // trailing dot: another name as far as origins go
      {"127.0.0.1.:8417", false},
      {"localhost6:8417", false},
      {"ip6-localhost:8417", false},
      {"127.0.0.2:8417", false},
      {"127.1:8417", false},
      {"2130706433:8417", false},
      {"0x7f.0.0.1:8417", false},
      {"0.0.0.0:8417", false},
      {"[::ffff:127.0.0.1]:8417", false},
      {"[::1]", false},
      {"[::1]8417", false},
      {"[::1:8417", false},
      {"localhost", false},  // port 80 implied
      {"localhost:", false},
      {"localhost:08417", false},
      {"localhost:8418", false},
      {"localhost:8417:8417", false},
      {"localhost:99999999", false},
      {"attacker.example:8417", false},
      {"localhost.attacker.example:8417", false},
      {"user@localhost:8417", false},
      {"", false},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(isAllowedHost(c.value, kBoth), c.allowed) << c.value;
  }
  // A bare name means port 80, so "localhost" with no port passes only for a server that really
  // listens on 80.
  EXPECT_TRUE(isAllowedHost("localhost", {.port = 80, .ipv6 = true}));
}

// These are the only Host and Origin checks against kIpv4Only. Without IPv6, "[::1]" drops out of
// both rules while the IPv4 names keep working.
TEST(HttpSecurityTest, WithoutIpv6TheIpv6LoopbackIsNoNameOfTheServer) {
  EXPECT_TRUE(isAllowedHost("localhost:8417", kIpv4Only));
  EXPECT_TRUE(isAllowedHost("127.0.0.1:8417", kIpv4Only));
  EXPECT_FALSE(isAllowedHost("[::1]:8417", kIpv4Only));
  EXPECT_TRUE(isAllowedOrigin("http://localhost:8417", kIpv4Only));
  EXPECT_FALSE(isAllowedOrigin("http://[::1]:8417", kIpv4Only));
}

TEST(HttpSecurityTest, OriginMustBeOneOfTheServersOwn) {
  const HeaderCase cases[] = {
      {"http://127.0.0.1:8417", true},
      {"http://localhost:8417", true},
      {"http://[::1]:8417", true},
      {"null", false},
      {"file://", false},
      {"file:///home/user/page.html", false},
      {"https://127.0.0.1:8417", false},
      {"ws://127.0.0.1:8417", false},
      {"http://127.0.0.1:8418", false},
      {"http://127.0.0.1", false},
      {"http://localhost.:8417", false},
      {"http://localhost6:8417", false},
      {"http://127.0.0.1:8417/", false},
      {"http://127.0.0.1:8417.attacker.example", false},
      {"http://attacker.example", false},
      {"http://user@127.0.0.1:8417", false},
      {"http://", false},
      {"", false},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(isAllowedOrigin(c.value, kBoth), c.allowed) << c.value;
  }
}

// Each row gives a list and the origins it should yield, rendered back through originText. An
// empty vector means parsing must fail. The second row shows that blanks around entries are
// dropped and that scheme and host come back in lower case.
TEST(HttpSecurityTest, AllowedOriginsAreReadExactlyAsSchemeHostAndPort) {
  struct Case {
    std::string_view list;
    std::vector<std::string> origins;  // empty: refused
  };
  const Case cases[] = {
      {"http://localhost:5173", {"http://localhost:5173"}},
      {"HTTPS://Dev.Example.TEST:8443 , http://127.0.0.1:3000",
       {"https://dev.example.test:8443", "http://127.0.0.1:3000"}},
      {"http://[::1]:5173", {"http://[::1]:5173"}},
      {"http://localhost:80", {"http://localhost:80"}},
      {"http://localhost", {}},  // the port is required
      {"http://localhost:5173/", {}},
      {"http://localhost:5173/app", {}},
      {"http://localhost:0", {}},
      {"http://localhost:65536", {}},
      {"http://localhost:05173", {}},
      {"ftp://localhost:21", {}},
      {"localhost:5173", {}},
      {"http://user@localhost:5173", {}},
      {"http://local host:5173", {}},
      {"http://.example:5173", {}},
      {"http://a..b:5173", {}},
      {"http://[::1:5173", {}},
      {"http://:5173", {}},
      {"*", {}},
      {"http://localhost:5173,", {}},  // an empty entry
      {"http://localhost:5173,,http://localhost:3000", {}},
  };
  for (const Case& c : cases) {
    const Result<std::vector<PageOrigin>> parsed = parsePageOrigins(c.list);
    if (c.origins.empty()) {
      ASSERT_FALSE(parsed) << c.list;
      EXPECT_NE(parsed.error().message.find("scheme://host:port"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(parsed) << c.list << ": " << parsed.error().message;
    std::vector<std::string> texts;
    for (const PageOrigin& origin : *parsed) texts.push_back(originText(origin));
    EXPECT_EQ(texts, c.origins) << c.list;
  }
  // The first entry is good, so the error has to come from the second. The 14 characters compared
  // are that entry wrapped in double quotes (1 + 12 + 1), which shows the message starts by naming
  // the bad entry.
  const Result<std::vector<PageOrigin>> bad = parsePageOrigins("http://a:1, http://b:1/x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message.substr(0, 14), "\"http://b:1/x\"");
}

TEST(HttpSecurityTest, AnOriginHeaderMatchesAListedOriginAsBrowsersWriteIt) {
  // The list spells out the default ports 443 and 80 so that the rows below can check that a
  // header without a port still matches them.
  const std::vector<PageOrigin> listed = *parsePageOrigins(
      "http://localhost:5173, https://dev.example.test:443, http://plain.test:80, "
      "http://[::1]:3000");
  const HeaderCase cases[] = {
      {"http://localhost:5173", true},
      {"http://LOCALHOST:5173", true},
      {"https://dev.example.test", true},  // the default port is left out
      {"https://dev.example.test:443", true},
      {"http://plain.test", true},
      {"http://[::1]:3000", true},
      {"https://localhost:5173", false},
      {"http://localhost:5174", false},
      {"http://127.0.0.1:5173", false},  // another name for the same place is another origin
      {"http://dev.example.test", false},
      {"http://localhost:5173/", false},
      {"http://localhost:5173.attacker.example", false},
      {"null", false},
      {"", false},
  };
  for (const HeaderCase& c : cases) {
    EXPECT_EQ(isListedOrigin(c.value, listed), c.allowed) << c.value;
  }
  // An empty list matches nothing, whatever the header says.
  EXPECT_FALSE(isListedOrigin("http://localhost:5173", {}));
}

TEST(HttpSecurityTest, ARequestsOriginHeadersSayWhetherAPageSentItAndWhichOne) {
  // Because the second entry is also the server's own origin, it shows that kListedPage takes
  // precedence over kOwnPage.
  const std::vector<PageOrigin> listed = *parsePageOrigins(
      "http://localhost:5173, http://127.0.0.1:8417");  // the second is also the server's own
  struct Case {
    std::vector<std::string_view> origins;
    RequestOrigin expected;
  };
  const Case cases[] = {
      {{}, RequestOrigin::kNoPage},
      {{"http://localhost:8417"}, RequestOrigin::kOwnPage},
      {{"http://[::1]:8417"}, RequestOrigin::kOwnPage},
      {{"http://localhost:5173"}, RequestOrigin::kListedPage},
      {{"http://127.0.0.1:8417"}, RequestOrigin::kListedPage},
      {{"http://attacker.example"}, RequestOrigin::kOtherPage},
      {{"null"}, RequestOrigin::kOtherPage},
      {{""}, RequestOrigin::kOtherPage},
      // Two headers are refused even when each alone would be taken.
      {{"http://localhost:8417", "http://localhost:8417"}, RequestOrigin::kOtherPage},
      {{"http://localhost:5173", "http://localhost:8417"}, RequestOrigin::kOtherPage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requestOrigin(c.origins, kBoth, listed), c.expected)
        << ::testing::PrintToString(c.origins);
  }
  // With no list, a page that is not the server's own falls to kOtherPage. Below, [::1] counts as
  // own only when the server listens on IPv6.
  EXPECT_EQ(requestOrigin(std::vector<std::string_view>{"http://localhost:5173"}, kBoth, {}),
            RequestOrigin::kOtherPage);
  EXPECT_EQ(requestOrigin(std::vector<std::string_view>{"http://[::1]:8417"}, kIpv4Only, {}),
            RequestOrigin::kOtherPage);
}

// The match is made on the path alone, so a query is ignored. Only the top-level "/bridge.js" and
// paths below "/types/" qualify; "/types" itself and a "bridge.js" in a subfolder do not.
TEST(HttpSecurityTest, OnlyTheBridgeModuleAndItsTypesAreServedFromTheHostsOwnFolder) {
  EXPECT_TRUE(isBridgeModuleTarget("/bridge.js"));
  EXPECT_TRUE(isBridgeModuleTarget("/bridge.js?v=2"));
  EXPECT_TRUE(isBridgeModuleTarget("/types/index.d.ts"));
  EXPECT_FALSE(isBridgeModuleTarget("/"));
  EXPECT_FALSE(isBridgeModuleTarget("/index.html"));
  EXPECT_FALSE(isBridgeModuleTarget("/console.js"));
  EXPECT_FALSE(isBridgeModuleTarget("/sub/bridge.js"));
  EXPECT_FALSE(isBridgeModuleTarget("/types"));
}

TEST(HttpSecurityTest, TokensMatchOnlyWhenEqual) {
  EXPECT_TRUE(tokensEqual("abc123", "abc123"));
  EXPECT_FALSE(tokensEqual("abc124", "abc123"));
  EXPECT_FALSE(tokensEqual("abc12", "abc123"));
  EXPECT_FALSE(tokensEqual("abc1234", "abc123"));
  // Two empty strings compare unequal, so a server with an unset secret accepts no presented token
  // at all.
  EXPECT_FALSE(tokensEqual("", ""));  // no secret never lets anyone in
}

// In the rows, "%2B" decodes to '+' and "%20" to a space. A name with no '=' yields an empty
// value, and the first `token` wins over later ones. A '#' ends the query, so a fragment that
// holds "?token=" yields nothing.
TEST(HttpSecurityTest, QueryParameterIsDecodedAndFirstWins) {
  struct Case {
    std::string_view target;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"/bridge?token=abc", "abc"},
      {"/bridge?x=1&token=a%2Bb%20c&token=zzz", "a+b c"},
      {"/bridge?token=", ""},
      {"/bridge?token", ""},
      {"/bridge?tokens=abc", std::nullopt},
      {"/bridge?token=%zz", std::nullopt},
      {"/bridge?token=%4", std::nullopt},
      {"/bridge", std::nullopt},
      {"/bridge#token=abc", std::nullopt},
      {"/bridge#?token=abc", std::nullopt},  // a fragment holds no query
      {"/bridge?token=abc#x", "abc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(queryParameter(c.target, "token"), c.token) << c.target;
  }
}

// The fixture lays out base_/web as root_ with an index.html, a subfolder with its own index, a
// file with a space in its name, and a hidden ".env". Outside root_ sits secret.txt. The link
// escape.txt points out of the folder, and inside.js points into it.
class ResolveWebPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the process id and the test name, so concurrent runs and separate
    // tests each work in their own folder.
    base_ = std::filesystem::temp_directory_path() /
            ("web_path_test_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left behind by an earlier run that stopped before TearDown.
    std::filesystem::remove_all(base_);
    root_ = base_ / "web";
    std::filesystem::create_directories(root_ / "sub");
    write(root_ / "index.html");
    write(root_ / "sub" / "index.html");
    write(root_ / "sub" / "a b.js");
    write(root_ / ".env");
    write(base_ / "secret.txt");
    std::filesystem::create_symlink(base_ / "secret.txt", root_ / "escape.txt");
    std::filesystem::create_symlink(root_ / "sub" / "a b.js", root_ / "inside.js");
    // Canonicalized last, as resolveWebPath expects a canonical root. The temporary folder's own
    // path may pass through a link, and the expected results are built as root_ / relative.
    root_ = std::filesystem::canonical(root_);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  // Creates the file, or truncates it, with one byte so that it exists as a regular file.
  static void write(const std::filesystem::path& path) { std::ofstream(path) << "x"; }

  std::filesystem::path base_;
  std::filesystem::path root_;
};

// The refused rows try every way out of the folder: raw or percent-encoded "..", encoded slashes
// and backslashes, a NUL, a link pointing out, a hidden name, a bad escape, and targets that do
// not start with '/'. inside.js resolves to its link target's real path, and "//" collapses.
TEST_F(ResolveWebPathTest, ServesFilesInsideTheFolderOnly) {
  struct Case {
    std::string_view target;
    std::optional<std::string> relative;  // nothing: refused
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html?x=1", "index.html"},
      {"/sub/", "sub/index.html"},
      {"/sub", "sub/index.html"},
      {"/sub//a%20b.js", "sub/a b.js"},
      {"/inside.js", "sub/a b.js"},
      {"/missing.html", std::nullopt},
      {"/../secret.txt", std::nullopt},
      {"/sub/../../secret.txt", std::nullopt},
      {"/%2e%2e/secret.txt", std::nullopt},
      {"/sub/%2E%2E/%2e%2e/secret.txt", std::nullopt},
      {"/..%2fsecret.txt", std::nullopt},
      {"/sub%2f..%2f..%2fsecret.txt", std::nullopt},
      {"/..\\secret.txt", std::nullopt},
      {"/%5c..%5csecret.txt", std::nullopt},
      {"/index.html%00.js", std::nullopt},
      {"/escape.txt", std::nullopt},
      {"/.env", std::nullopt},
      {"/%zz", std::nullopt},
      {"index.html", std::nullopt},
      {"http://localhost/index.html", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::filesystem::path> got = resolveWebPath(root_, c.target);
    if (c.relative) {
      ASSERT_TRUE(got) << c.target;
      EXPECT_EQ(*got, root_ / *c.relative) << c.target;
    } else {
      EXPECT_FALSE(got) << c.target << " gave " << got->string();
    }
  }
}

// The extension is matched in any letter case ("STYLE.CSS"). Text types carry a UTF-8 charset, and
// a name with no extension falls back to application/octet-stream.
TEST(HttpSecurityTest, ContentTypesFollowTheExtension) {
  EXPECT_EQ(contentTypeFor("a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(contentTypeFor("bridge.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(contentTypeFor("STYLE.CSS"), "text/css; charset=utf-8");
  EXPECT_EQ(contentTypeFor("config.json"), "application/json");
  EXPECT_EQ(contentTypeFor("icon.svg"), "image/svg+xml");
  EXPECT_EQ(contentTypeFor("Makefile"), "application/octet-stream");
}

// 64 lower-case hex digits make 32 bytes, that is 256 bits. Two draws must differ, which a fixed
// or unseeded source would fail.
TEST(HttpSecurityTest, TokensAreFreshAndCarry256Bits) {
  OpenSslRandom random;
  const std::string a = makeToken(random).value();
  const std::string b = makeToken(random).value();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);

  // The failing source's message is kept after the fixed prefix, so the cause of the failure
  // reaches the log.
  testing::FunctionRandom none([](std::span<std::uint8_t>) -> Result<> { return fail("none"); });
  const Result<std::string> refused = makeToken(none);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "no token could be made: none");
}

// Most tokens are filler with "abcdefgh" written over their start, so each row changes only the
// rule it tests. The 1024-dash row gets exactly 8 distinct characters from "aZ09-_xY" and sits at
// the upper bound. The "\xc3" row tests a non-ASCII byte, and the last row has only 7 distinct
// characters.
TEST(HttpSecurityTest, AChosenTokenIsLongVariedAndShortEnoughForARequestHead) {
  OpenSslRandom random;
  const std::string eight = "abcdefgh";
  const struct {
    std::string token;
    std::string error;  // empty: accepted
  } cases[] = {
      {std::string(32, 'a').replace(0, 8, eight), ""},
      {makeToken(random).value(), ""},
      {std::string(1024, '-').replace(0, 8, "aZ09-_xY"), ""},
      {std::string(31, 'a').replace(0, 8, eight), "must be at least 32 characters"},
      {std::string(32, 'a').replace(0, 8, "abcdefg="), "each a letter, a digit"},
      {std::string(32, 'a').replace(0, 8, "abcdefg\xc3"), "each a letter, a digit"},
      {std::string(1025, 'a').replace(0, 8, eight), "must be at most 1024 characters"},
      {std::string(17000, 'a').replace(0, 8, eight), "must be at most 1024 characters"},
      {std::string(40, 'a'), "at least 8 distinct characters"},
      {std::string(40, '0'), "at least 8 distinct characters"},
      {std::string(40, 'a').replace(0, 7, "abcdefg"), "at least 8 distinct characters"},
  };
  for (const auto& c : cases) {
    const Result<> checked = checkChosenToken(c.token);
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << c.token.substr(0, 40) << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.token.substr(0, 40);
    EXPECT_NE(checked.error().message.find(c.error), std::string::npos) << checked.error().message;
    // Every error message is also searched for the token itself, which must never appear.
    EXPECT_EQ(checked.error().message.find(c.token), std::string::npos) << "the token is shown";
  }
}

}  // namespace
}  // namespace host
