// One fake of every shared instance of the platform, wired into one environment: what the plugin
// and shell tests run against. A test steers the fakes through their members, and may take a
// shared instance away by setting its field of `environment` to null.
#pragma once

#include "platform/environment.h"
#include "platform/testing/fake_analytics.h"
#include "platform/testing/fake_app_core.h"
#include "platform/testing/fake_crypto.h"
#include "platform/testing/fake_foundation.h"
#include "platform/testing/fake_messaging_service.h"
#include "platform/testing/fake_remote_config.h"
#include "platform/testing/fake_uikit.h"
#include "platform/testing/fake_user_notification_center.h"

namespace platform::testing {

struct FakeEnvironment {
  FakeEnvironment();
  FakeEnvironment(const FakeEnvironment&) = delete;
  FakeEnvironment& operator=(const FakeEnvironment&) = delete;

  // Points the service fields of `target` (app core, analytics, messaging, user notifications,
  // remote config, digest, matcher) at these fakes, leaving the others as they are.
  void installServices(Environment& target);

  FakeMainQueue mainQueue;
  FakeNotificationCenter notificationCenter;
  FakeStandardOutput standardOutput;
  FakeClassRegistry classes;
  FakeUIKit uikit{classes};
  FakeAppDelegateProxy appDelegateProxy;
  FakeAppCore appCore;
  FakeAnalyticsService analytics;
  FakeMessagingService messaging;
  FakeUserNotificationCenter userNotifications;
  FakeRemoteConfig remoteConfig;
  FakeSha256 sha256;
  FakeRegexMatcher regex;
  // Every field points at the fake above.
  Environment environment;
};

// A FakeEnvironment installed for its own lifetime.
class ScopedFakeEnvironment : public FakeEnvironment {
 private:
  ScopedEnvironment installed_{environment};
};

}  // namespace platform::testing
