// Where the device's state is kept: the APP_HOST_STATE setting and its default in the user's
// state folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"

namespace host {

struct StateSetting {
  // A path, or ":memory:" to keep nothing.
  std::string file;
  // The default place, whose folders the program makes (readable by the owner alone).
  bool isDefault = false;
  // With the default place: where the one default file of every project lay before each project
  // had its own, and where such a file moves (the folder of kEarlierDefaultProject).
  std::string earlierDefault;
  std::string earlierDefaultMovesTo;
};

// The folder of the user's state folder that the program's file lies in, and the file's name.
inline constexpr const char* kStateFolderName = "app";
inline constexpr const char* kStateFileName = "state.db";
// The project whose device the earlier default file was: the one a host served by default.
inline constexpr const char* kEarlierDefaultProject = "demo-app";

// Reads APP_HOST_STATE through `getenv`: the file it names, made absolute, or ":memory:". Without
// it, the device of `projectId`: `$XDG_STATE_HOME/app/<projectId>/state.db` (an absolute
// XDG_STATE_HOME only, as the XDG base directories have it), else
// `$HOME/.local/state/app/<projectId>/state.db`. Fails for an empty value, and when no variable
// gives a place.
Result<StateSetting> readStateSetting(const std::function<const char*(const char*)>& getenv,
                                      std::string_view projectId);

// With the default place: moves a file left at the earlier default place (and its SQLite
// companions) into the folder of kEarlierDefaultProject, unless a file is there already or a
// running program holds it. Returns what to tell the user ("moved … to …", or why it stays), or
// nothing when there is nothing to move.
Result<std::optional<std::string>> moveEarlierDefault(const StateSetting& setting);

// The start line's words for where the state is kept: "keeping the device's state in <file>", or
// that nothing is kept.
std::string describeStateSetting(const StateSetting& setting);

}  // namespace host
