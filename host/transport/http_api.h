// An API that the loopback server serves beside its files and the bridge: the emulated services'
// own REST APIs, for a developer's backend or script. The server checks a request's `Host`,
// `Origin` and `Authorization: Bearer <token>` before any byte of its body is read, bounds the
// body by what the API allows for its method and path, and then hands the whole request over.
// Free of the server's HTTP library, so that the API is written and tested without a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

struct HttpApiRequest {
  std::string method;  // "GET", "PUT", ...
  std::string target;  // the path with its query, as sent
  // The header fields the API reads ("If-Match", ...), names as sent; first one of a name wins.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header field named `name` (letters in any case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpApiResponse {
  unsigned status = 200;
  std::string body;  // JSON text
  // Beside `Content-Type: application/json` ("ETag", ...).
  std::vector<std::pair<std::string, std::string>> headers;
};

// A request the server refused before handing it over, as the API journals it.
struct HttpApiRefusal {
  unsigned status = 0;
  std::string message;  // why, in the server's words
  std::string method;   // the request's method when it is a standard one; else empty
  // The target, as sent, of a request that carried the token; nothing for one that did not: its
  // entry holds nothing that its sender chose beyond a standard method.
  std::optional<std::string> target;
};

class HttpApi {
 public:
  HttpApi() = default;
  virtual ~HttpApi() = default;
  HttpApi(const HttpApi&) = delete;
  HttpApi& operator=(const HttpApi&) = delete;

  // Whether requests for `path` (without query) are the API's. Any thread; pure.
  virtual bool serves(std::string_view path) const = 0;
  // The largest body the API reads for `method` to `path` (one that serves() accepts). Any
  // thread; pure.
  virtual std::size_t maxBodyBytes(std::string_view method, std::string_view path) const = 0;
  // The answer to a request the server refused before handing it over (401 without the token,
  // 403 for another origin, 413 for a body over its limit, ...) in the API's own error shape,
  // with `message` saying why. Journals nothing: the server journals what it refuses through
  // the two calls below, at the rate it allows. Called on the server's I/O thread; must not
  // block, nor do the two below.
  virtual HttpApiResponse refused(const HttpApiRequest& head, unsigned status,
                                  std::string message) = 0;
  // Journals a refusal.
  virtual void journalRefusal(const HttpApiRefusal& refusal) = 0;
  // Journals that `count` refusals of requests without the token were left out of the journal.
  virtual void journalRefusalsLeftOut(std::uint64_t count) = 0;
  // Answers `request` by calling `answer` exactly once, from any thread, possibly inline.
  virtual void handle(HttpApiRequest request, std::function<void(HttpApiResponse)> answer) = 0;
};

}  // namespace host
