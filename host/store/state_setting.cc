/*
 * Decides where the device's state file lies, and moves a file left at the single earlier default
 * place into the folder of kEarlierDefaultProject. readStateSetting reads the environment only
 * through the getenv it is given; APP_HOST_STATE, when set, wins over XDG_STATE_HOME and HOME.
 * moveEarlierDefault acts only on a default setting, opens the old file as openStateFile does, and
 * moves it only while it holds that file's exclusive lock. describeStateSetting words the result
 * for the start line.
 */
#include "host/store/state_setting.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "host/store/state_file.h"
#include "host/store/store.h"

namespace host {

namespace {

// An unset variable and an empty one both come back as an empty view.
std::string_view variable(const std::function<const char*(const char*)>& getenv, const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

}  // namespace

Result<StateSetting> readStateSetting(const std::function<const char*(const char*)>& getenv,
                                      std::string_view projectId) {
  // Set but empty is an error, not a fall back to the default: only an unset APP_HOST_STATE
  // reaches the default place.
  if (const char* named = getenv("APP_HOST_STATE"); named != nullptr) {
    const std::string_view file = named;
    if (file.empty()) {
      return fail("APP_HOST_STATE is empty: name a file, or :memory: to keep nothing");
    }
    // ":memory:" is passed on as it is, never made absolute into a file of that name in the
    // working folder.
    if (file == Store::kInMemory) return StateSetting{std::string(file), false, {}, {}};
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) return fail("APP_HOST_STATE: " + std::string(file) + ": " + error.message());
    // lexically_normal folds ".." without touching the disk: "/var/tmp/a/../device.db" gives
    // "/var/tmp/device.db" even when a is missing.
    return StateSetting{absolute.lexically_normal().string(), false, {}, {}};
  }
  std::filesystem::path base;
  // An empty or relative XDG_STATE_HOME is skipped, falling through to HOME.
  if (const std::string_view xdg = variable(getenv, "XDG_STATE_HOME");
      !xdg.empty() && xdg.front() == '/') {
    base = xdg;
  } else if (const std::string_view home = variable(getenv, "HOME"); !home.empty()) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return fail(
        "no place for the device's state: neither HOME nor XDG_STATE_HOME is set (APP_HOST_STATE "
        "names a file, or :memory: keeps nothing)");
  }
  const std::filesystem::path folder = base / kStateFolderName;
  // This project's file, the single file of the earlier default, and where that file goes. With
  // base /x/state and project news, these are /x/state/app/news/state.db, /x/state/app/state.db
  // and /x/state/app/demo-app/state.db.
  return StateSetting{
      (folder / std::string(projectId) / kStateFileName).lexically_normal().string(), true,
      (folder / kStateFileName).lexically_normal().string(),
      (folder / kEarlierDefaultProject / kStateFileName).lexically_normal().string()};
}

Result<std::optional<std::string>> moveEarlierDefault(const StateSetting& setting) {
  // A file named by APP_HOST_STATE is never moved.
  if (!setting.isDefault || setting.earlierDefault.empty()) return std::nullopt;
  const std::string& from = setting.earlierDefault;
  const std::string& to = setting.earlierDefaultMovesTo;
  struct stat status {};
  // lstat, so a link at the old place counts as there; openStateFile then refuses it rather than
  // following it.
  if (::lstat(from.c_str(), &status) != 0) {
    if (errno == ENOENT) return std::nullopt;
    return fail("cannot look at " + from + ": " + std::strerror(errno));
  }
  // Nothing is overwritten: anything at the new place, even a link, leaves the old file alone,
  // reported as a message, not an error.
  if (::lstat(to.c_str(), &status) == 0) {
    return "left " + from + " where it is: " + to + " is there already";
  }
  // Checked and opened as the state file is; a program that still runs on it keeps it.
  Result<OpenedStateFile> opened = openStateFile(from);
  if (!opened) return fail(opened.error().message);
  const int fd = opened->fd;
  // LOCK_NB: a store still running on the old file holds this same flock, so the move waits for a
  // later start instead of blocking.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return "left " + from + " where it is for now: a running program holds it";
  }
  std::string problem;
  const std::filesystem::path folder = std::filesystem::path(to).parent_path();
  // Only the last folder is made: its parent is the folder of the old file, which exists since the
  // file was just opened there.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    problem = "cannot make the folder " + folder.string() + ": " + std::strerror(errno);
  }
  // The database last: until it has moved, the companions beside it are found where they were.
  for (const char* suffix : {"-wal", "-shm", ""}) {
    if (!problem.empty()) break;
    // Moved by the checked path, its folder's links resolved, not by `from`.
    const std::string source = opened->path + suffix;
    if (::rename(source.c_str(), (to + suffix).c_str()) != 0 && errno != ENOENT) {
      problem = "cannot move " + source + " to " + to + suffix + ": " + std::strerror(errno);
    }
  }
  ::close(fd);
  // The descriptor, and with it the lock, is closed before either answer, so a failure leaves
  // nothing held.
  if (!problem.empty()) return fail(problem);
  return "moved the device's state from " + from + " to " + to +
         " (each project has a device of its own)";
}

std::string describeStateSetting(const StateSetting& setting) {
  // Compared with Store::kInMemory, the value that readStateSetting passes on unchanged for
  // ":memory:".
  if (setting.file == Store::kInMemory) {
    return "keeping nothing across runs (the device's state is in memory)";
  }
  return "keeping the device's state in " + setting.file;
}

}  // namespace host
