// The rules by which the loopback HTTP/WebSocket server decides what a request may reach: which
// `Host` and `Origin` headers are its own, how the secret token is read and compared, and which
// file of the web folder a request path names. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/random_source.h"
#include "host/base/result.h"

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

// A page origin that may open the bridge beside the server's own (a developer's dev server, say):
// "http" or "https", a host name or address in lower case, and a port.
struct PageOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
};

// Reads a comma-separated list of origins, each written exactly as "scheme://host:port" (blanks
// around an entry are dropped): scheme http or https, host a name, an IPv4 address or a bracketed
// IPv6 address, port 1 to 65535, nothing after it. The error names the first entry that is not.
Result<std::vector<PageOrigin>> parsePageOrigins(std::string_view list);

// "scheme://host:port".
std::string originText(const PageOrigin& origin);

// Whether `origin` (an `Origin` header value that is present) names one of `listed`, as browsers
// write origins: the port left out when it is the scheme's default (80, 443).
bool isListedOrigin(std::string_view origin, std::span<const PageOrigin> listed);

// Who sent a request, as its `Origin` headers tell.
enum class RequestOrigin {
  kNoPage,      // no `Origin`: a client that is no web page
  kOwnPage,     // one `Origin`, one of this server's own (isAllowedOrigin)
  kListedPage,  // one `Origin`, one of the allowed pages' (isListedOrigin), even when also own
  kOtherPage,   // another page, "null", or more than one `Origin`
};

// The origin rule, from all of a request's `Origin` values in order: the bridge and the API take
// requests from anything but kOtherPage, and the answers to kListedPage carry
// `Access-Control-Allow-Origin`.
RequestOrigin requestOrigin(std::span<const std::string_view> origins, const Listening& server,
                            std::span<const PageOrigin> listed);

// Whether `target` asks for the bridge's web module or its types ("/bridge.js", "/types/..."):
// files that a page of any allowed origin needs, served whatever folder the server serves.
bool isBridgeModuleTarget(std::string_view target);

// Compares a presented token with the secret in time that does not depend on where they differ.
bool tokensEqual(std::string_view presented, std::string_view secret);

// Whether `authorization` (an `Authorization` header value) is "Bearer <token>" (the scheme in any
// case) with the token equal to `secret`, compared as tokensEqual does.
bool isBearerToken(std::string_view authorization, std::string_view secret);

// What a client asks to be at "/bridge", by the subprotocol it offers for the role.
enum class BridgeRole {
  kWebLayer,   // "app-bridge": the page the plugins talk to
  kInspector,  // "app-inspector": a page that watches the web layer's traffic (the dev console)
};

// The subprotocol that names `role`, which the server answers the upgrade with.
std::string_view bridgeRoleProtocol(BridgeRole role);

// The subprotocol that carries the token: "token.<the token>". Browsers let a page choose the
// subprotocols of its WebSocket but not its headers, so the token travels here rather than in the
// request line, which shows up in logs and the browser's own error messages.
inline constexpr std::string_view kTokenProtocolPrefix = "token.";

// What an upgrade's `Sec-WebSocket-Protocol` values offer, read as one comma-separated list
// (blanks around an entry dropped, empty entries and unknown subprotocols ignored).
struct BridgeOffer {
  std::optional<BridgeRole> role;  // nothing: no role's subprotocol offered
  // What follows "token." (possibly empty); nothing: no token offered. Views into the values.
  std::optional<std::string_view> token;
};

// Reads the offer; an error for one that names more than one role or more than one token, which
// no client of the bridge sends.
Result<BridgeOffer> readBridgeOffer(std::span<const std::string_view> values);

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

// A fresh token of 256 bits from `random` (the program's is the system's secure generator), as 64
// hex digits; an error when it gives no bytes.
Result<std::string> makeToken(RandomSource& random);

// The bounds of a token someone chose instead of a fresh one.
inline constexpr std::size_t kMinChosenTokenLength = 32;
inline constexpr std::size_t kMaxChosenTokenLength = 1024;
inline constexpr std::size_t kMinChosenTokenDistinct = 8;

// Checks a token someone chose (a setting, or one kept from an earlier run): it must be about as
// hard to guess as a random one of 128 bits, and fit in a request head with room to spare. That
// is kMinChosenTokenLength to kMaxChosenTokenLength characters, each a letter, a digit, '-' or
// '_', with at least kMinChosenTokenDistinct distinct ones. The error says which rule the token
// breaks in words that follow its name ("must be at most 1024 characters"), never the token.
Result<> checkChosenToken(std::string_view token);

}  // namespace host
