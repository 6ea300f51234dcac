// ASCII text as the protocols and documents the host reads define it: letters, digits, letter case
// and decimal numbers independent of the C locale. No byte above 0x7f is a letter or a digit, and
// case folding changes only 'A' to 'Z'.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace host::ascii {

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool isLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool isLetter(char c) { return isUpper(c) || isLower(c); }
constexpr bool isLetterOrDigit(char c) { return isLetter(c) || isDigit(c); }

constexpr char toLower(char c) { return isUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int hexDigit(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool isHexDigit(char c) { return hexDigit(c) >= 0; }

// `text` with 'A' to 'Z' in lower case.
std::string lowered(std::string_view text);
bool equalsCaseBlind(std::string_view a, std::string_view b);
bool startsWithCaseBlind(std::string_view text, std::string_view prefix);
bool containsCaseBlind(std::string_view text, std::string_view part);

// The whole of `text` as a decimal number of type T: digits, after a '-' for a signed T; no '+',
// no blank, no other character. None for an empty text, anything else, or a value out of T's range.
template <std::integral T>
requires(!std::same_as<T, bool>) std::optional<T> readDecimal(std::string_view text) {
  T value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace host::ascii
