/*
 * Keeps the journal in memory as a deque of already encoded JSON texts, one per entry, bounded by
 * count and by total bytes, and hands each new entry to the watchers and to the optional history.
 * append() assigns sequences one by one under the lock, so the held entries cover consecutive
 * sequences ending at appended_, even after clear(); page() relies on this to index the deque by
 * sequence arithmetic. read() copies texts out under the lock and decodes them afterwards, while
 * page() returns the texts themselves. Watchers sit in a shared list that watch() replaces whole,
 * so append() can call them after releasing the lock without copying.
 */
#include "host/device/journal.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "host/base/ascii.h"
#include "host/base/time_text.h"
#include "host/wire/wire.h"

namespace host {

namespace {

// Rebuilds an entry from its stored text; a member that is missing or of the wrong type leaves its
// field empty or zero, and text that does not decode gives an entry with every field empty.
JournalEntry entryFromJson(const std::string& json) {
  const platform::JsObject object = decodeJournalEntry(json);
  JournalEntry entry;
  auto text = [&object](std::string_view key) {
    const platform::JsValue* value = object.find(key);
    return value != nullptr && value->isString() ? *value->asString() : std::string();
  };
  entry.component = text("component");
  entry.op = text("op");
  entry.time = text("time");
  if (const platform::JsValue* args = object.find("args"); args && args->isObject()) {
    entry.args = *args->asObject();
  }
  if (const platform::JsValue* sequence = object.find("sequence");
      sequence && sequence->isNumber()) {
    entry.sequence = static_cast<std::uint64_t>(*sequence->asNumber());
  }
  return entry;
}

}  // namespace

platform::JsObject decodeJournalEntry(std::string_view json) {
  auto decoded = wire::decode(json, wire::ownTextLimits());
  // Text that fails to decode, or decodes to something other than an object, gives an empty
  // object.
  if (!decoded || !decoded->isObject()) return {};
  return std::move(*decoded->asObject());
}

platform::JsObject JournalEntry::toJs() const {
  return {{"component", component},
          {"op", op},
          {"args", args},
          {"sequence", static_cast<double>(sequence)},
          {"time", time}};
}

// start_ comes from the history once: if earlier runs ended at 41, this run's first entry gets 42,
// and dropped counts from there.
Journal::Journal(const Clock& clock, JournalLimits limits, JournalHistory* history)
    : clock_(clock),
      limits_(limits),
      history_(history),
      start_(history != nullptr ? history->lastOfEarlierRuns() : 0),
      appended_(start_) {}

void Journal::append(std::string component, std::string op, platform::JsObject args) {
  // Encoded outside the lock; only the sequence and the time are added under it, so that both
  // follow the order of the entries.
  std::string json;
  json.reserve(256);
  // Written by hand in the member order of toJs(), so sequence and time can be appended last under
  // the lock without encoding the rest again.
  json += R"({"component":)";
  wire::encodeTo(json, component);
  json += R"(,"op":)";
  wire::encodeTo(json, op);
  json += R"(,"args":)";
  wire::encodeTo(json, args);
  json += R"(,"sequence":)";
  // The sequence and the time are filled in under the lock below.
  JournalEntry entry{std::move(component), std::move(op), std::move(args), 0, {}};
  std::shared_ptr<const std::vector<Watcher>> watchers;
  {
    MutexLock lock(mutex_);
    entry.sequence = ++appended_;
    entry.time = formatRfc3339(clock_.now());
    // 24 characters hold any uint64 in decimal, which is at most 20 digits.
    char digits[24];
    json.append(digits, std::to_chars(digits, digits + sizeof digits, entry.sequence).ptr);
    json += R"(,"time":")";
    json += entry.time;
    json += R"("})";
    held_.push_back({entry.sequence, entry.component, json});
    heldBytes_ += json.size();
    // Drops the oldest entries until both bounds hold; the byte bound never drops the last entry,
    // so one text larger than maxBytes still stays. With maxBytes 1000 and held texts of 600 then
    // 500 bytes, the 600-byte one goes.
    while (held_.size() > limits_.maxEntries ||
           (heldBytes_ > limits_.maxBytes && held_.size() > 1)) {
      heldBytes_ -= held_.front().json.size();
      held_.pop_front();
    }
    // Takes the current list by shared pointer; a watch() during the callbacks swaps in a new list
    // and leaves this one untouched.
    watchers = watchers_;
  }
  if (watchers) {
    // Called on the appending thread, outside the lock, in the order they were added.
    for (const auto& watcher : *watchers) watcher(entry, json);
  }
  // The history gets the text last, moved, after the watchers have seen it.
  if (history_ != nullptr) history_->append(entry.sequence, entry.component, std::move(json));
}

std::vector<JournalEntry> Journal::read(const std::optional<std::string>& component) const {
  std::vector<std::string> texts;
  {
    MutexLock lock(mutex_);
    for (const Held& held : held_) {
      // Only the texts are copied under the lock; decoding happens after the lock is released.
      if (!component || held.component == *component) texts.push_back(held.json);
    }
  }
  std::vector<JournalEntry> entries;
  entries.reserve(texts.size());
  for (const std::string& text : texts) entries.push_back(entryFromJson(text));
  return entries;
}

bool Journal::matches(const Held& held, const JournalQuery& query) {
  // The text is searched in the whole JSON text, so it matches member names and quoting as well as
  // values.
  return (!query.component || held.component == *query.component) &&
         (!query.text || ascii::containsCaseBlind(held.json, *query.text));
}

JournalPage Journal::page(const JournalQuery& query) const {
  JournalPage page;
  // Without a limit only the byte bound ends the page.
  const std::size_t limit = query.limit.value_or(std::numeric_limits<std::size_t>::max());
  std::size_t bytes = 0;
  // Takes `held` into the page when it matches; false once the page is full, which it is when
  // a matching entry does not fit (so `more` is true exactly when one is left out).
  auto take = [&](const Held& held) {
    if (!matches(held, query)) return true;
    const bool fits =
        page.entries.size() < limit &&
        (page.entries.empty() || bytes + held.json.size() <= JournalQuery::kPageBytes);
    if (!fits) {
      page.more = true;
      return false;
    }
    bytes += held.json.size();
    page.entries.push_back(held.json);
    return true;
  };
  MutexLock lock(mutex_);
  page.last = appended_;
  // With start_ 41, appended_ 60 and 5 held, dropped is 14.
  page.dropped = appended_ - start_ - held_.size();
  // Held sequences are consecutive: the entry with sequence s is at s - first.
  const std::uint64_t first = appended_ - held_.size() + 1;
  if (query.since) {
    // Starts just after `since` but not before the oldest held: since 10 with first 56 starts at
    // 56 (index 0), since 57 at 58 (index 2).
    const std::uint64_t from = std::max(*query.since, first - 1) + 1;
    // take() returning false ends the walk; a `since` at or past appended_ gives an index at or
    // past the end and so an empty page.
    for (std::size_t i = from - first; i < held_.size() && take(held_[i]); ++i) {
    }
    return page;
  }
  // `before` is capped at appended_ + 1 so the walk starts no further than the newest; before 58
  // with first 56 gives index 2, and the walk reads 57, then 56.
  const std::uint64_t before = std::min(query.before.value_or(appended_ + 1), appended_ + 1);
  for (std::size_t i = before > first ? before - first : 0; i-- > 0 && take(held_[i]);) {
  }
  // The backward walk collected the newest first; reversing puts them oldest first.
  std::reverse(page.entries.begin(), page.entries.end());
  return page;
}

Result<JournalPage> Journal::pageOfHistory(const JournalQuery& query) const {
  // Without a history the page of memory comes back as a success.
  if (history_ == nullptr) return page(query);
  return history_->page(query);
}

// appended_ is left as it is, so sequences continue and the cleared entries count as dropped in
// later pages.
Result<> Journal::clear() {
  {
    MutexLock lock(mutex_);
    held_.clear();
    heldBytes_ = 0;
  }
  return history_ != nullptr ? history_->clear() : Result<>();
}

// Copies the list and swaps in the copy, so a list that an append has already taken stays
// unchanged while its watchers run.
void Journal::watch(Watcher watcher) {
  MutexLock lock(mutex_);
  auto watchers = watchers_ ? std::make_shared<std::vector<Watcher>>(*watchers_)
                            : std::make_shared<std::vector<Watcher>>();
  watchers->push_back(std::move(watcher));
  watchers_ = std::move(watchers);
}

}  // namespace host
