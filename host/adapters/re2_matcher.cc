#include "host/adapters/re2_matcher.h"

#include <re2/re2.h>

namespace host {

namespace {

re2::RE2::Options quiet() {
  re2::RE2::Options options;
  options.set_log_errors(false);  // a bad pattern is an answer, not a diagnostic
  return options;
}

std::unique_ptr<re2::RE2> compile(std::string_view pattern) {
  return std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), quiet());
}

bool searchWith(const re2::RE2& regex, std::string_view text) {
  return regex.ok() && re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

}  // namespace

BoundedRegex::BoundedRegex(std::string_view pattern, std::int64_t maxMemoryBytes) {
  re2::RE2::Options options = quiet();
  options.set_max_mem(maxMemoryBytes);
  auto regex =
      std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  if (!regex->ok()) {
    fault_ =
        regex->error_code() == re2::RE2::ErrorPatternTooLarge ? Fault::kTooLarge : Fault::kSyntax;
    error_ = regex->error();
    return;
  }
  programSize_ = regex->ProgramSize();
  regex_ = std::move(regex);
}

bool BoundedRegex::search(std::string_view text) const {
  return regex_ != nullptr && searchWith(*regex_, text);
}

Re2Matcher::Re2Matcher() = default;
Re2Matcher::~Re2Matcher() = default;

bool Re2Matcher::search(std::string_view pattern, std::string_view text) {
  if (const re2::RE2* regex = cached(pattern)) return searchWith(*regex, text);
  return searchWith(*compile(pattern), text);
}

const re2::RE2* Re2Matcher::cached(std::string_view pattern) {
  MutexLock lock(mutex_);
  auto it = cache_.find(pattern);
  if (it != cache_.end()) return it->second.get();
  if (cache_.size() >= kMaxCached) return nullptr;
  // Entries are never removed, so the pointer stays valid while the matcher lives; RE2 objects
  // are safe to match from several threads at once.
  return cache_.emplace(std::string(pattern), compile(pattern)).first->second.get();
}

}  // namespace host
