#include "host/store/state_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

namespace host {

namespace {

// The refusal of what lies at `file` with `mode`, or nothing for a regular file.
std::optional<Error> refusedKind(const std::string& file, mode_t mode) {
  if (S_ISREG(mode)) return std::nullopt;
  if (S_ISLNK(mode)) {
    return fail(file + " is a symbolic link: the state file is opened under its own name only");
  }
  const char* kind = S_ISDIR(mode)    ? "a folder"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISFIFO(mode) ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                                      : "of an unknown kind";
  return fail(file + " is not a regular file (it is " + kind + ")");
}

}  // namespace

Result<std::string> checkStatePath(const std::string& file) {
  const std::filesystem::path named(file);
  const std::filesystem::path folder = named.has_parent_path() ? named.parent_path() : ".";
  // The folder's own links are the user's to lay (a home folder reached through one, say): they
  // are resolved here, and none is followed after.
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(folder.c_str(), nullptr), &::free);
  if (real == nullptr) return fail("cannot open " + file + ": " + std::strerror(errno));
  const std::string path = (std::filesystem::path(real.get()) / named.filename()).string();

  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    if (auto refused = refusedKind(file, status.st_mode)) return *refused;
  } else if (errno != ENOENT) {
    return fail("cannot open " + file + ": " + std::strerror(errno));
  }
  if (::stat(real.get(), &status) != 0) {
    return fail("cannot open " + file + ": " + std::strerror(errno));
  }
  if ((status.st_mode & S_IWOTH) != 0 && (status.st_mode & S_ISVTX) == 0) {
    return fail(file + " lies in " + real.get() +
                ", a folder that others may write to without the sticky bit: another user could "
                "put another file in its place");
  }
  return path;
}

Result<OpenedStateFile> openStateFile(const std::string& file) {
  Result<std::string> path = checkStatePath(file);
  if (!path) return path.error();
  // O_NOFOLLOW: a link laid at the path since the check is refused, never followed. O_NONBLOCK: a
  // pipe laid there cannot hold the open up.
  const int fd =
      ::open(path->c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == ELOOP) return *refusedKind(file, S_IFLNK);
    return fail("cannot open " + file + ": " + std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    const int error = errno;
    ::close(fd);
    return fail("cannot open " + file + ": " + std::strerror(error));
  }
  if (auto refused = refusedKind(file, status.st_mode)) {
    ::close(fd);
    return *refused;
  }
  return OpenedStateFile{fd, std::move(*path)};
}

}  // namespace host
