// The device-channel actions of the host itself: reading and clearing the journal, and playing the
// system towards the application ("app.*").
#pragma once

#include "host/base/result.h"
#include "host/device_actions.h"
#include "host/journal.h"
#include "host/uikit_stand_in.h"
#include "platform/foundation.h"

namespace host {

// journal.read {"component"?, "text"?, "since"?, "before"?, "limit"?}, journal.clear.
void addJournalActions(DeviceActions& actions, Journal& journal);

// The arguments of journal.read as a query; the error names the argument of the wrong type
// ("limit must be a positive integer").
Result<JournalQuery> journalQuery(const platform::JsObject& args);
// A page as the journal actions answer it: {"entries": [...], "more": bool, "dropped": integer}.
platform::JsObject journalPageToJs(const JournalPage& page);

// app.openUrl, app.continueActivity, app.setProxyAnswers, app.postDeviceToken,
// app.postRemoteNotification, app.enterBackground, app.enterForeground. All arguments must
// outlive the registry.
void addAppActions(DeviceActions& actions, HostUIKit& uikit, HostAppDelegateProxy& proxy,
                   platform::NotificationCenter& notificationCenter);

}  // namespace host
