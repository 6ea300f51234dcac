// The program entry of the application.
#pragma once

namespace app {

// Runs the application main loop with `AppDelegate` as the application delegate and a plain
// application object. Returns 0 should the main loop ever return.
int run(int argc, char** argv);

}  // namespace app
