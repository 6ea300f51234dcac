// The app-core service of the service family: configures the family's default app, which every
// plugin's load step makes sure exists.
#pragma once

namespace platform {

class AppCoreService {
 public:
  AppCoreService() = default;
  virtual ~AppCoreService() = default;
  AppCoreService(const AppCoreService&) = delete;
  AppCoreService& operator=(const AppCoreService&) = delete;
  // Whether the default app exists. Any thread.
  virtual bool hasDefaultApp() = 0;
  // Configures the default app from the application's default configuration. Any thread.
  virtual void configure() = 0;
};

// What every load step does first: configure the default app when there is none.
void configureDefaultAppIfNeeded(AppCoreService& appCore);

}  // namespace platform
