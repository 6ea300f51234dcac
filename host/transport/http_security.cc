/*
 * Decides, for an HTTP server listening on loopback, which requests and peers it accepts and what
 * it serves. Host and Origin values are split into name and port and compared against the
 * listening port and the loopback names, while a configured comma-separated list of page origins
 * is parsed into explicit scheme, host and port and matched against a request's Origin. Other
 * functions compare bearer tokens, read the roles and token offered as WebSocket subprotocols,
 * pull a query parameter, map a request target to a regular file under a web root with its content
 * type, and make or check access tokens. percentDecode and readOrigin are shared by several of
 * these checks.
 */
#include "host/transport/http_security.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "host/adapters/openssl_random.h"
#include "host/base/ascii.h"
#include "platform/crypto.h"

namespace host {
namespace {

constexpr std::string_view kIpv6Loopback = "[::1]";
// The bracketed IPv6 name counts only when the server listens on IPv6, as isLoopbackName checks.
constexpr std::array<std::string_view, 3> kLoopbackNames = {"localhost", "127.0.0.1",
                                                            kIpv6Loopback};

bool isLoopbackName(std::string_view name, bool ipv6) {
  return std::any_of(kLoopbackNames.begin(), kLoopbackNames.end(), [&](std::string_view allowed) {
    // Compared without regard to case, so "LOCALHOST" matches; "[::1]" is skipped unless ipv6 is
    // set.
    return (ipv6 || allowed != kIpv6Loopback) && ascii::equalsCaseBlind(name, allowed);
  });
}

// A port as written in a URL authority: 1 to 5 digits without a leading zero.
std::optional<std::uint16_t> parsePort(std::string_view text) {
  // Refuses "080" and six-digit text; a lone "0" passes here and is left to the callers to refuse
  // or not.
  if (text.size() > 5 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  return ascii::readDecimal<std::uint16_t>(text);
}

// Splits "name[:port]" (name may be a bracketed IPv6 literal) and checks both parts.
bool isLoopbackAuthority(std::string_view authority, const Listening& server) {
  std::string_view name = authority;
  // No port written means 80, so a bare "localhost" matches only a server on port 80.
  std::optional<std::uint16_t> given = 80;
  std::size_t colon = std::string_view::npos;
  // For "[::1]:8080" the ']' is at 4 and the port's colon at 5; "[::1]x" is refused and "[::1]"
  // keeps port 80.
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return false;
      colon = close + 1;
    }
  } else {
    // Outside brackets the first colon splits, so "a:1:2" gives port text "1:2", which parsePort
    // refuses.
    colon = authority.find(':');
  }
  if (colon != std::string_view::npos) {
    // The name keeps its brackets, matching the bracketed form in kLoopbackNames.
    name = authority.substr(0, colon);
    given = parsePort(authority.substr(colon + 1));
  }
  return given && *given == server.port && isLoopbackName(name, server.ipv6);
}

std::optional<std::string> percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A '%' needs two more characters: "a%4" fails, "a%41" decodes. The result may hold '/', '\0'
    // or '.' that the raw text did not, which resolveWebPath checks after decoding.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = ascii::hexDigit(text[i + 1]);
    const int low = ascii::hexDigit(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

// A host as an origin writes it: a bracketed IPv6 address, or a name or IPv4 address of letters,
// digits, '-' and '.' without empty labels.
bool isHostText(std::string_view host) {
  // Bracket contents are limited to hex digits, ':' and '.', not checked as a well-formed address.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view inner = host.substr(1, host.size() - 2);
    return inner.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
  }
  // Rejects empty text and empty labels, as in ".a", "a." or "a..b".
  if (host.empty() || host.front() == '.' || host.back() == '.' ||
      host.find("..") != std::string_view::npos) {
    return false;
  }
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return ascii::isLetterOrDigit(c) || c == '-' || c == '.'; });
}

// "scheme://host[:port]" with scheme http or https and nothing after the port; scheme and host in
// lower case, the port absent when not written.
struct OriginParts {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
};

std::optional<OriginParts> readOrigin(std::string_view text) {
  const std::size_t separator = text.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  OriginParts parts{ascii::lowered(text.substr(0, separator)), {}, std::nullopt};
  if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
  const std::string_view authority = text.substr(separator + 3);
  std::string_view host = authority;
  // The port's colon is the last one, unless that stands inside an IPv6 address's brackets.
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    parts.port = parsePort(authority.substr(colon + 1));
    // A written port of 0 is refused here; an absent port stays empty for the caller to default or
    // refuse.
    if (!parts.port || *parts.port == 0) return std::nullopt;
  }
  // A path or query after the host fails here, since '/', '?' and the like are not host
  // characters; after a port, parsePort refuses them.
  if (!isHostText(host)) return std::nullopt;
  parts.host = ascii::lowered(host);
  return parts;
}

// Compares path elements, not characters, so "/a/bc" does not lie within "/a/b".
bool isWithin(const std::filesystem::path& root, const std::filesystem::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (p == path.end() || *r != *p) return false;
  }
  return true;
}

}  // namespace

bool isAllowedHost(std::string_view host, const Listening& server) {
  return isLoopbackAuthority(host, server);
}

bool isAllowedOrigin(std::string_view origin, const Listening& server) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || !ascii::startsWithCaseBlind(origin, kScheme)) return false;
  const std::string_view authority = origin.substr(kScheme.size());
  // An origin is scheme and authority only: no path, no user part.
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  return isLoopbackAuthority(authority, server);
}

Result<std::vector<PageOrigin>> parsePageOrigins(std::string_view list) {
  std::vector<PageOrigin> origins;
  while (true) {
    const std::size_t comma = list.find(',');
    std::string_view entry = list.substr(0, comma);
    const std::size_t first = entry.find_first_not_of(" \t");
    entry = first == std::string_view::npos
                ? std::string_view()
                : entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
    const std::optional<OriginParts> parts = readOrigin(entry);
    if (!parts || !parts->port) {
      return fail('"' + std::string(entry) +
                  "\" is not an origin of the form scheme://host:port (http or https, a host name "
                  "or address, a port from 1 to 65535, nothing after it)");
    }
    origins.push_back({parts->scheme, parts->host, *parts->port});
    if (comma == std::string_view::npos) return origins;
    list.remove_prefix(comma + 1);
  }
}

std::string originText(const PageOrigin& origin) {
  // Always writes the port, so the text reads back through parsePageOrigins.
  return origin.scheme + "://" + origin.host + ":" + std::to_string(origin.port);
}

bool isListedOrigin(std::string_view origin, std::span<const PageOrigin> listed) {
  const std::optional<OriginParts> parts = readOrigin(origin);
  if (!parts) return false;
  const std::uint16_t port = parts->port.value_or(parts->scheme == "https" ? 443 : 80);
  return std::any_of(listed.begin(), listed.end(), [&](const PageOrigin& allowed) {
    return allowed.scheme == parts->scheme && allowed.host == parts->host && allowed.port == port;
  });
}

RequestOrigin requestOrigin(std::span<const std::string_view> origins, const Listening& server,
                            std::span<const PageOrigin> listed) {
  // No Origin field means the request came from no page; two or more are never trusted.
  if (origins.empty()) return RequestOrigin::kNoPage;
  if (origins.size() > 1) return RequestOrigin::kOtherPage;
  // Listed origins are tried before the server's own loopback origin.
  if (isListedOrigin(origins.front(), listed)) return RequestOrigin::kListedPage;
  if (isAllowedOrigin(origins.front(), server)) return RequestOrigin::kOwnPage;
  return RequestOrigin::kOtherPage;
}

bool isBridgeModuleTarget(std::string_view target) {
  const std::string_view path = targetPath(target);
  // Judged on the path alone, so "/bridge.js?v=1" matches.
  return path == "/bridge.js" || path.starts_with("/types/");
}

bool tokensEqual(std::string_view presented, std::string_view secret) {
  // An empty secret never matches, even an empty presented token.
  return !secret.empty() && constantTimeEqual(presented, secret);
}

bool isBearerToken(std::string_view authorization, std::string_view secret) {
  constexpr std::string_view kScheme = "bearer ";
  // The scheme is matched case-blind with exactly one space after it; "Bearer" with no token is
  // refused before any comparison.
  if (authorization.size() <= kScheme.size() ||
      !ascii::startsWithCaseBlind(authorization, kScheme)) {
    return false;
  }
  return tokensEqual(authorization.substr(kScheme.size()), secret);
}

std::string_view bridgeRoleProtocol(BridgeRole role) {
  switch (role) {
    case BridgeRole::kWebLayer:
      return "app-bridge";
    case BridgeRole::kInspector:
      return "app-inspector";
  }
  // Reached only for a value outside the listed roles, giving an empty protocol.
  return {};
}

// Reads every value as a comma-separated list, skipping blank entries and ignoring unknown ones;
// the first entry with kTokenProtocolPrefix gives the token, and naming the same role twice is
// accepted while two different roles or two tokens fail.
Result<BridgeOffer> readBridgeOffer(std::span<const std::string_view> values) {
  constexpr BridgeRole kRoles[] = {BridgeRole::kWebLayer, BridgeRole::kInspector};
  BridgeOffer offer;
  for (std::string_view list : values) {
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view entry = list.substr(0, comma);
      // The list is advanced before any continue below, so a blank entry cannot loop forever.
      list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
      const std::size_t first = entry.find_first_not_of(" \t");
      if (first == std::string_view::npos) continue;
      entry = entry.substr(first, entry.find_last_not_of(" \t") - first + 1);
      if (entry.starts_with(kTokenProtocolPrefix)) {
        if (offer.token) return fail("the upgrade offers more than one token");
        offer.token = entry.substr(kTokenProtocolPrefix.size());
        continue;
      }
      for (BridgeRole role : kRoles) {
        if (entry != bridgeRoleProtocol(role)) continue;
        if (offer.role && *offer.role != role) {
          return fail("the upgrade offers more than one role");
        }
        offer.role = role;
      }
    }
  }
  return offer;
}

// Returns the first pair whose name matches byte for byte, undecoded; a name without '=' gives an
// empty string, and a value with a bad escape gives nothing. A '+' stays as it is.
std::optional<std::string> queryParameter(std::string_view target, std::string_view name) {
  // The fragment goes first: a '?' in it starts no query.
  target = target.substr(0, target.find('#'));
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(question + 1);
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == name) {
      if (equals == std::string_view::npos) return std::string();
      return percentDecode(pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::string_view targetPath(std::string_view target) {
  return target.substr(0, target.find_first_of("?#"));
}

std::optional<std::filesystem::path> resolveWebPath(const std::filesystem::path& root,
                                                    std::string_view target) {
  const std::string_view rawPath = targetPath(target);
  // Only absolute paths are mapped; "" or "x" give nothing.
  if (rawPath.empty() || rawPath.front() != '/') return std::nullopt;
  const std::optional<std::string> decoded = percentDecode(rawPath);
  // NUL or backslash, including any produced by decoding "%00", is refused before touching the
  // file system.
  if (!decoded || decoded->find_first_of(std::string_view("\0\\", 2)) != std::string::npos) {
    return std::nullopt;
  }
  std::filesystem::path path = root;
  std::string_view rest = *decoded;
  // Empty segments are skipped, so "//a" and "/a" map to the same file.
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (!segment.empty()) {
      if (segment.front() == '.') return std::nullopt;  // "..", "." tricks and hidden files
      path /= std::string(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::error_code error;
  // A directory is served through its index.html.
  if (std::filesystem::is_directory(path, error)) path /= "index.html";
  // canonical() resolves links and fails when the file does not exist, so the within-root check
  // sees the real location.
  const std::filesystem::path real = std::filesystem::canonical(path, error);
  if (error || !isWithin(root, real) || !std::filesystem::is_regular_file(real, error)) {
    return std::nullopt;
  }
  return real;
}

std::string_view contentTypeFor(const std::filesystem::path& file) {
  struct Type {
    std::string_view extension;
    std::string_view contentType;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".ts", "text/plain; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/plain; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
  };
  // Lowered first, so "A.JS" is served as JavaScript; only the last extension counts, and unknown
  // ones fall back to octet-stream.
  const std::string extension = ascii::lowered(file.extension().string());
  for (const Type& type : kTypes) {
    if (extension == type.extension) return type.contentType;
  }
  return "application/octet-stream";
}

Result<std::string> makeToken(RandomSource& random) {
  // 32 bytes from the random source, returned as lowercase hex text; a failed fill yields an error
  // instead of a weaker token.
  std::array<std::uint8_t, 32> bytes{};
  if (Result<> filled = random.fill(bytes); !filled) {
    return fail("no token could be made: " + filled.error().message);
  }
  return platform::lowerHex(bytes);
}

Result<> checkChosenToken(std::string_view token) {
  const bool inAlphabet = std::all_of(token.begin(), token.end(), [](char c) {
    return ascii::isLetterOrDigit(c) || c == '-' || c == '_';
  });
  // Alphabet and minimum length are checked before the maximum, then distinct characters are
  // counted over byte values with a bitset.
  if (token.size() < kMinChosenTokenLength || !inAlphabet) {
    return fail("must be at least " + std::to_string(kMinChosenTokenLength) +
                " characters, each a letter, a digit, '-' or '_' (128 bits or more)");
  }
  if (token.size() > kMaxChosenTokenLength) {
    return fail("must be at most " + std::to_string(kMaxChosenTokenLength) +
                " characters (it travels in every request's head)");
  }
  std::bitset<256> seen;
  for (char c : token) seen.set(static_cast<unsigned char>(c));
  // A token of allowed length and alphabet made of one character repeated fails here.
  if (seen.count() < kMinChosenTokenDistinct) {
    return fail("must have at least " + std::to_string(kMinChosenTokenDistinct) +
                " distinct characters (a few characters repeated are easily guessed)");
  }
  return {};
}

}  // namespace host
