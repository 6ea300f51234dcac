// Fakes of the digest and the matcher for plugin tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace platform::testing {

// Records what it was asked to digest and answers with the digest the test sets (by default the
// bytes 0, 1, ..., 31), so that a test sees both the hashed text and where the digest went.
class FakeSha256 final : public Sha256 {
 public:
  FakeSha256();
  Sha256Digest digest(std::string_view data) override;

  void setDigest(const Sha256Digest& digest);
  std::vector<std::string> inputs() const;

 private:
  mutable std::mutex mutex_;
  Sha256Digest digest_;
  std::vector<std::string> inputs_;
};

// Matches with the standard library's ECMAScript grammar, which agrees with the platform's
// matcher on the simple patterns the plugins use. Only for short test values: it recurses per
// character of the text.
class FakeRegexMatcher final : public RegexMatcher {
 public:
  bool search(std::string_view pattern, std::string_view text) override;
};

}  // namespace platform::testing
