#include "platform/environment.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {
// The one shared pointer of the platform: written only while no other thread reads it.
Environment* installed = nullptr;
}  // namespace

Environment& env() {
  if (installed == nullptr) {
    std::fputs("platform: no environment installed\n", stderr);
    std::abort();
  }
  return *installed;
}

ScopedEnvironment::ScopedEnvironment(Environment& environment) : previous_(installed) {
  installed = &environment;
}

ScopedEnvironment::~ScopedEnvironment() { installed = previous_; }

}  // namespace platform
