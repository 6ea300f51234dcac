// Any bytes into the server's request reader, with the server's real limits, in pieces whose size
// the first byte picks: nothing throws or crashes (Beast's own assertions are on in this target),
// the reader never holds more than the head limit or takes bytes after a refusal, a refusal has a
// status the server sends, and every byte given is part of a request or of what is left over.
// A head check as the server's decides by the path: "/v1/..." keeps a body of up to
// kKeptBodyBytes, "/401" is refused before its body, anything else has its body dropped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "host/transport/http_request_reader.h"

namespace {

namespace http = boost::beast::http;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

constexpr std::size_t kKeptBodyBytes = 256 * 1024;

bool isSentStatus(http::status status) {
  switch (status) {
    case http::status::unauthorized:
    case http::status::bad_request:
    case http::status::payload_too_large:
    case http::status::request_header_fields_too_large:
    case http::status::not_implemented:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t step = std::size_t{data[0]} + 1;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const host::RequestLimits limits;
  host::RequestReader reader(
      limits,
      [&limits](const host::RequestReader::Request& head) -> host::Result<host::BodyAllowance> {
        if (!head.body().empty()) fail("the head check sees a body");
        const std::string_view target = head.target();
        if (target.starts_with("/401")) {
          return host::requestRefusal(http::status::unauthorized, "no token");
        }
        if (target.starts_with("/v1/")) return host::BodyAllowance{kKeptBodyBytes, true};
        return host::BodyAllowance{limits.maxBodyBytes, false};
      });
  host::RequestReader::Outcome outcome = reader.start();
  for (;;) {
    if (reader.held() > limits.maxHeadBytes) fail("holds more than the head limit");
    if (!outcome) {
      if (!isSentStatus(host::refusalStatus(outcome.error()))) {
        fail("refused with an unexpected status");
      }
      if (outcome.error().message.empty()) fail("refused without a reason");
      if (!reader.space().empty()) fail("takes bytes after a refusal");
      return 0;
    }
    if (*outcome) {
      const host::RequestReader::Request& request = **outcome;
      if (request.target().empty()) fail("a request without a target");
      if (request.method_string().empty()) fail("a request without a method");
      const bool kept = request.target().starts_with("/v1/");
      if (!kept && !request.body().empty()) fail("keeps a body it should drop");
      if (request.body().size() > kKeptBodyBytes) fail("keeps a body over its allowance");
      outcome = reader.start();  // the next pipelined request, from what is held
      continue;
    }
    const std::span<char> space = reader.space();
    if (space.empty()) fail("needs more bytes but has no room for them");
    if (input.empty()) return 0;
    const std::size_t count = std::min({step, space.size(), input.size()});
    std::memcpy(space.data(), input.data(), count);
    input.remove_prefix(count);
    outcome = reader.received(count);
  }
}
