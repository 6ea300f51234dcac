// Where the device's state is kept: the APP_HOST_STATE setting and its default in the user's
// state folder.
#pragma once

#include <functional>
#include <string>

#include "host/base/result.h"

namespace host {

struct StateSetting {
  // A path, or ":memory:" to keep nothing.
  std::string file;
  // The default place, whose folders the program makes (readable by the owner alone).
  bool isDefault = false;
};

// The folder of the user's state folder that the program's file lies in, and the file's name.
inline constexpr const char* kStateFolderName = "app";
inline constexpr const char* kStateFileName = "state.db";

// Reads APP_HOST_STATE through `getenv`: the file it names, made absolute, or ":memory:". Without
// it: `$XDG_STATE_HOME/app/state.db` (an absolute XDG_STATE_HOME only, as the XDG base
// directories have it), else `$HOME/.local/state/app/state.db`. Fails for an empty value, and
// when no variable gives a place.
Result<StateSetting> readStateSetting(const std::function<const char*(const char*)>& getenv);

// The start line's words for where the state is kept: "keeping the device's state in <file>", or
// that nothing is kept.
std::string describeStateSetting(const StateSetting& setting);

}  // namespace host
