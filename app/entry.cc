/*
 * Program entry: starts the UIKit main loop with AppDelegate as delegate and the default
 * application class.
 */
#include "app/entry.h"

#include <optional>

#include "app/app_delegate.h"
#include "platform/environment.h"

namespace app {

int run(int argc, char** argv) {
  platform::env().uikit->applicationMain(argc, argv, std::nullopt,
                                         platform::stringFromClass<AppDelegate>());
  return 0;
}

}  // namespace app
