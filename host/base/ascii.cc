/*
 * Provides case-blind text operations built on toLower, which folds only 'A' to 'Z'; the
 * comparisons walk both texts character by character, so only lowered() makes a copy.
 */
#include "host/base/ascii.h"

#include <algorithm>

namespace host::ascii {

namespace {

bool sameFolded(char a, char b) { return toLower(a) == toLower(b); }

}  // namespace

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), toLower);
  return out;
}

bool equalsCaseBlind(std::string_view a, std::string_view b) {
  // The four-iterator std::equal returns false for texts of different lengths rather than reading
  // past the shorter one.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), sameFolded);
}

bool startsWithCaseBlind(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsCaseBlind(text.substr(0, prefix.size()), prefix);
}

bool containsCaseBlind(std::string_view text, std::string_view part) {
  // An empty part is found at text.begin(), so it is contained in any text.
  return std::search(text.begin(), text.end(), part.begin(), part.end(), sameFolded) != text.end();
}

}  // namespace host::ascii
