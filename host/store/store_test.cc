/*
 * Tests of Store through its public calls. Each test opens a store on a file in a scratch folder,
 * or in memory, writes through it, and then checks what is kept by reopening the store or by
 * opening the file with a plain sql::Connection. Other tests make files the store must refuse,
 * databases of an older schema to migrate, and a child process killed in the middle of its writes.
 * The fixture's open() and refusal() both open file_, so each test works on the same file name
 * within its own scratch folder.
 */
#include "host/store/store.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/testing/scratch_folder.h"

namespace host {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ScratchFolder;

// Reads the whole file as bytes, so that a refused open can be compared byte for byte with the
// file as it was before.
std::string contents(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StoreTest : public ::testing::Test {
 protected:
  // Records a failed open with its message and returns null instead of stopping, because a gtest
  // ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<Store> open() {
    auto store = Store::open({file_});
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return store ? std::move(*store) : nullptr;
  }

  // An error message, or "opened" when the file was not refused.
  std::string refusal() {
    // The opened store, if any, is destroyed when this returns, so its lock is released before the
    // caller's next open.
    auto store = Store::open({file_});
    return store ? "opened" : store.error().message;
  }

  ScratchFolder folder_;
  // Declared after folder_ so that the folder exists when the file name is taken from it.
  const std::string file_ = folder_.file("state.db");
};

TEST_F(StoreTest, KeepsEachValueAcrossOpens) {
  const struct {
    Keeper keeper;
    std::string scope, key, value;
  } cases[] = {
      {Keeper::device, "analytics", "appInstanceId", "0123456789abcdef0123456789abcdef"},
      {Keeper::device, "messaging", "token", ""},
      {Keeper::server, "messaging.topics", "news", R"(["token-1","token-2"])"},
      // Values reach SQL bound, never as text of a statement.
      {Keeper::device, "x'); DROP TABLE kept; --", "'", "\"; DELETE FROM kept; --"},
      {Keeper::device, "unicode",
       "sch\xc3\xbc"
       "ssel",
       "\xe2\x9c\x93 with a\0nul"},
  };
  {
    // The inner scope closes this store and releases its lock before the second open, so the reads
    // below prove the values survived a close.
    auto store = open();
    for (const auto& c : cases) ASSERT_TRUE(store->write(c.keeper, c.scope, c.key, c.value));
  }
  auto store = open();
  for (const auto& c : cases) {
    auto value = store->read(c.keeper, c.scope, c.key);
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.value) << c.scope << "/" << c.key;
    // The same scope and key of the other keeper is another value.
    const Keeper other = c.keeper == Keeper::device ? Keeper::server : Keeper::device;
    // Device cases are checked against the server keeper and the server case against the device
    // keeper.
    EXPECT_EQ(*store->read(other, c.scope, c.key), std::nullopt);
  }
}

TEST_F(StoreTest, ReadsAScopeInTheOrderKeysWereFirstWritten) {
  auto store = open();
  ASSERT_TRUE(store->write(Keeper::device, "delivered", "n2", "two"));
  ASSERT_TRUE(store->write(Keeper::device, "delivered", "n1", "one"));
  ASSERT_TRUE(store->write(Keeper::device, "delivered", "n3", "three"));
  ASSERT_TRUE(store->write(Keeper::device, "delivered", "n2", "two again"));
  ASSERT_TRUE(store->write(Keeper::device, "other", "n0", "zero"));
  // Trace: the keys are first written in the order n2, n1, n3. Rewriting n2 keeps its first place,
  // the change forgets n1, and n4 comes last, so the order is n2, n3, n4.
  ASSERT_TRUE(store->change(Keeper::device, "delivered", {{"n1", std::nullopt}, {"n4", "four"}}));

  auto items = store->readAll(Keeper::device, "delivered");
  ASSERT_TRUE(items);
  std::vector<std::string> seen;
  for (const KeptItem& item : *items) seen.push_back(item.key + "=" + item.value);
  EXPECT_THAT(seen, ElementsAre("n2=two again", "n3=three", "n4=four"));

  // Erasing one scope leaves the other scope, and its n0, untouched.
  ASSERT_TRUE(store->eraseAll(Keeper::device, "delivered"));
  EXPECT_TRUE(store->readAll(Keeper::device, "delivered")->empty());
  EXPECT_EQ(*store->read(Keeper::device, "other", "n0"), "zero");
}

TEST_F(StoreTest, ForgettingTheDeviceKeepsTheServers) {
  auto store = open();
  ASSERT_TRUE(store->write(Keeper::device, "messaging", "token", "t"));
  ASSERT_TRUE(store->write(Keeper::device, "notifications", "authorization", "authorized"));
  ASSERT_TRUE(store->write(Keeper::server, "messaging.topics", "news", "[\"t\"]"));
  ASSERT_TRUE(store->write(Keeper::phone, "device.facts", "country", "\"DE\""));
  // Only device state goes: the phone's setting and the server's topic survive below.
  ASSERT_TRUE(store->forget(Keeper::device));
  EXPECT_EQ(*store->read(Keeper::phone, "device.facts", "country"), "\"DE\"");
  EXPECT_EQ(*store->read(Keeper::device, "messaging", "token"), std::nullopt);
  EXPECT_EQ(*store->read(Keeper::device, "notifications", "authorization"), std::nullopt);
  EXPECT_EQ(*store->read(Keeper::server, "messaging.topics", "news"), "[\"t\"]");
}

TEST_F(StoreTest, AFailedTransactionChangesNothing) {
  auto store = open();
  ASSERT_TRUE(store->write(Keeper::device, "s", "k", "before"));
  // The work updates every row of kept and then fails, so the whole update must be rolled back.
  auto failed = store->transaction([](sql::Connection& db) -> Result<> {
    auto update = db.prepare("UPDATE kept SET value = 'after'");
    // Should the update itself fail, its own error is returned instead of the one the test
    // expects.
    if (auto ran = update->run(); !ran) return ran;
    return fail("stopped halfway");
  });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "stopped halfway");
  EXPECT_EQ(*store->read(Keeper::device, "s", "k"), "before");
  // The connection is usable after the rollback.
  EXPECT_TRUE(store->write(Keeper::device, "s", "k", "later"));
}

TEST_F(StoreTest, AFreshFileIsADatabaseOfThisProgramInWalMode) {
  {
    auto store = open();
    EXPECT_EQ(store->schemaVersion(), Store::kSchemaVersion);
  }
  auto raw = sql::Connection::open(file_);
  ASSERT_TRUE(raw);
  EXPECT_EQ(*(*raw)->queryInteger("PRAGMA application_id"), Store::kApplicationId);
  EXPECT_EQ(*(*raw)->queryInteger("PRAGMA user_version"), Store::kSchemaVersion);
  auto mode = (*raw)->prepare("PRAGMA journal_mode");
  ASSERT_TRUE(mode->step());
  EXPECT_EQ(mode->text(0), "wal");
}

TEST_F(StoreTest, AnEmptyFileIsTakenAsFresh) {
  // Writes a zero-byte file, which open must take as no database at all.
  std::ofstream(file_).close();
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->write(Keeper::device, "s", "k", "v"));
}

TEST_F(StoreTest, MakesTheDefaultFoldersForTheOwnerAlone) {
  const std::string file = folder_.file("state/app/state.db");
  auto store = Store::open({file, /*createFolders=*/true});
  ASSERT_TRUE(store) << store.error().message;
  for (const std::string& path : {folder_.file("state"), folder_.file("state/app")}) {
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Only the permission bits are compared: each folder must be exactly rwx for the owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << path;
  }
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // For the file, only the group and other bits are checked, and they must all be clear.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "the file is the owner's alone";

  // Without createFolders a missing folder is an error that names the file.
  auto missing = Store::open({folder_.file("nowhere/state.db")});
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message, HasSubstr(folder_.file("nowhere/state.db")));
}

TEST_F(StoreTest, InMemoryKeepsNothingAndLocksNothing) {
  {
    // Each open of kInMemory gets a database of its own, so the second store below sees none of
    // the first one's writes.
    auto store = Store::open({std::string(Store::kInMemory)});
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->write(Keeper::device, "s", "k", "v"));
    EXPECT_EQ(*(*store)->read(Keeper::device, "s", "k"), "v");
    auto second = Store::open({std::string(Store::kInMemory)});
    ASSERT_TRUE(second) << "two stores in memory are two devices";
    EXPECT_EQ(*(*second)->read(Keeper::device, "s", "k"), std::nullopt);
  }
  // No file named after kInMemory was created in the working folder.
  EXPECT_FALSE(std::filesystem::exists(std::string(Store::kInMemory)));
}

TEST_F(StoreTest, ASecondProgramOnTheFileIsRefusedUntilTheFirstLetsGo) {
  auto first = open();
  EXPECT_THAT(refusal(), HasSubstr(file_ + " is in use by another running program"));
  // The refusal did not disturb the first: its locks and its writes go on.
  EXPECT_TRUE(first->write(Keeper::device, "s", "k", "v"));
  // Destroying the first store releases its lock, so the next open succeeds.
  first.reset();
  EXPECT_EQ(refusal(), "opened");
}

// A file that is not a database of this program, or that this program cannot use, is refused
// with its name and what is wrong, and stays exactly as it was.
TEST_F(StoreTest, RefusesFilesItCannotUseAndLeavesThemAsTheyAre) {
  const auto otherProgram = [this] {
    auto db = sql::Connection::open(file_);
    ASSERT_TRUE((*db)->execute("CREATE TABLE notes (text TEXT); INSERT INTO notes VALUES ('x')"));
  };
  const auto otherMark = [this] {
    auto db = sql::Connection::open(file_);
    // 1234 is 0x4d2, which the expected message prints as 0x000004d2.
    ASSERT_TRUE((*db)->execute("PRAGMA application_id = 1234"));
  };
  const auto newerSchema = [this] {
    // A fresh store is opened and closed first, so the file carries this program's mark, and then
    // its version is raised one past the newest.
    open().reset();
    auto db = sql::Connection::open(file_);
    ASSERT_TRUE(
        (*db)->execute("PRAGMA user_version = " + std::to_string(Store::kSchemaVersion + 1)));
  };
  const auto damaged = [this] {
    {
      auto store = open();
      // Enough rows for the kept table to span many pages.
      std::vector<KeptChange> many;
      // 2000 values of 200 bytes each, about 400 KB, spread the table over many pages.
      for (int i = 0; i < 2000; ++i)
        many.push_back({"key" + std::to_string(i), std::string(200, 'v')});
      ASSERT_TRUE(store->change(Keeper::device, "bulk", many));
    }
    // Garbage over pages in the middle; the header (page 1) stays intact.
    std::fstream io(file_, std::ios::binary | std::ios::in | std::ios::out);
    // With 4096-byte pages, the 16384 bytes from offset 12288 overwrite pages 4 to 7 and leave
    // page 1 untouched.
    io.seekp(4096 * 3);
    const std::string garbage(4096 * 4, '\x5a');
    io.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  };
  const auto text = [this] { std::ofstream(file_) << "name,value\nnot,a database at all\n"; };
  const struct {
    const char* name;
    std::function<void()> make;
    const char* says;
  } cases[] = {
      {"a text file", text, " is not a database of this program"},
      {"another program's database", otherProgram,
       " is not a database of this program (it is a SQLite database without this program's mark)"},
      {"another program's mark", otherMark,
       " is not a database of this program (it is another program's SQLite database, "
       "application id 0x000004d2)"},
      {"a newer schema", newerSchema, " has schema version "},
      {"a damaged file", damaged, " is damaged: Page "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from no file, so one maker's output cannot leak into the next case.
    std::filesystem::remove(file_);
    c.make();
    const std::string before = contents(file_);
    const std::string said = refusal();
    EXPECT_THAT(said, HasSubstr(file_ + c.says));
    EXPECT_EQ(contents(file_), before) << "the file was changed";
  }
}

// An older schema is migrated at open; a database of the current one is opened without a write.
TEST_F(StoreTest, MigratesAnOlderSchemaAndWritesNothingToACurrentOne) {
  // One pass starts from schema version 1 and needs migrating; the other starts at the newest
  // version and must not be written to. Each pass uses its own file, v1.db or v<newest>.db.
  for (const int from : {1, Store::kSchemaVersion}) {
    SCOPED_TRACE("from schema version " + std::to_string(from));
    const std::string file = folder_.file('v' + std::to_string(from) + ".db");
    {
      auto first = Store::openAtVersion({file}, from);
      ASSERT_TRUE(first) << first.error().message;
      EXPECT_EQ((*first)->schemaVersion(), from);
      ASSERT_TRUE((*first)->write(Keeper::device, "analytics", "userId", "u1"));
    }
    // Another connection sees a new data_version after any commit to the file.
    auto watcher = sql::Connection::open(file);
    ASSERT_TRUE(watcher);
    // data_version is taken before the store opens, so any commit that open makes shows up as a
    // change seen by this other connection.
    const auto before = (*watcher)->queryInteger("PRAGMA data_version");
    ASSERT_TRUE(before);

    auto store = Store::open({file});
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ((*store)->schemaVersion(), Store::kSchemaVersion);
    EXPECT_EQ(*(*store)->read(Keeper::device, "analytics", "userId"), "u1");
    EXPECT_EQ(*(*watcher)->queryInteger("PRAGMA data_version") != *before,
              from < Store::kSchemaVersion)
        << "the open wrote to the file, or a migration did not";
    // The later tables came with the migration.
    EXPECT_TRUE((*store)->transaction([](sql::Connection& db) {
      // These inserts succeed only if the migration created the journal and template_versions
      // tables.
      return db.execute(
          "INSERT INTO journal (sequence, component, entry) VALUES (1, 'a', '{}'); "
          "INSERT INTO template_versions (number, version, template) VALUES (1, '{}', '{}')");
    }));
  }
}

// A kill at any moment loses no write that returned, and leaves a sound database.
TEST_F(StoreTest, AKilledWriterLosesNoWriteThatReturned) {
  // The child writes an ever-growing counter over 50 keys, and reports each number through the
  // pipe only after its write has returned.
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    auto store = Store::open({file_});
    // Exit codes 3, 4 and 5 tell which step failed if the child ends on its own.
    if (!store) ::_exit(3);
    for (std::uint32_t i = 0;; ++i) {
      if (!(*store)->write(Keeper::device, "counter", 'k' + std::to_string(i % 50),
                           std::to_string(i))) {
        ::_exit(4);
      }
      // Told only after the write returned.
      if (::write(pipeFds[1], &i, sizeof i) != sizeof i) ::_exit(5);
    }
  }
  ::close(pipeFds[1]);
  // The parent waits until the child has reported at least 400 writes, then kills it without
  // warning.
  std::uint32_t last = 0;
  for (std::uint32_t told = 0; told < 400;) {
    ASSERT_EQ(::read(pipeFds[0], &last, sizeof last), static_cast<ssize_t>(sizeof last));
    told = last;
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Closing the parent's write end earlier means the drain loop below ends at end-of-file once the
  // killed child's end is gone.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
  // Everything the child told may still lie in the pipe: the newest value told is the floor.
  std::uint32_t next = 0;
  while (::read(pipeFds[0], &next, sizeof next) == sizeof next) last = next;
  ::close(pipeFds[0]);

  auto store = open();
  ASSERT_TRUE(store);
  // Trace: if the last number reported is 437, key k37 must hold at least 437. A later write, such
  // as 487, may also have landed before the kill.
  auto value = store->read(Keeper::device, "counter", 'k' + std::to_string(last % 50));
  ASSERT_TRUE(value && *value);
  EXPECT_GE(std::stoul(**value), last);
  // The check runs on the writer's connection and needs its first row to read "ok".
  EXPECT_TRUE(store->transaction([](sql::Connection& db) -> Result<> {
    auto check = db.prepare("PRAGMA integrity_check");
    if (!check->step() || check->text(0) != "ok") return fail("integrity_check failed");
    return {};
  }));
}

}  // namespace
}  // namespace host
