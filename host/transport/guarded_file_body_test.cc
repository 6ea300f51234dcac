/*
 * Drives the body's writer directly, as a serializer would, calling get until it reports no more
 * or fails, over files written to a scratch folder. Text-free files of sizes around the piece and
 * text lengths must come out whole. A file holding the text must fail with none of the text sent.
 */
#include "host/transport/guarded_file_body.h"

#include <gtest/gtest.h>

#include <boost/beast/http.hpp>

#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

#include "host/testing/scratch_folder.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

// 32 bytes, so the writer holds back 31 after each piece.
constexpr std::string_view kText = "0123456789abcdef0123456789abcdef";
// The size of a piece of the file that the body reads at once.
constexpr std::size_t kPiece = 64 * 1024;

struct Sent {
  std::string bytes;
  beast::error_code error;
  bool found = false;
};

// What a body over `content`, guarding kText, hands the serializer until it ends or fails.
Sent send(const testing::ScratchFolder& folder, const std::string& content) {
  const std::string path = folder.file("file");
  // Truncating lets each case reuse one file path.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
  Sent sent;
  beast::file file;
  file.open(path.c_str(), beast::file_mode::scan, sent.error);
  EXPECT_FALSE(sent.error);
  http::response<GuardedFileBody> response{
      std::piecewise_construct,
      std::make_tuple(GuardedFileBody::value_type(
          std::move(file), content.size(), std::string(kText), [&sent] { sent.found = true; })),
      std::make_tuple(http::status::ok, 11)};
  GuardedFileBody::writer writer(response, response.body());
  writer.init(sent.error);
  // Stops on an error, on no piece, or on a piece that says nothing more follows.
  for (bool more = true; more && !sent.error;) {
    const auto piece = writer.get(sent.error);
    if (!piece) break;
    sent.bytes.append(static_cast<const char*>(piece->first.data()), piece->first.size());
    more = piece->second;
  }
  return sent;
}

TEST(GuardedFileBodyTest, SendsAFileWithoutTheTextWholeWhateverItsSize) {
  const testing::ScratchFolder folder;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, kText.size() - 1, kText.size(),
                                 kPiece, kPiece + kText.size(), 3 * kPiece + 5}) {
    std::string content;
    // A cycle of 23 letters from 'a' to 'w' can never hold kText, which begins with a digit.
    for (std::size_t i = 0; i < size; ++i) content += static_cast<char>('a' + i % 23);
    const Sent sent = send(folder, content);
    EXPECT_FALSE(sent.error) << size << ": " << sent.error.message();
    EXPECT_TRUE(sent.bytes == content) << size;
    EXPECT_FALSE(sent.found) << size;
  }
}

// Wherever the text stands, across the pieces read or sent, none of it is sent and the body fails.
TEST(GuardedFileBodyTest, StopsBeforeTheTextWhereverItStands) {
  const testing::ScratchFolder folder;
  const std::string filler(3 * kPiece, 'f');
  // Places the text at every offset within two text lengths either side of kPiece, so that it
  // straddles where the first read and the first piece end.
  for (std::size_t at = kPiece - 2 * kText.size(); at <= kPiece + 2 * kText.size(); ++at) {
    const Sent sent = send(folder, filler.substr(0, at) + std::string(kText) + filler);
    EXPECT_TRUE(sent.error) << at;
    EXPECT_TRUE(sent.found) << at;
    // Bytes before the text may be held back when the write fails, so only an upper bound holds.
    EXPECT_LE(sent.bytes.size(), at) << at;
  }
  const Sent atTheEnd = send(folder, filler + std::string(kText));
  EXPECT_TRUE(atTheEnd.found);
  EXPECT_LE(atTheEnd.bytes.size(), filler.size());
}

}  // namespace
}  // namespace host
