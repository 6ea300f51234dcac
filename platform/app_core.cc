/*
 * Configures the default app through the given service, only when none exists yet.
 */
#include "platform/app_core.h"

namespace platform {

void configureDefaultAppIfNeeded(AppCoreService& appCore) {
  if (!appCore.hasDefaultApp()) appCore.configure();
}

}  // namespace platform
