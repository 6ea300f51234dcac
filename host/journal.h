// The journal: every operation that the shell or a plugin performs on a platform component, in
// the order performed, from program start.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/js_value.h"

namespace host {

struct JournalEntry {
  std::string component;
  std::string op;
  platform::JsObject args;  // in the order of the operation's arguments; absent values are null
  // 1 for the first entry appended, then one more for each; clear() does not reset it. Lets a
  // live view merge what it read with what it is sent.
  std::uint64_t sequence = 0;

  // {"component": ..., "op": ..., "args": {...}}
  platform::JsObject toJs() const;
};

// Thread-safe. Watchers run on the appending thread, after the entry is stored, outside the lock.
class Journal {
 public:
  using Watcher = std::function<void(const JournalEntry&)>;

  void append(std::string component, std::string op, platform::JsObject args = {});
  // All entries, or those of one component, in order.
  std::vector<JournalEntry> read(const std::optional<std::string>& component = std::nullopt) const;
  void clear();
  // Calls `watcher` for every entry appended from now on (the dev console's live view).
  void watch(Watcher watcher);

 private:
  mutable std::mutex mutex_;
  std::vector<JournalEntry> entries_;
  std::vector<Watcher> watchers_;
  std::uint64_t appended_ = 0;
};

}  // namespace host
