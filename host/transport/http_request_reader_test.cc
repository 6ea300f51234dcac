/*
 * Drives a RequestReader the way a socket loop would: feed() copies input into the span that
 * space() offers, hands the count to received(), and stops at the first complete request, the
 * first refusal, or when the reader offers no room. It records the largest held() seen, the bytes
 * left for the next reader and the input never taken. The parameterised suites run each input
 * whole, in pieces of 7 and byte by byte, so an outcome that depended on how bytes arrive, or a
 * reader holding more than its head limit, would show up. Body cases add a head check that keeps,
 * drops or refuses a body by target.
 */
#include "host/transport/http_request_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace host {
namespace {

namespace http = boost::beast::http;

// Limits small enough that short inputs cross them: a 300-byte field or target passes 256 head
// bytes (431), and 3 chunks of 0x100 bytes make 768 of content, past 512 (413).
constexpr RequestLimits kSmall{
    .maxHeadBytes = 256, .maxBodyBytes = 512, .maxChunkMetadataBytes = 128};

// What became of the bytes given to a reader: the request or the refusal, and what was left.
struct Read {
  std::optional<RequestReader::Request> request;
  unsigned status = 0;  // of the refusal; 0 when none
  std::string rest;
  // Largest held() seen after any received() call; the suites check it never passes the head
  // limit, even while a body streams through.
  std::size_t mostHeld = 0;
  std::size_t unread = 0;  // bytes of the input the reader had no room for
};

// Gives `bytes` to `reader` in pieces of at most `step`, as a socket would, and stops at the
// first request or refusal.
Read feed(RequestReader& reader, std::string_view bytes, std::size_t step,
          RequestReader::Outcome outcome) {
  Read read;
  // Continues only while the outcome is a success that holds no request yet and input remains; a
  // refusal or a complete request ends the loop with the rest of the input unread.
  while (outcome && !*outcome && !bytes.empty()) {
    const std::span<char> space = reader.space();
    // An empty space means the reader takes nothing more, such as after a refusal; what is left is
    // reported as unread rather than forced in.
    if (space.empty()) break;
    // Writes at most what the reader offers, the piece size and what remains; with 256 bytes
    // offered, step 7 and 40 bytes left, 7 bytes go in.
    const std::size_t count = std::min({space.size(), step, bytes.size()});
    std::memcpy(space.data(), bytes.data(), count);
    bytes.remove_prefix(count);
    outcome = reader.received(count);
    read.mostHeld = std::max(read.mostHeld, reader.held());
  }
  if (!outcome) {
    read.status = static_cast<unsigned>(refusalStatus(outcome.error()));
    EXPECT_FALSE(outcome.error().message.empty());
    // After a refusal the reader must offer no room, so the caller cannot keep sending it bytes.
    EXPECT_TRUE(reader.space().empty()) << "a refused request takes more bytes";
  } else if (*outcome) {
    read.request = std::move(**outcome);
    // takeRest() is asked only after a complete request, as only then is there a following request
    // or frame to hand on.
    read.rest = reader.takeRest();
  }
  read.unread = bytes.size();
  return read;
}

Read readOne(std::string_view bytes, std::size_t step, RequestLimits limits = kSmall) {
  // No head check here, so every body may be up to maxBodyBytes and is dropped.
  RequestReader reader(limits);
  return feed(reader, bytes, step, reader.start());
}

// Builds a chunked POST whose head is fixed, so a case states only its chunk data, framing and
// trailer.
std::string chunked(std::string_view afterHead) {
  return "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
         std::string(afterHead);
}

std::string repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct Case {
  std::string name;
  std::string bytes;
  unsigned status;  // 0: a complete request
};

class RequestReaderCases : public testing::TestWithParam<Case> {};

// Each case in one piece, in pieces of 7 bytes and byte by byte: the outcome does not depend on
// how the bytes arrive, and the reader never holds more than its head limit.
TEST_P(RequestReaderCases, EndAsTheyShouldHoweverTheBytesArrive) {
  // 1 << 20 delivers the whole input at once, as far as space() allows; 1 makes the reader see
  // every byte boundary.
  for (std::size_t step : {std::size_t{1} << 20, std::size_t{7}, std::size_t{1}}) {
    const Read read = readOne(GetParam().bytes, step);
    EXPECT_EQ(read.status, GetParam().status) << "in pieces of " << step;
    EXPECT_EQ(read.request.has_value(), GetParam().status == 0) << "in pieces of " << step;
    EXPECT_LE(read.mostHeld, kSmall.maxHeadBytes);
  }
}

// The framing cases measure against the 128-byte metadata limit rather than the body limit: in
// FramingAddsUpOverTheLimit twenty size lines of 7 bytes each already reach 140 bytes while the
// content is only 20 bytes, and ManyTrailerLines sends 1000 lines of 6 bytes.
// ManyHeaderFieldsOverTheLimit is 60 fields of 6 bytes, 360 in all, past the 256 head bytes though
// no single field is long.
INSTANTIATE_TEST_SUITE_P(
    Requests, RequestReaderCases,
    testing::Values(
        Case{"Get", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 0},
        Case{"BodyAtTheLimit",
             "POST / HTTP/1.1\r\nContent-Length: 512\r\n\r\n" + std::string(512, 'b'), 0},
        Case{"ChunkedWithTrailer", chunked("5;ext=1\r\nhello\r\n0\r\nX-Trailer: t\r\n\r\n"), 0},
        Case{"ChunkedInAnyCase",
             "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 0},
        Case{"HeadOverTheLimit", "GET / HTTP/1.1\r\nX-Fill: " + std::string(300, 'a') + "\r\n\r\n",
             431},
        Case{"ManyHeaderFieldsOverTheLimit", "GET / HTTP/1.1\r\n" + repeat("A: 1\r\n", 60) + "\r\n",
             431},
        Case{"TargetOverTheLimit", "GET /" + std::string(300, 'a') + " HTTP/1.1\r\n\r\n", 431},
        Case{"ContentLengthOverTheLimit", "POST / HTTP/1.1\r\nContent-Length: 513\r\n\r\n", 413},
        Case{"ChunksOverTheBodyLimit",
             chunked(repeat("100\r\n" + std::string(256, 'c') + "\r\n", 3)), 413},
        Case{"OneLongTrailerField", chunked("0\r\nX: " + std::string(65534, 'a') + "\r\n\r\n"),
             413},
        Case{"LongTrailerName", chunked("0\r\n" + std::string(65534, 'N') + ": v\r\n\r\n"), 413},
        Case{"ManyTrailerLines", chunked("0\r\n" + repeat("X: a\r\n", 1000) + "\r\n"), 413},
        Case{"LongChunkExtension", chunked("1;e=" + std::string(4096, 'x') + "\r\na\r\n0\r\n\r\n"),
             413},
        Case{"LongChunkSizeLine", chunked(std::string(4096, '0') + "1\r\na\r\n0\r\n\r\n"), 413},
        Case{"FramingAddsUpOverTheLimit", chunked(repeat("1;e=x\r\na\r\n", 20) + "0\r\n\r\n"), 413},
        Case{"UnknownCoding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\nbody", 501},
        Case{"ChunkedNotLast", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", 501},
        Case{"ChunkedUnderAnotherCoding",
             "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        Case{"CodingsInTwoFields",
             "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
             501},
        Case{"LengthAndCoding",
             "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        Case{"FieldWithoutColon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400},
        Case{"BadChunkSize", chunked("zz\r\n\r\n"), 400},
        Case{"NotHttp", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 hello\r\n\r\n", 400}),
    [](const auto& info) { return info.param.name; });

// Trailer fields must not join the header: the trailer's Host would otherwise make two Host
// fields, and its Origin would appear on the request.
TEST(RequestReaderTest, KeepsTheRequestLineAndHeaderButNoTrailerField) {
  const Read read = readOne(
      "POST /a?b=c HTTP/1.1\r\nHost: h:1\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\nHost: evil\r\nOrigin: http://evil\r\n\r\n",
      7);
  ASSERT_TRUE(read.request);
  EXPECT_EQ(read.request->method(), http::verb::post);
  EXPECT_EQ(read.request->target(), "/a?b=c");
  EXPECT_EQ(read.request->version(), 11u);
  EXPECT_EQ(read.request->count(http::field::host), 1u);
  EXPECT_EQ((*read.request)[http::field::host], "h:1");
  EXPECT_EQ(read.request->count(http::field::origin), 0u);
}

TEST(RequestReaderTest, LeavesWhatFollowsARequestForTheNextReader) {
  // The bytes after the upgrade request; the test compares them as bytes and does not interpret
  // them.
  const std::string frame = "\x81\x85\x01\x02\x03\x04" + std::string(5, 'm');
  const std::string upgrade =
      "GET /bridge HTTP/1.1\r\nHost: h\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  // With the whole input at once the frame may arrive with the request; in pieces of 3 the reader
  // stops taking bytes once the request is complete.
  for (std::size_t step : {std::size_t{1} << 20, std::size_t{3}}) {
    RequestReader reader(kSmall);
    const Read first = feed(reader, upgrade + frame, step, reader.start());
    ASSERT_TRUE(first.request);
    // What arrived with the request is kept; the rest of the input is the caller's to pass on.
    EXPECT_EQ(first.rest + frame.substr(frame.size() - first.unread), frame) << step;
  }

  RequestReader reader(kSmall);
  const Read first =
      feed(reader, "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n", 1 << 20, reader.start());
  ASSERT_TRUE(first.request);
  EXPECT_EQ(first.request->target(), "/1");
  // A second pipelined request arrives with the first and stays whole as the rest.
  EXPECT_EQ(first.rest, "GET /2 HTTP/1.1\r\n\r\n");
}

TEST(RequestReaderTest, AStartedRequestReadsAPipelinedOneThatIsAlreadyHeld) {
  RequestReader reader(kSmall);
  RequestReader::Outcome outcome = reader.start();
  const std::string_view two = "GET /1 HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n";
  const std::span<char> space = reader.space();
  // Both requests must fit in one space() so they arrive in a single received() call.
  ASSERT_GE(space.size(), two.size());
  std::memcpy(space.data(), two.data(), two.size());
  outcome = reader.received(two.size());
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->target(), "/1");
  // start() must complete the second request from held bytes alone, with no new input.
  outcome = reader.start();
  ASSERT_TRUE(outcome && *outcome);
  EXPECT_EQ((*outcome)->target(), "/2");
  // Both requests consumed, nothing is left held.
  EXPECT_EQ(reader.held(), 0u);
}

// A head check as the server's: "/keep" may send a body of 1,000 bytes, kept; "/deny" is
// refused before its body; anything else has its body dropped.
RequestReader::HeadCheck keepOrDeny() {
  return [](const RequestReader::Request& head) -> Result<BodyAllowance> {
    // The check sees the head before any body byte, so its body is still empty.
    EXPECT_TRUE(head.body().empty());
    if (head.target() == "/deny") return requestRefusal(http::status::unauthorized, "no token");
    if (head.target() == "/keep") return BodyAllowance{1000, true};
    // Other targets get the default body limit, dropped, as a reader without a check would.
    return BodyAllowance{kSmall.maxBodyBytes, false};
  };
}

struct BodyCase {
  std::string name;
  std::string bytes;
  unsigned status;      // 0: a complete request
  std::string body;     // what the request keeps
  // Set when the refusal must come before the body is taken in.
  bool atHead = false;  // refused before any body byte is read
};

class RequestBodyCases : public testing::TestWithParam<BodyCase> {};

TEST_P(RequestBodyCases, KeepsWhatTheHeadCheckAllowsAndNothingElse) {
  for (std::size_t step : {std::size_t{1} << 20, std::size_t{7}, std::size_t{1}}) {
    RequestReader reader(kSmall, keepOrDeny());
    const Read read = feed(reader, GetParam().bytes, step, reader.start());
    EXPECT_EQ(read.status, GetParam().status) << "in pieces of " << step;
    EXPECT_LE(read.mostHeld, kSmall.maxHeadBytes);
    if (GetParam().status == 0) {
      ASSERT_TRUE(read.request) << "in pieces of " << step;
      EXPECT_EQ(read.request->body(), GetParam().body) << "in pieces of " << step;
    } else if (GetParam().atHead) {
      // Since mostHeld is at most 256, this asks that at least all but 512 bytes of the
      // 100,000-byte body were never taken from the input.
      EXPECT_GE(read.unread + read.mostHeld, GetParam().bytes.size() - kSmall.maxHeadBytes);
    }
  }
}

// /keep raises the allowance to 1000 bytes, past kSmall's 512, so KeptWithLength succeeds while
// 1001 announced bytes, or 4 chunks of 256 (1024), are refused with 413.
INSTANTIATE_TEST_SUITE_P(
    Bodies, RequestBodyCases,
    testing::Values(
        BodyCase{"KeptWithLength",
                 "PUT /keep HTTP/1.1\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'k'), 0,
                 std::string(1000, 'k')},
        BodyCase{"KeptChunked",
                 "PUT /keep HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                 "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
                 0, "abcde"},
        BodyCase{"DroppedElsewhere", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 0, ""},
        BodyCase{"AnnouncedOverTheAllowance",
                 "PUT /keep HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'k'), 413,
                 ""},
        BodyCase{"ChunksOverTheAllowance",
                 "PUT /keep HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" +
                     repeat("100\r\n" + std::string(256, 'c') + "\r\n", 4) + "0\r\n\r\n",
                 413, ""},
        BodyCase{"RefusedBeforeItsBody",
                 "PUT /deny HTTP/1.1\r\nContent-Length: 100000\r\n\r\n" + std::string(100000, 'x'),
                 401, "", true}),
    [](const auto& info) { return info.param.name; });

TEST(RequestReaderTest, AHeadCheckThatThrowsRefusesTheRequest) {
  RequestReader reader(kSmall, [](const RequestReader::Request&) -> Result<BodyAllowance> {
    throw std::runtime_error("broken");
  });
  // A check that throws instead of returning must still yield 400 rather than escape from the
  // reader.
  const Read read = feed(reader, "GET / HTTP/1.1\r\n\r\n", 1 << 20, reader.start());
  EXPECT_EQ(read.status, 400u);
}

TEST(RequestReaderTest, RefusesTheCrashingTrailerAtTheRealLimits) {
  const std::string trailer =
      "GET / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + std::string(65534, 'a') +
      "\r\n\r\n";
  // Default limits and 64 KiB pieces: a single trailer field of over 65534 bytes passes the 16 KiB
  // chunk-metadata limit, so 413 comes while held stays within the 16 KiB head limit.
  const Read read = readOne(trailer, 64 * 1024, RequestLimits{});
  EXPECT_EQ(read.status, 413u);
  EXPECT_LE(read.mostHeld, RequestLimits{}.maxHeadBytes);
}

}  // namespace
}  // namespace host
