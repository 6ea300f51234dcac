// Regular expressions on Linux, by RE2: linear in the length of the text, no recursion, and "$"
// matches only at the very end of the text.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/thread_annotations.h"
#include "platform/crypto.h"

namespace re2 {
class RE2;
}

namespace host {

// Why `pattern` is no regular expression RE2 compiles as Re2Matcher compiles it ("invalid perl
// operator: (?="), or nothing when it is one. Any thread.
std::optional<std::string> regexSyntaxError(std::string_view pattern);

class Re2Matcher final : public platform::RegexMatcher {
 public:
  Re2Matcher();
  ~Re2Matcher() override;

  bool search(std::string_view pattern, std::string_view text) override EXCLUDES(mutex_);

 private:
  // The compiled form of `pattern`, compiled once and kept while fewer than kMaxCached patterns
  // are kept; null when the cache is full (the caller compiles it itself).
  const re2::RE2* cached(std::string_view pattern) EXCLUDES(mutex_);

  static constexpr std::size_t kMaxCached = 64;
  Mutex mutex_;  // a leaf lock, held across a compile (RE2 takes none of the host's locks)
  std::map<std::string, std::unique_ptr<re2::RE2>, std::less<>> cache_ GUARDED_BY(mutex_);
};

}  // namespace host
