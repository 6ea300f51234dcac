// The platform's shared instances, reached through one explicit environment that the host
// installs at start and a test installs per test. Nothing else in the shell or the plugins is
// global.
#pragma once

#include <string>

#include "platform/uikit.h"

namespace platform {

class MainQueue;
class NotificationCenter;
class StandardOutput;
class AppDelegateProxy;
class AppCoreService;
class AnalyticsService;
class MessagingService;
class RemoteConfigService;
class UserNotificationCenter;
class Sha256;
class RegexMatcher;

// Non-owning pointers; an instance the current program does not provide is null.
struct Environment {
  MainQueue* mainQueue = nullptr;
  NotificationCenter* notificationCenter = nullptr;
  StandardOutput* standardOutput = nullptr;
  UIKit* uikit = nullptr;
  ClassRegistry* classes = nullptr;
  AppDelegateProxy* appDelegateProxy = nullptr;
  AppCoreService* appCore = nullptr;
  AnalyticsService* analytics = nullptr;
  MessagingService* messaging = nullptr;
  RemoteConfigService* remoteConfig = nullptr;
  UserNotificationCenter* userNotifications = nullptr;
  Sha256* sha256 = nullptr;
  RegexMatcher* regex = nullptr;
};

// The installed environment. Calling it with none installed is a programming error (aborts).
Environment& env();

// Installs an environment for its own lifetime and restores the previous one after. Install
// before any thread that reads the environment starts, remove after they have stopped.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(Environment& environment);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  Environment* previous_;
};

// The class name of `T` as the runtime renders it, making `T` known to the class registry of the
// installed environment so that UIKit can create it by that name. `T` names itself in
// `T::kClassName`.
template <typename T>
std::string stringFromClass() {
  env().classes->registerClass(std::string(T::kClassName), [] { return std::make_shared<T>(); });
  return std::string(T::kClassName);
}

}  // namespace platform
