#include "host/transport/http_request_reader.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include <algorithm>
#include <exception>
#include <utility>

#include "host/base/ascii.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::size_t kShortestChunkedRest = 5;

}  // namespace

// Beast's parser with callbacks that keep the request line and header fields, check the head,
// keep or count the body and drop trailer fields (they arrive after the header was checked and
// must not add to it).
class RequestReader::Parser final : public http::basic_parser<true> {
 public:
  Parser(const HeadCheck& check, std::size_t defaultBodyBytes)
      : check_(check), allowance_{defaultBodyBytes, false} {
    // The allowance is known only once the head is checked; until then no body byte is read.
    body_limit(boost::none);
  }

  std::size_t bodyBytes() const { return bodyBytes_; }
  const BodyAllowance& allowance() const { return allowance_; }
  // Data bytes of the current chunk still to come; 0 when a chunk line or the trailers are next.
  std::size_t chunkLeft() const { return chunkLeft_; }
  // Set when a callback refused the request; the parser then reports an error.
  const std::optional<Error>& refusal() const { return refusal_; }
  Request release() { return std::move(request_); }

 private:
  void on_request_impl(http::verb method, beast::string_view methodText, beast::string_view target,
                       int version, beast::error_code&) override {
    if (method == http::verb::unknown) {
      request_.method_string(methodText);
    } else {
      request_.method(method);
    }
    request_.target(target);
    request_.version(static_cast<unsigned>(version));
  }

  void on_response_impl(int, beast::string_view, int, beast::error_code&) override {}

  void on_field_impl(http::field field, beast::string_view name, beast::string_view value,
                     beast::error_code&) override {
    if (headerDone_) return;  // a trailer field
    if (field == http::field::transfer_encoding) {
      for (beast::string_view coding : http::token_list{value}) codings_.emplace_back(coding);
    }
    request_.insert(field, name, value);
  }

  void on_header_impl(beast::error_code& ec) override {
    headerDone_ = true;
    // Only "chunked" is understood; any other coding would be read as no body at all, and the
    // bytes of the real body as the next request.
    if (!codings_.empty() &&
        (codings_.size() != 1 || !ascii::equalsCaseBlind(codings_.front(), "chunked"))) {
      refusal_ = requestRefusal(http::status::not_implemented,
                                "only the chunked transfer coding is understood");
      ec = http::error::bad_transfer_encoding;
      return;
    }
    if (check_) {
      Result<BodyAllowance> allowed = check_(request_);
      if (!allowed) {
        refusal_ = allowed.error();
        ec = http::error::bad_value;
        return;
      }
      allowance_ = *allowed;
    }
    const boost::optional<std::uint64_t> length = content_length();
    if (length && *length > allowance_.maxBytes) {
      ec = http::error::body_limit;
      return;
    }
    // A chunked body is held to the allowance chunk by chunk.
    body_limit(allowance_.maxBytes);
    if (allowance_.keep && length) request_.body().reserve(static_cast<std::size_t>(*length));
  }

  void on_body_init_impl(const boost::optional<std::uint64_t>&, beast::error_code&) override {}

  std::size_t on_body_impl(beast::string_view body, beast::error_code&) override {
    take(body);
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t size, beast::string_view, beast::error_code&) override {
    // Never more than the body limit, which the parser checked before this call.
    chunkLeft_ = static_cast<std::size_t>(size);
  }

  std::size_t on_chunk_body_impl(std::uint64_t, beast::string_view body,
                                 beast::error_code&) override {
    take(body);
    chunkLeft_ -= body.size();
    return body.size();
  }

  void on_finish_impl(beast::error_code&) override {}

  void take(beast::string_view body) {
    bodyBytes_ += body.size();
    if (allowance_.keep) request_.body().append(body.data(), body.size());
  }

  const HeadCheck& check_;
  BodyAllowance allowance_;
  Request request_;
  std::vector<std::string> codings_;
  bool headerDone_ = false;
  std::size_t bodyBytes_ = 0;
  std::size_t chunkLeft_ = 0;
  std::optional<Error> refusal_;
};

RequestReader::RequestReader(RequestLimits limits, HeadCheck check)
    : limits_(limits),
      check_(std::move(check)),
      buffer_(std::max<std::size_t>(limits.maxHeadBytes, 1)) {}

RequestReader::~RequestReader() = default;

RequestReader::Outcome RequestReader::start() {
  parser_ = std::make_unique<Parser>(check_, limits_.maxBodyBytes);
  parser_->header_limit(static_cast<std::uint32_t>(limits_.maxHeadBytes));
  headBytes_ = 0;
  afterHeadBytes_ = 0;
  refusal_.reset();
  return parse();
}

std::size_t RequestReader::room() const {
  if (!parser_ || refusal_ || parser_->is_done()) return 0;
  std::size_t allowed = buffer_.size();
  if (!parser_->is_header_done()) {
    allowed = limits_.maxHeadBytes - std::min(headBytes_, limits_.maxHeadBytes);
  } else if (parser_->chunked()) {
    // The data of the current chunk, then framing up to what is left of its allowance.
    const std::size_t metadata = afterHeadBytes_ - parser_->bodyBytes();
    const std::size_t metadataLeft =
        limits_.maxChunkMetadataBytes - std::min(metadata, limits_.maxChunkMetadataBytes);
    allowed = parser_->chunkLeft() + metadataLeft;
  }
  // Otherwise a body of known length, whose limit the parser checked: whatever follows it
  // belongs to the next request and waits in the buffer.
  const std::size_t taken = held();
  const std::size_t fits = buffer_.size() - taken;
  return allowed > taken ? std::min(allowed - taken, fits) : 0;
}

std::span<char> RequestReader::space() {
  const std::size_t count = room();
  if (count == 0) return {};
  if (begin_ > 0) {
    std::copy(buffer_.begin() + static_cast<std::ptrdiff_t>(begin_),
              buffer_.begin() + static_cast<std::ptrdiff_t>(end_), buffer_.begin());
    end_ -= begin_;
    begin_ = 0;
  }
  return {buffer_.data() + end_, count};
}

RequestReader::Outcome RequestReader::received(std::size_t count) {
  end_ = std::min(end_ + count, buffer_.size());
  return parse();
}

std::string RequestReader::takeRest() {
  std::string rest(buffer_.data() + begin_, held());
  begin_ = end_ = 0;
  return rest;
}

RequestReader::Outcome RequestReader::refuse(http::status status, std::string reason) {
  refusal_ = requestRefusal(status, std::move(reason));
  return *refusal_;
}

RequestReader::Outcome RequestReader::parse() {
  if (!parser_) return refuse(http::status::internal_server_error, "no request was started");
  if (refusal_) return *refusal_;
  for (;;) {
    if (parser_->is_done()) return std::optional<Request>(parser_->release());
    const bool inHead = !parser_->is_header_done();
    // Beast asserts that it has at least 5 bytes when it comes back to a last chunk whose
    // trailers were incomplete. Every valid rest of a chunked body from a chunk line on holds at
    // least "0\r\n\r\n", so waiting for 5 bytes there delays nothing that could complete.
    if (!inHead && parser_->chunked() && parser_->chunkLeft() == 0 &&
        held() < kShortestChunkedRest) {
      break;
    }
    beast::error_code ec;
    std::size_t used = 0;
    try {
      used = parser_->put(boost::asio::const_buffer(buffer_.data() + begin_, held()), ec);
    } catch (const std::exception& e) {
      // Within the limits nothing in the parser throws; should it, this request alone fails.
      return refuse(http::status::bad_request,
                    std::string("the request cannot be read: ") + e.what());
    }
    begin_ += used;
    (inHead ? headBytes_ : afterHeadBytes_) += used;
    if (ec == http::error::need_more) break;
    if (ec == http::error::header_limit) {
      return refuse(http::status::request_header_fields_too_large,
                    "the request head is over " + std::to_string(limits_.maxHeadBytes) + " bytes");
    }
    if (ec == http::error::body_limit) {
      return refuse(
          http::status::payload_too_large,
          "the request body is over " + std::to_string(parser_->allowance().maxBytes) + " bytes");
    }
    if (ec) {
      if (parser_->refusal()) {
        refusal_ = *parser_->refusal();
        return *refusal_;
      }
      return refuse(http::status::bad_request, "malformed HTTP request: " + ec.message());
    }
    if (used == 0) break;  // a body that waits for its bytes
  }
  if (begin_ == end_) begin_ = end_ = 0;
  if (room() > 0) return std::optional<Request>();
  if (!parser_->is_header_done()) {
    return refuse(http::status::request_header_fields_too_large,
                  "the request head is over " + std::to_string(limits_.maxHeadBytes) + " bytes");
  }
  return refuse(http::status::payload_too_large,
                "the chunk lines and trailers of the body are over " +
                    std::to_string(limits_.maxChunkMetadataBytes) + " bytes");
}

}  // namespace host
