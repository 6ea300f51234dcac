// The rules by which the loopback HTTP/WebSocket server decides what a request may reach: which
// `Host` and `Origin` headers are its own, how the secret token is read and compared, and which
// file of the web folder a request path names. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace host {

// Where the server listens: 127.0.0.1 always, [::1] too where the machine has it, on one port.
// The names a request may use for the server are the ones that reach it there.
struct Listening {
  std::uint16_t port = 0;
  bool ipv6 = false;
};

// Whether `host` (a `Host` header value) names this server: "localhost", "127.0.0.1" or, when it
// listens there, "[::1]" (letters in any case) with exactly its port ("name" alone stands for
// port 80). Anything else (another name, a trailing dot, another loopback spelling) is refused so
// that a page whose own name was rebound to 127.0.0.1 cannot reach the server.
bool isAllowedHost(std::string_view host, const Listening& server);

// Whether `origin` (an `Origin` header value that is present) is one of this server's own origins:
// "http://" + an allowed host name + ":" + its port. "null", other schemes and other pages are not.
bool isAllowedOrigin(std::string_view origin, const Listening& server);

// Compares a presented token with the secret in time that does not depend on where they differ.
bool tokensEqual(std::string_view presented, std::string_view secret);

// The percent-decoded value of the first `name` parameter in the query of `target`; nothing when
// absent or badly encoded.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name);

// The path of a request target without its query.
std::string_view targetPath(std::string_view target);

// The regular file under `root` (a canonical folder) that `target` names, "index.html" for a
// folder. Nothing for a bad encoding, a NUL or backslash, a ".." or hidden ("."-led) segment, a
// missing file, or anything whose real path (symbolic links followed) lies outside `root`.
std::optional<std::filesystem::path> resolveWebPath(const std::filesystem::path& root,
                                                    std::string_view target);

// The `Content-Type` for a served file, by its extension; "application/octet-stream" when unknown.
std::string_view contentTypeFor(const std::filesystem::path& file);

// A fresh token of 256 random bits from the system's secure generator, as 64 hex digits. Throws
// std::runtime_error when the generator fails.
std::string makeToken();

}  // namespace host
