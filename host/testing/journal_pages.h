// For tests of the journal's pages, in memory and on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/device/journal.h"

namespace host::testing {

// The sequence numbers of a page's entries, in the page's order.
inline std::vector<std::uint64_t> sequences(const JournalPage& page) {
  std::vector<std::uint64_t> result;
  for (const std::string& text : page.entries) {
    result.push_back(
        static_cast<std::uint64_t>(*decodeJournalEntry(text).find("sequence")->asNumber()));
  }
  return result;
}

}  // namespace host::testing
