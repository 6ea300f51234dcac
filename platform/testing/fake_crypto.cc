/*
 * Gives the test digest a settable fixed answer plus a record of its inputs, and gives the matcher
 * a fresh standard regex on each search.
 */
#include "platform/testing/fake_crypto.h"

#include <regex>

namespace platform::testing {

FakeSha256::FakeSha256() {
  for (std::size_t i = 0; i < digest_.size(); ++i) digest_[i] = static_cast<std::uint8_t>(i);
}

Sha256Digest FakeSha256::digest(std::string_view data) {
  std::lock_guard lock(mutex_);
  // Copies the input, since the viewed text may not outlive the call.
  inputs_.emplace_back(data);
  return digest_;
}

void FakeSha256::setDigest(const Sha256Digest& digest) {
  std::lock_guard lock(mutex_);
  digest_ = digest;
}

std::vector<std::string> FakeSha256::inputs() const {
  std::lock_guard lock(mutex_);
  return inputs_;
}

bool FakeRegexMatcher::search(std::string_view pattern, std::string_view text) {
  try {
    const std::regex regex{std::string(pattern)};
    return std::regex_search(text.begin(), text.end(), regex);
  } catch (const std::regex_error&) {
    // A pattern the library cannot parse counts as no match instead of throwing.
    return false;
  }
}

}  // namespace platform::testing
