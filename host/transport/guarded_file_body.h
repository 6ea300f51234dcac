// A body for Beast's HTTP serializer that sends a file as Beast's file body does, reading it as it
// goes, but never sends a given text (the bridge token): it holds back the last text.size() - 1
// bytes of what it has read until the next piece shows that they do not begin the text. Where
// the text occurs the write fails before any byte of it has gone out. Scanning as it sends, a
// file of any size costs the I/O thread one piece at a time.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace host {

struct GuardedFileBody {
  class writer;

  class value_type {
   public:
    value_type() = default;
    // `file` is open at its start and holds `size` bytes; `onFound` runs once the text is found,
    // as the write fails.
    value_type(boost::beast::file file, std::uint64_t size, std::string text,
               std::function<void()> onFound)
        : file_(std::move(file)),
          size_(size),
          text_(std::move(text)),
          onFound_(std::move(onFound)) {}

   private:
    friend struct GuardedFileBody;
    friend class writer;

    boost::beast::file file_;
    std::uint64_t size_ = 0;
    std::string text_;
    std::function<void()> onFound_;
  };

  static std::uint64_t size(const value_type& body) { return body.size_; }

  class writer {
   public:
    using const_buffers_type = boost::asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(boost::beast::http::header<isRequest, Fields>&, value_type& body)
        : body_(body),
          keep_(body.text_.empty() ? 0 : body.text_.size() - 1),
          remain_(body.size_),
          buffer_(kPiece + keep_) {}

    void init(boost::beast::error_code& error) { error = {}; }
    boost::optional<std::pair<const_buffers_type, bool>> get(boost::beast::error_code& error);

   private:
    static constexpr std::size_t kPiece = 64 * 1024;

    value_type& body_;
    const std::size_t keep_;  // bytes that may begin the text, held back until more is read
    std::uint64_t remain_;    // bytes of the file not read yet
    std::vector<char> buffer_;
    std::size_t sent_ = 0;  // the front of buffer_ handed out by the last get()
    std::size_t held_ = 0;  // the bytes after it, held back
  };
};

}  // namespace host
