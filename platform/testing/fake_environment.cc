/*
 * Wires each fake into the environment's fields: the Foundation and UIKit ones directly, and the
 * services through installServices, which can also point a second environment at the same fakes.
 */
#include "platform/testing/fake_environment.h"

namespace platform::testing {

FakeEnvironment::FakeEnvironment() {
  environment.mainQueue = &mainQueue;
  environment.notificationCenter = &notificationCenter;
  environment.standardOutput = &standardOutput;
  environment.uikit = &uikit;
  environment.classes = &classes;
  environment.appDelegateProxy = &appDelegateProxy;
  installServices(environment);
}

void FakeEnvironment::installServices(Environment& target) {
  target.appCore = &appCore;
  target.analytics = &analytics;
  target.messaging = &messaging;
  target.userNotifications = &userNotifications;
  target.remoteConfig = &remoteConfig;
  target.sha256 = &sha256;
  target.regex = &regex;
}

}  // namespace platform::testing
