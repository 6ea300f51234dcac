// The state file opened with care: under its own name only, never through a symbolic link in its
// place; a regular file, never a device or a pipe; in a folder where no other user can put another
// file in its place.
#pragma once

#include <string>

#include "host/base/result.h"

namespace host {

// Checks `file` before anything opens it. Refused: a symbolic link (dangling or not), anything but
// a regular file (a device such as /dev/null, a folder, a pipe), and a file whose folder others
// may write to without the sticky bit (another user could swap the file). A missing file passes; a
// missing folder is an error. Every error names `file`. Gives the path to open the file by: its
// folder with the symbolic links resolved, so that an open that follows no link at all reaches it.
Result<std::string> checkStatePath(const std::string& file);

struct OpenedStateFile {
  int fd = -1;       // read-write; the caller closes it
  std::string path;  // as checkStatePath gives it
};

// Checks `file` as checkStatePath does, then opens it read-write (made for the owner alone when
// missing) without following a link, and checks again what was opened. Nothing is made or written
// when the file is refused.
Result<OpenedStateFile> openStateFile(const std::string& file);

}  // namespace host
