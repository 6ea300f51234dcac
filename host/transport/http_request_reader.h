// Reads HTTP/1.1 requests from the bytes a peer sends, without a socket, so that the server and
// the fuzz target run the very same code. Every byte counts against a limit before it is held:
// the reader offers only as much room as the limits still allow, and what does not fit is
// refused with a status. A request's head is checked before any byte of its body is read: the
// check decides whether the request is refused, and how large a body it may have and whether
// that body is kept, so that a client the check refuses cannot make the reader hold a body. What
// follows a complete request stays for the next request, or for the WebSocket session after an
// upgrade.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/base/result.h"

namespace host {

struct RequestLimits {
  // Request line and header fields; over it: 431.
  std::size_t maxHeadBytes = 16 * 1024;
  // The body's content (without chunk framing) of a request whose head check does not say
  // otherwise; over it: 413. Such a body is counted and dropped.
  std::size_t maxBodyBytes = 64 * 1024;
  // Of a chunked body: its chunk-size lines with their extensions, the line ends around the data
  // and the trailer section, all together; over it: 413.
  std::size_t maxChunkMetadataBytes = 16 * 1024;
};

// Why a request is refused, as an error: its message the reason, its code the HTTP status to
// answer with. The connection is closed after the answer.
inline Error requestRefusal(boost::beast::http::status status, std::string reason) {
  return fail(std::move(reason)).withCode(static_cast<int>(status));
}
inline boost::beast::http::status refusalStatus(const Error& refusal) {
  return static_cast<boost::beast::http::status>(refusal.code);
}

// What a request may send after its head, as its head check decides.
struct BodyAllowance {
  // The body's content (without chunk framing); over it: 413, before any of it is held when a
  // `Content-Length` announces it.
  std::size_t maxBytes = 0;
  // Whether the body is kept in the request; otherwise it is counted and dropped.
  bool keep = false;
};

class RequestReader {
 public:
  // The request line and header fields, and the body when its head check keeps it; trailer
  // fields are dropped.
  using Request = boost::beast::http::request<boost::beast::http::string_body>;
  // A complete request; nothing while more bytes are needed; or why the request is refused.
  using Outcome = Result<std::optional<Request>>;
  // Called once per request with its head (an empty body), before any body byte is read. What it
  // throws refuses the request with 400.
  using HeadCheck = std::function<Result<BodyAllowance>(const Request& head)>;

  // Without a head check every request may have a body of `limits.maxBodyBytes`, dropped.
  explicit RequestReader(RequestLimits limits = {}, HeadCheck check = {});
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Begins the next request with the bytes held from before (a pipelined request may already be
  // complete). Called first, and after each complete request.
  Outcome start();
  // Where the peer's next bytes go: as many as the limits still allow, empty once the request is
  // complete or refused.
  std::span<char> space();
  // Reads `count` bytes that were written to the front of space().
  Outcome received(std::size_t count);
  // Bytes received and not part of any request read so far; after a complete upgrade request,
  // the peer's first WebSocket frames. Takes them out of the reader.
  std::string takeRest();
  // Bytes held now; never more than the head limit.
  std::size_t held() const { return end_ - begin_; }

 private:
  class Parser;

  Outcome parse();
  Outcome refuse(boost::beast::http::status status, std::string reason);
  std::size_t room() const;

  RequestLimits limits_;
  HeadCheck check_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::unique_ptr<Parser> parser_;
  // Bytes of the current request the parser took, in its head and after it.
  std::size_t headBytes_ = 0;
  std::size_t afterHeadBytes_ = 0;
  std::optional<Error> refusal_;
};

}  // namespace host
