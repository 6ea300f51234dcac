// The device's state across launches: one SQLite database in WAL mode that the emulated
// services, the notification centre and the journal keep their state in, as a phone keeps it in
// its apps' databases and its own stores.
//
// A database of this program carries its mark (SQLite's `application_id`) and its schema version
// (`user_version`); an older schema is migrated at open, while a file that is not such a database,
// is damaged or has a newer schema is refused and left as it is. One program at a time: a second
// one that opens the same file is refused while the first holds it.
//
// Every write goes through the store's one ordered writer (StoreWriter), in the order it was
// queued; the writes below queue theirs and wait for it. Durability: a write is committed before
// it returns (or, queued, before its wait returns). WAL with synchronous=NORMAL keeps every commit
// through a kill of the process (not through a power loss, which the host does not play).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "host/store/sqlite.h"
#include "host/store/store_writer.h"

namespace host {

// Who keeps a piece of state, which decides what deleting the app forgets.
enum class Keeper {
  device,  // the app's own databases and what the phone keeps for the app: gone at a reinstall
  phone,   // the phone's own settings (its platform, region, language): kept at a reinstall
  server,  // an emulated service's server: kept when the app is deleted
};

struct KeptItem {
  std::string key;
  std::string value;
};

struct KeptChange {
  std::string key;
  std::optional<std::string> value;  // nothing: the key is forgotten
};

struct StoreOptions {
  std::string file;  // a path, or Store::kInMemory to keep nothing
  // Create the file's missing folders, readable by the owner alone (the default state folder).
  bool createFolders = false;
};

// Thread-safe. Writes go through one connection, the writer's; reads of a file go through a second
// one, so that a long search does not hold up a write. Reads of a store in memory, which has one
// connection, are queued to the writer, behind the writes queued before them.
class Store {
 public:
  static constexpr std::string_view kInMemory = ":memory:";
  // The mark of this program's databases: "ApSt".
  static constexpr std::int64_t kApplicationId = 0x41705374;
  // The newest schema, the number of steps in the migration list.
  static const int kSchemaVersion;

  // Opens `options.file`, creating a fresh database where there is none (an empty file counts as
  // none) and migrating an older one. A failure names the file and what is wrong with it.
  static Result<std::unique_ptr<Store>> open(const StoreOptions& options);
  // As open(), but migrates no further than `version`: how a test makes a database of an older
  // schema.
  static Result<std::unique_ptr<Store>> openAtVersion(const StoreOptions& options, int version);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::string& file() const { return file_; }
  bool inMemory() const { return file_ == kInMemory; }
  // The schema version of the open database.
  int schemaVersion() const { return schemaVersion_; }

  // Says, beside the file, who holds it ("port 8417", "stdio"), so that a second program that
  // finds the file in use can name this one; the note goes with the store. Empty `where` removes
  // the note (one left by a program that was killed, say). Nothing in memory.
  Result<> announceHolder(std::string_view where);

  // ---- Kept state: values under a key in a scope (one per service part, "analytics" say). ----
  // A key's value, or nothing when none is kept.
  Result<std::optional<std::string>> read(Keeper keeper, std::string_view scope,
                                          std::string_view key) EXCLUDES(readMutex_);
  // Every key of a scope, in the order they were first written.
  Result<std::vector<KeptItem>> readAll(Keeper keeper, std::string_view scope) EXCLUDES(readMutex_);
  // The works the writes below queue, for a caller that queues its own (KeptScope).
  static StoreWriter::Work changeWork(Keeper keeper, std::string scope,
                                      std::vector<KeptChange> changes);
  static StoreWriter::Work eraseAllWork(Keeper keeper, std::string scope);

  // Each queues its work and waits for it: not on the writer's thread.
  Result<> write(Keeper keeper, std::string_view scope, std::string_view key,
                 std::string_view value);
  // Writes and forgets several keys of a scope at once: all of them are kept, or none.
  Result<> change(Keeper keeper, std::string_view scope, const std::vector<KeptChange>& changes);
  Result<> eraseAll(Keeper keeper, std::string_view scope);
  // Forgets everything that `keeper` keeps (Keeper::device: the app was deleted).
  Result<> forget(Keeper keeper);

  // ---- What the host keeps for itself (its bridge token): neither keeper's, never forgotten. ----
  Result<std::optional<std::string>> readHostValue(std::string_view key);
  Result<> writeHostValue(std::string_view key, std::string_view value);

  // ---- Other tables (the journal's, say). `work` may only use the connection it is given. ----
  // The one ordered writer, for a caller that queues its writes and waits for them itself.
  StoreWriter& writer() { return *writer_; }
  // Runs `work` on the writer, as one piece of its transaction: kept when it succeeds, rolled
  // back when it fails. Waits for it: not on the writer's thread.
  Result<> transaction(StoreWriter::Work work);
  // Runs `work` on the reading connection (for a store in memory, on the writer), in one read
  // transaction: every statement of it sees the same committed state. Not on the writer's thread.
  Result<> reading(const std::function<Result<>(sql::Connection&)>& work) EXCLUDES(readMutex_);

 private:
  Store(std::string file, int lockFd) : file_(std::move(file)), lockFd_(lockFd) {}

  // The text of the first column of the first row that `query` gives with `parameters` bound to
  // ?1, ?2, ... in order; nothing when it gives no row.
  Result<std::optional<std::string>> readText(std::string_view query,
                                              std::initializer_list<std::string_view> parameters);

  const std::string file_;
  const int lockFd_;  // holds the file's advisory lock; -1 in memory
  int schemaVersion_ = 0;
  bool announced_ = false;
  // A leaf lock, held across a read.
  Mutex readMutex_;
  std::unique_ptr<sql::Connection> reader_ PT_GUARDED_BY(readMutex_);  // none in memory
  std::unique_ptr<StoreWriter> writer_;  // set at open, before the store is shared
};

}  // namespace host
