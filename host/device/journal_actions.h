// The journal's device actions: reading a page of its history and clearing it.
#pragma once

#include "host/base/result.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "platform/js_value.h"

namespace host {

// journal.read {"component"?, "text"?, "since"?, "before"?, "limit"?}, journal.clear.
void addJournalActions(DeviceActions& actions, Journal& journal);

// The arguments of journal.read as a query; the error names the argument of the wrong type
// ("limit must be a positive integer").
Result<JournalQuery> journalQuery(const platform::JsObject& args);
// A page as the journal actions answer it: {"entries": [...], "more": bool, "dropped": integer}.
platform::JsObject journalPageToJs(const JournalPage& page);

}  // namespace host
