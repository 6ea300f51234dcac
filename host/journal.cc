/*
 * Keeps journal entries in one mutex-guarded vector. Each entry is numbered from a counter that
 * clear() leaves alone, and watchers are called after storing.
 */
#include "host/journal.h"

namespace host {

platform::JsObject JournalEntry::toJs() const {
  return {{"component", component}, {"op", op}, {"args", args}};
}

void Journal::append(std::string component, std::string op, platform::JsObject args) {
  JournalEntry entry{std::move(component), std::move(op), std::move(args)};
  std::vector<Watcher> watchers;
  {
    std::lock_guard lock(mutex_);
    entry.sequence = ++appended_;
    entries_.push_back(entry);
    // Watchers are copied so they can run after the lock is released; a watcher that reads or
    // appends would otherwise deadlock.
    watchers = watchers_;
  }
  for (const auto& watcher : watchers) watcher(entry);
}

std::vector<JournalEntry> Journal::read(const std::optional<std::string>& component) const {
  std::lock_guard lock(mutex_);
  if (!component) return entries_;
  std::vector<JournalEntry> selected;
  for (const auto& entry : entries_) {
    if (entry.component == *component) selected.push_back(entry);
  }
  return selected;
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

void Journal::watch(Watcher watcher) {
  std::lock_guard lock(mutex_);
  watchers_.push_back(std::move(watcher));
}

}  // namespace host
