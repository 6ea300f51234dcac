/*
 * Checks checkStatePath and openStateFile together against one table of layouts, each laid out in
 * a fresh scratch folder. For a layout that must open, both calls must succeed and agree on the
 * path. That path must have no link left in it and must lead to a regular file, and a file made by
 * the open must be readable by the owner alone. For a layout that must be refused, both calls must
 * fail with the same message, naming the file and holding the case's words, and the folder's
 * listing must be unchanged.
 */
#include "host/store/state_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "host/testing/scratch_folder.h"

namespace host {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every path under `folder`, so that a test sees whether anything was made.
std::set<std::string> listing(const fs::path& folder) {
  // A set, so the comparison ignores the order in which the iterator visits entries; the iterator
  // lists a link to a folder but, by default, does not descend into it.
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.insert(entry.path().string());
  }
  return paths;
}

TEST(StateFile, OnlyARegularFileInAFolderOthersCannotWriteToIsOpened) {
  const struct {
    const char* name;
    // Lays out the scratch folder; gives the path to check.
    std::function<std::string(const fs::path&)> make;
    std::string error;  // empty: opened
  } cases[] = {
      {"a missing file", [](const fs::path& at) { return (at / "state.db").string(); }, ""},
      {"a file",
       [](const fs::path& at) {
         std::ofstream(at / "state.db") << "x";
         return (at / "state.db").string();
       },
       ""},
      {"a file in a folder reached through a link",
       [](const fs::path& at) {
         fs::create_directory(at / "real");
         // checkStatePath resolves the folder's link, so this case passes, and the path it gives
         // runs through real, not link.
         fs::create_directory_symlink(at / "real", at / "link");
         return (at / "link" / "state.db").string();
       },
       ""},
      {"a file in a folder others may write to with the sticky bit",
       [](const fs::path& at) {
         // The next line opens the folder to everyone with the sticky bit set (01777), which the
         // folder check lets pass.
         fs::create_directory(at / "shared");
         ::chmod((at / "shared").c_str(), 01777);
         return (at / "shared" / "state.db").string();
       },
       ""},
      {"a link to a file",
       [](const fs::path& at) {
         std::ofstream(at / "target.db") << "x";
         fs::create_symlink(at / "target.db", at / "state.db");
         return (at / "state.db").string();
       },
       " is a symbolic link"},
      {"a dangling link",
       [](const fs::path& at) {
         // target.db is never made, so the link dangles; lstat still sees the link, so it is
         // refused rather than taken for a missing file.
         fs::create_symlink(at / "target.db", at / "state.db");
         return (at / "state.db").string();
       },
       " is a symbolic link"},
      {"a folder",
       [](const fs::path& at) {
         fs::create_directory(at / "state.db");
         return (at / "state.db").string();
       },
       " is not a regular file (it is a folder)"},
      {"a named pipe",
       [](const fs::path& at) {
         ::mkfifo((at / "state.db").c_str(), 0600);
         return (at / "state.db").string();
       },
       " is not a regular file (it is a named pipe)"},
      {"a device", [](const fs::path&) { return std::string("/dev/null"); },
       " is not a regular file (it is a character device)"},
      {"a file in a folder others may write to",
       [](const fs::path& at) {
         // Mode 0777 without the sticky bit: refused even though state.db does not exist yet.
         fs::create_directory(at / "open");
         ::chmod((at / "open").c_str(), 0777);
         return (at / "open" / "state.db").string();
       },
       ", a folder that others may write to without the sticky bit"},
      {"a file in a missing folder",
       [](const fs::path& at) { return (at / "missing" / "state.db").string(); }, "cannot open "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScratchFolder scratch;
    const std::string file = c.make(scratch.path());
    const std::set<std::string> before = listing(scratch.path());
    // symlink_status, so that a dangling link counts as existing; only a file that the open itself
    // made is checked for mode 0600.
    const bool existed = fs::exists(fs::symlink_status(file));

    Result<std::string> checked = checkStatePath(file);
    // Both calls run on the same layout: checkStatePath makes nothing, so openStateFile sees what
    // the case laid out.
    Result<OpenedStateFile> opened = openStateFile(file);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << checked.error().message;
      ASSERT_TRUE(opened) << opened.error().message;
      EXPECT_EQ(opened->path, *checked);
      // canonical resolves every link, so equal paths mean the linked folder of the third case was
      // resolved.
      EXPECT_EQ(fs::canonical(*checked), fs::path(*checked)) << "a link is left in the path";
      struct stat status {};
      ASSERT_EQ(::fstat(opened->fd, &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      if (!existed) {
        // Only when the open made the file: a file the case laid out keeps the mode that ofstream
        // gave it.
        EXPECT_EQ(status.st_mode & 0777, 0600u) << "made for others to read";
      }
      ::close(opened->fd);
      continue;
    }
    ASSERT_FALSE(checked) << *checked;
    ASSERT_FALSE(opened);
    EXPECT_THAT(checked.error().message, HasSubstr(file));
    EXPECT_THAT(checked.error().message, HasSubstr(c.error));
    // The open returns checkStatePath's error unchanged, so the two messages match.
    EXPECT_EQ(opened.error().message, checked.error().message);
    // Checked after both calls: a refused case must leave nothing made by the open's O_CREAT.
    EXPECT_EQ(listing(scratch.path()), before) << "something was made";
  }
}

}  // namespace
}  // namespace host
