/*
 * Registers the journal.read and journal.clear device actions on a Journal. journal.read turns its
 * args into a JournalQuery through DeviceArgs, pages the history (or memory, without one) and
 * returns the page as a JS object of decoded entries; journal.clear empties memory and the
 * history. Faults in the args, the history page or clearing come back as the action's error.
 */
#include "host/device/journal_actions.h"

#include <algorithm>
#include <limits>
#include <string>

#include "host/device/action_form.h"
#include "host/device/device_args.h"

namespace host {

using platform::JsObject;

namespace {

// Bad args end the action before the journal is touched.
DeviceResult readJournal(Journal& journal, const JsObject& args) {
  Result<JournalQuery> query = journalQuery(args);
  if (!query) return query.error();
  Result<JournalPage> page = journal.pageOfHistory(*query);
  if (!page) return page.error();
  return journalPageToJs(*page);
}

DeviceResult clearJournal(Journal& journal, const JsObject&) {
  if (Result<> cleared = journal.clear(); !cleared) return cleared.error();
  return {};
}

// The form of journal.read's arguments.
JsObject journalQueryForm() {
  using form::kOptional;
  // Lists the same five optional members that journalQuery reads; the minimums 0 and 1 are applied
  // in journalQuery.
  return form::object({{"component", form::text(), kOptional},
                       {"text", form::text(), kOptional},
                       {"since", form::integer(), kOptional},
                       {"before", form::integer(), kOptional},
                       {"limit", form::integer(), kOptional}});
}

}  // namespace

// Reads every member before checking done(), so the first bad one is reported, e.g. {"limit": 0}
// gives "limit must be a positive integer".
Result<JournalQuery> journalQuery(const JsObject& given) {
  DeviceArgs args(given);
  JournalQuery query;
  query.component = args.optionalString("component");
  query.text = args.optionalString("text");
  query.since = args.optionalInteger("since", 0);
  query.before = args.optionalInteger("before", 0);
  if (auto limit = args.optionalInteger("limit", 1)) {
    // limit is at least 1 here; it is clamped to the range of size_t before the cast.
    query.limit = static_cast<std::size_t>(
        std::min<unsigned long long>(*limit, std::numeric_limits<std::size_t>::max()));
  }
  if (Result<> read = args.done(); !read) return read.error();
  return query;
}

JsObject journalPageToJs(const JournalPage& page) {
  platform::JsArray entries;
  entries.reserve(page.entries.size());
  // Each stored text is decoded back to an object; the page's `last` is not included in the
  // result.
  for (const std::string& text : page.entries) entries.push_back(decodeJournalEntry(text));
  return {{"entries", std::move(entries)},
          {"more", page.more},
          {"dropped", static_cast<double>(page.dropped)}};
}

void addJournalActions(DeviceActions& actions, Journal& journal) {
  actions.add(journal, {{{"journal.read",
                          Journaling::kQuiet,
                          journalQueryForm(),
                          {{"component", "analytics"}, {"limit", 20}},
                          "Reads a page of the journal: {\"entries\", \"more\", \"dropped\"}."},
                         readJournal},
                        {{"journal.clear",
                          Journaling::kQuiet,
                          form::none(),
                          {},
                          "Deletes the journal's entries, of earlier runs too."},
                         clearJournal}});
}

}  // namespace host
