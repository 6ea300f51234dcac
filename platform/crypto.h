// The system's SHA-256 digest and regular-expression matcher.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

// `bytes` as hex, two digits a byte, the high nibble first, with the letters of `digits`.
inline std::string hexOf(std::span<const std::uint8_t> bytes, const char (&digits)[17]) {
  std::string hex(bytes.size() * 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    hex[2 * i] = digits[bytes[i] >> 4];
    hex[2 * i + 1] = digits[bytes[i] & 0x0f];
  }
  return hex;
}

// Lower-case: how digests and other byte buffers are shown.
inline std::string lowerHex(std::span<const std::uint8_t> bytes) {
  return hexOf(bytes, "0123456789abcdef");
}

// Upper-case: the form of UUIDs and of percent-encoded bytes.
inline std::string upperHex(std::span<const std::uint8_t> bytes) {
  return hexOf(bytes, "0123456789ABCDEF");
}

class Sha256 {
 public:
  Sha256() = default;
  virtual ~Sha256() = default;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // The SHA-256 digest (FIPS 180-4) of `data`. Any thread; never fails.
  virtual Sha256Digest digest(std::string_view data) = 0;
};

class RegexMatcher {
 public:
  RegexMatcher() = default;
  virtual ~RegexMatcher() = default;
  RegexMatcher(const RegexMatcher&) = delete;
  RegexMatcher& operator=(const RegexMatcher&) = delete;

  // Whether `pattern` (case-sensitive, no options; "^" and "$" anchor the whole text, not lines)
  // matches somewhere in `text`. A pattern that does not compile matches nothing. Any thread;
  // time linear in the length of `text`.
  virtual bool search(std::string_view pattern, std::string_view text) = 0;
};

}  // namespace platform
