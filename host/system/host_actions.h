// The device-channel actions of the host itself: which process it is ("host.info"), and playing
// the system towards the application ("app.*").
#pragma once

#include <string>

#include "host/base/clock.h"
#include "host/base/random_source.h"
#include "host/base/result.h"
#include "host/device/device_actions.h"
#include "host/system/uikit_stand_in.h"
#include "platform/foundation.h"

namespace host {

// Which process this is: made once per process start, so that a page that reconnects can tell the
// host it knew from a new one.
struct HostInstance {
  std::string instance;   // 32 random lower-case hex digits
  std::string startedAt;  // UTC, RFC 3339 with milliseconds
};
// Started now by `clock`; an error when `random` gives no bytes.
Result<HostInstance> makeHostInstance(const Clock& clock, RandomSource& random);

// host.info: {"instance", "startedAt"} of `instance`; its error when it could not be made (the
// program goes on without random bytes, as far as it can).
void addHostInfoAction(DeviceActions& actions, Result<HostInstance> instance);

// app.openUrl, app.continueActivity, app.setProxyAnswers, app.postDeviceToken,
// app.postRemoteNotification, app.enterBackground, app.enterForeground. All arguments must
// outlive the registry.
// While the app is not running: the app.* actions that need its run answer that it is not.
void addAppActionsWithoutApp(DeviceActions& actions);
void addAppActions(DeviceActions& actions, HostUIKit& uikit, HostAppDelegateProxy& proxy,
                   platform::NotificationCenter& notificationCenter);

}  // namespace host
