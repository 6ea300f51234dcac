// The device-channel actions of the host itself: reading and clearing the journal, and playing the
// system towards the application ("app.*").
#pragma once

#include "host/device_actions.h"
#include "host/journal.h"
#include "host/uikit_stand_in.h"
#include "platform/foundation.h"

namespace host {

// journal.read {"component"?}, journal.clear.
void addJournalActions(DeviceActions& actions, Journal& journal);

// app.openUrl, app.continueActivity, app.setProxyAnswers, app.postDeviceToken,
// app.postRemoteNotification, app.enterBackground, app.enterForeground. All arguments must
// outlive the registry.
void addAppActions(DeviceActions& actions, HostUIKit& uikit, HostAppDelegateProxy& proxy,
                   platform::NotificationCenter& notificationCenter);

}  // namespace host
