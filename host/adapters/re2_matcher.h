// Regular expressions on Linux, by RE2: linear in the length of the text, no recursion, and "$"
// matches only at the very end of the text.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "host/base/thread_annotations.h"
#include "platform/crypto.h"

namespace re2 {
class RE2;
}

namespace host {

// A regular expression compiled once within a memory budget, then searched as often as needed,
// from any thread at once: what a remote-config template keeps for each pattern of its conditions.
// The budget (RE2's max_mem) bounds the compiled program and the caches its searches fill; a
// pattern whose program does not fit in it is refused with kTooLarge. A search whose caches fill
// goes on more slowly, never without bound: RE2 stays linear in the length of the text.
class BoundedRegex {
 public:
  enum class Fault { kNone, kSyntax, kTooLarge };

  BoundedRegex(std::string_view pattern, std::int64_t maxMemoryBytes);

  Fault fault() const { return fault_; }
  // RE2's words for the fault ("missing ): (a"); empty without one.
  const std::string& error() const { return error_; }
  // The size of the compiled program, in RE2's instructions: what a search costs per character
  // when its caches do not help. 0 for a pattern that was refused.
  int programSize() const { return programSize_; }
  // Whether the pattern matches somewhere in `text`; false for a pattern that was refused.
  bool search(std::string_view text) const;

 private:
  std::shared_ptr<const re2::RE2> regex_;  // shared by copies; RE2 searches from any thread
  Fault fault_ = Fault::kNone;
  std::string error_;
  int programSize_ = 0;
};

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
