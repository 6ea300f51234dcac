/*
 * Produces the next piece of the file for the serializer. The held-back tail of the last piece
 * stays at the buffer's front and is scanned again together with the newly read bytes.
 */
#include "host/transport/guarded_file_body.h"

#include <boost/beast/http/error.hpp>
#include <boost/system/errc.hpp>

#include <algorithm>
#include <cstring>
#include <string_view>

namespace host {

boost::optional<std::pair<GuardedFileBody::writer::const_buffers_type, bool>>
GuardedFileBody::writer::get(boost::beast::error_code& error) {
  error = {};
  // Moves the bytes held back after the last piece to the front, so that new reads land after
  // them.
  if (held_ > 0 && sent_ > 0) std::memmove(buffer_.data(), buffer_.data() + sent_, held_);
  std::size_t have = held_;
  // Reads until there is more than may begin the text, or the file is read.
  while (remain_ > 0 && have <= keep_) {
    const std::size_t amount =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size() - have, remain_));
    const std::size_t n = body_.file_.read(buffer_.data() + have, amount, error);
    if (error) return boost::none;
    if (n == 0) {
      // The file has shrunk since its size was sent.
      error = boost::beast::http::error::short_read;
      return boost::none;
    }
    remain_ -= n;
    have += n;
  }
  const std::string_view seen(buffer_.data(), have);
  if (!body_.text_.empty() && seen.find(body_.text_) != std::string_view::npos) {
    // exchange empties onFound_, so a later call cannot run it a second time.
    if (body_.onFound_) std::exchange(body_.onFound_, nullptr)();
    error = boost::system::errc::make_error_code(boost::system::errc::permission_denied);
    return boost::none;
  }
  // With keep_ 31 and 100 bytes read, 69 go out and 31 wait; at the file's end, all go out.
  sent_ = remain_ == 0 ? have : have - std::min(have, keep_);
  held_ = have - sent_;
  if (sent_ == 0) return boost::none;
  return {{const_buffers_type(buffer_.data(), sent_), remain_ > 0}};
}

}  // namespace host
