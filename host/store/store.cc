#include "host/store/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "host/store/state_file.h"

namespace host {

namespace {

// The schema, one step per version: step i takes a database of version i to version i + 1. A step
// once released never changes; a new table or column is a new step at the end.
constexpr std::string_view kMigrations[] = {
    // 1: what the phone keeps for the app, and what the emulated servers keep. The rowid keeps
    // the order in which keys were first written (an update keeps a row's rowid).
    R"sql(
      CREATE TABLE kept (
        keeper TEXT NOT NULL,
        scope TEXT NOT NULL,
        key TEXT NOT NULL,
        value TEXT NOT NULL,
        PRIMARY KEY (keeper, scope, key)
      );
    )sql",
    // 2: the journal on disk. An entry is kept as the JSON text that is sent anywhere; its
    // sequence numbers follow on across launches.
    R"sql(
      CREATE TABLE journal (
        sequence INTEGER PRIMARY KEY,
        component TEXT NOT NULL,
        entry TEXT NOT NULL
      );
      CREATE INDEX journal_by_component ON journal (component, sequence);
    )sql",
    // 3: the remote-config server's published versions, the newest kept ones: each with its
    // version record and its template, both as the REST API's JSON text. The rest of what this
    // step brought is kept in `kept` under new scopes (the remote-config device's configuration,
    // the device's facts), and under the phone's own keeper, which a reinstall leaves alone.
    R"sql(
      CREATE TABLE template_versions (
        number INTEGER PRIMARY KEY,
        version TEXT NOT NULL,
        template TEXT NOT NULL
      );
    )sql",
    // 4: the journal's search index: for each trigram (three characters, ASCII and other letters
    // in one case) the entries whose text holds it. External content: the text is the journal's,
    // not a copy; detail=none: no positions, a search checks its candidates' text. It holds every
    // entry up to journal_indexed's sequence and none after it: the journal's writer indexes the
    // next entries when it has nothing else to write (host/store/journal_archive.cc), so that the
    // entries already there are indexed after the program has started, not before. FTS5 gathers
    // up to `hashsize` bytes in memory before it writes them: 16 MiB holds a whole batch.
    R"sql(
      CREATE VIRTUAL TABLE journal_text USING fts5 (
        entry, content = 'journal', content_rowid = 'sequence',
        tokenize = 'trigram', detail = none, columnsize = 0
      );
      INSERT INTO journal_text (journal_text, rank) VALUES ('hashsize', 16777216);
      CREATE TABLE journal_indexed (
        through INTEGER NOT NULL
      );
      INSERT INTO journal_indexed (through) VALUES (0);
    )sql",
    // 5: what the host keeps for itself, neither the app's nor a server's (its bridge token): no
    // reinstall of the app forgets it.
    R"sql(
      CREATE TABLE host (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL
      );
    )sql",
};

std::string_view keeperName(Keeper keeper) {
  switch (keeper) {
    case Keeper::device:
      return "device";
    case Keeper::phone:
      return "phone";
    case Keeper::server:
      break;
  }
  return "server";
}

std::string errnoText() { return std::strerror(errno); }

// What quick_check says first (it lists every fault it finds, one per line).
std::string firstLine(const std::string& report) {
  std::string line = report.substr(0, report.find('\n'));
  if (line.starts_with("*** ")) {  // "*** in database main ***": the fault is on the next line
    const std::size_t next = report.find('\n');
    if (next != std::string::npos)
      line = report.substr(next + 1, report.find('\n', next + 1) - next - 1);
  }
  return line;
}

// Makes each missing folder of `folder`, readable by the owner alone.
Result<> makeFolders(const std::filesystem::path& folder) {
  std::filesystem::path made;
  for (const auto& part : folder) {
    made /= part;
    if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail("cannot make the folder " + made.string() + ": " + errnoText());
    }
  }
  return {};
}

// The file beside the state file in which the program that holds it says who it is.
std::string holderFile(const std::string& file) { return file + "-host"; }

// Who holds `file`, as its holder wrote it: "the host with process id P (port N)" or "(stdio)";
// nothing when that cannot be read.
std::optional<std::string> readHolder(const std::string& file) {
  const int fd = ::open(holderFile(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return std::nullopt;
  // "<pid> <where>\n", where is "port <N>" or "stdio", as announceHolder writes it.
  const std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t space = text.find(' ');
  if (space == 0 || space == std::string_view::npos || !text.ends_with('\n')) return std::nullopt;
  const std::string_view pid = text.substr(0, space);
  const std::string_view where = text.substr(space + 1, text.size() - space - 2);
  auto digits = [](std::string_view part) {
    return !part.empty() && part.size() <= 10 &&
           part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(pid)) return std::nullopt;
  if (where != "stdio" && !(where.starts_with("port ") && digits(where.substr(5)))) {
    return std::nullopt;
  }
  return "the host with process id " + std::string(pid) + " (" + std::string(where) + ")";
}

// Opens the file with care (host/store/state_file.h) and takes the advisory lock that keeps a
// second program off it. The descriptor stays open until the store's connections are closed:
// closing another descriptor of the file would let go of SQLite's own locks on it.
Result<OpenedStateFile> lockFile(const std::string& file) {
  Result<OpenedStateFile> opened = openStateFile(file);
  if (!opened) return opened.error();
  if (::flock(opened->fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(opened->fd);
    if (error == EWOULDBLOCK) {
      if (std::optional<std::string> holder = readHolder(file)) {
        return fail(file + " is in use by " + *holder);
      }
      return fail(file + " is in use by another running program: two cannot share a device");
    }
    return fail("cannot lock " + file + ": " + std::strerror(error));
  }
  return opened;
}

// What the file holds: a fresh database, one of this program (its schema version), or a refusal.
Result<int> recognise(sql::Connection& db, const std::string& file) {
  auto applicationId = db.queryInteger("PRAGMA application_id");
  if (!applicationId) {
    return fail(file + " is not a database of this program (" + applicationId.error().message +
                ")");
  }
  auto version = db.queryInteger("PRAGMA user_version");
  auto tables = db.queryInteger("SELECT count(*) FROM sqlite_schema");
  if (!version || !tables) {
    return fail(file + " cannot be read: " + (!version ? version : tables).error().message);
  }
  if (*applicationId == 0 && *tables == 0) return 0;  // fresh
  if (*applicationId == 0) {
    return fail(file + " is not a database of this program (it is a SQLite database without " +
                "this program's mark)");
  }
  if (*applicationId != Store::kApplicationId) {
    char id[16];
    std::snprintf(id, sizeof id, "%08x", static_cast<std::uint32_t>(*applicationId));
    return fail(file + " is not a database of this program (it is another program's SQLite " +
                "database, application id 0x" + id + ")");
  }
  if (*version > Store::kSchemaVersion) {
    return fail(file + " has schema version " + std::to_string(*version) +
                ", newer than this program's " + std::to_string(Store::kSchemaVersion) +
                ": a newer program wrote it");
  }
  // Every page is read once: a damaged file is refused now, before anything is written to it. The
  // check reads the file mapped into memory (up to SQLite's bound, 2 GiB here), a page costing no
  // copy, then lets the mapping go: the connection reads as before.
  if (auto mapped = db.execute("PRAGMA mmap_size = 2147418112"); !mapped)
    return fail(file + " cannot be read: " + mapped.error().message);
  auto check = db.prepare("PRAGMA quick_check");
  if (!check) return fail(file + " is damaged: " + check.error().message);
  auto row = check->step();
  if (!row) return fail(file + " is damaged: " + row.error().message);
  if (*row && check->text(0) != "ok")
    return fail(file + " is damaged: " + firstLine(check->text(0)));
  check->reset();
  if (auto unmapped = db.execute("PRAGMA mmap_size = 0"); !unmapped)
    return fail(file + " cannot be read: " + unmapped.error().message);
  return static_cast<int>(*version);
}

// Runs `work` in one transaction on `connection`: committed when it succeeds, rolled back when it
// fails. For the migration at open, before the writer owns the connection.
Result<> inTransaction(sql::Connection& connection,
                       const std::function<Result<>(sql::Connection&)>& work) {
  if (auto begun = connection.execute("BEGIN IMMEDIATE"); !begun) return begun;
  Result<> done = work(connection);
  if (done) done = connection.execute("COMMIT");
  if (!done) (void)connection.execute("ROLLBACK");
  return done;
}

}  // namespace

const int Store::kSchemaVersion = static_cast<int>(std::size(kMigrations));

Result<std::unique_ptr<Store>> Store::open(const StoreOptions& options) {
  return openAtVersion(options, kSchemaVersion);
}

Result<std::unique_ptr<Store>> Store::openAtVersion(const StoreOptions& options, int version) {
  const bool inMemory = options.file == kInMemory;
  if (options.file.empty()) return fail("the state file has no name");
  if (!inMemory && options.createFolders) {
    const std::filesystem::path folder = std::filesystem::path(options.file).parent_path();
    if (!folder.empty()) {
      if (auto made = makeFolders(folder); !made) return made.error();
    }
  }
  int lockFd = -1;
  // What SQLite opens: the file checked and locked, by a path it reaches without following links.
  std::string path(kInMemory);
  if (!inMemory) {
    auto locked = lockFile(options.file);
    if (!locked) return locked.error();
    lockFd = locked->fd;
    path = std::move(locked->path);
  }
  // From here the store owns the lock: its destructor lets go of it after the connections.
  std::unique_ptr<Store> store(new Store(options.file, lockFd));
  const std::string& file = options.file;

  auto writer = sql::Connection::open(path);
  if (!writer) return fail("cannot open " + file + ": " + writer.error().message);
  sql::Connection& db = **writer;
  auto found = recognise(db, file);
  if (!found) return found.error();

  // WAL: readers do not wait for the writer, and a commit is one append to the log.
  // synchronous=NORMAL: a commit survives a killed process; the log is synced at checkpoints.
  if (!inMemory) {
    auto mode = db.prepare("PRAGMA journal_mode = WAL");
    auto row = mode ? mode->step() : Result<bool>(mode.error());
    if (!row || !*row || mode->text(0) != "wal") {
      return fail("cannot keep " + file + " in WAL mode" +
                  (row ? std::string() : ": " + row.error().message));
    }
  }
  if (auto set = db.execute("PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000"); !set) {
    return fail("cannot open " + file + ": " + set.error().message);
  }

  int at = *found;
  if (at < version) {
    auto migrated = inTransaction(db, [&](sql::Connection& c) -> Result<> {
      for (int step = at; step < version; ++step) {
        if (auto ran = c.execute(kMigrations[step]); !ran) {
          return fail("migrating it to schema version " + std::to_string(step + 1) + ": " +
                      ran.error().message);
        }
      }
      // Constants of this program, not input: pragmas take no bound values.
      return c.execute("PRAGMA application_id = " + std::to_string(kApplicationId) +
                       "; PRAGMA user_version = " + std::to_string(version));
    });
    if (!migrated) return fail(file + ": " + migrated.error().message);
    at = version;
  }
  store->schemaVersion_ = at;

  if (!inMemory) {
    auto reader = sql::Connection::open(path);
    if (!reader) return fail("cannot open " + file + ": " + reader.error().message);
    if (auto set = (*reader)->execute("PRAGMA query_only = ON; PRAGMA busy_timeout = 5000"); !set) {
      return fail("cannot open " + file + ": " + set.error().message);
    }
    MutexLock lock(store->readMutex_);
    store->reader_ = std::move(*reader);
  }
  store->writer_ = std::make_unique<StoreWriter>(std::move(*writer));
  return store;
}

Result<> Store::announceHolder(std::string_view where) {
  if (inMemory()) return {};
  const std::string path = holderFile(file_);
  if (where.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      return fail("cannot remove " + path + ": " + errnoText());
    }
    announced_ = false;
    return {};
  }
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return fail("cannot write " + path + ": " + errnoText());
  const std::string text = std::to_string(::getpid()) + " " + std::string(where) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) return fail("cannot write " + path);
  announced_ = true;
  return {};
}

Store::~Store() {
  // Before the lock goes: a program that takes the file next must not find this one named.
  if (announced_) ::unlink(holderFile(file_).c_str());
  writer_.reset();  // writes what is queued
  {
    MutexLock lock(readMutex_);
    reader_.reset();
  }
  if (lockFd_ >= 0) ::close(lockFd_);
}

Result<> Store::transaction(StoreWriter::Work work) { return writer_->run(std::move(work)); }

Result<> Store::reading(const std::function<Result<>(sql::Connection&)>& work) {
  if (inMemory()) return writer_->run(work);
  MutexLock lock(readMutex_);
  if (auto begun = reader_->execute("BEGIN"); !begun) return begun;
  Result<> result = work(*reader_);
  // Nothing was written: the end of the read cannot lose anything.
  if (auto ended = reader_->execute("COMMIT"); !ended) {
    (void)reader_->execute("ROLLBACK");
    if (result) return ended;
  }
  return result;
}

Result<std::optional<std::string>> Store::readText(
    std::string_view query, std::initializer_list<std::string_view> parameters) {
  std::optional<std::string> value;
  auto done = reading([&](sql::Connection& db) -> Result<> {
    auto select = db.prepare(query);
    if (!select) return select.error();
    int index = 0;
    for (std::string_view parameter : parameters) select->bind(++index, parameter);
    auto row = select->step();
    if (!row) return row.error();
    if (*row) value = select->text(0);
    return {};
  });
  if (!done) return done.error();
  return value;
}

Result<std::optional<std::string>> Store::read(Keeper keeper, std::string_view scope,
                                               std::string_view key) {
  return readText("SELECT value FROM kept WHERE keeper = ?1 AND scope = ?2 AND key = ?3",
                  {keeperName(keeper), scope, key});
}

Result<std::vector<KeptItem>> Store::readAll(Keeper keeper, std::string_view scope) {
  std::vector<KeptItem> items;
  auto done = reading([&](sql::Connection& db) -> Result<> {
    auto select =
        db.prepare("SELECT key, value FROM kept WHERE keeper = ?1 AND scope = ?2 ORDER BY rowid");
    if (!select) return select.error();
    select->bind(1, keeperName(keeper)).bind(2, scope);
    for (;;) {
      auto row = select->step();
      if (!row) return row.error();
      if (!*row) return {};
      items.push_back({select->text(0), select->text(1)});
    }
  });
  if (!done) return done.error();
  return items;
}

Result<> Store::write(Keeper keeper, std::string_view scope, std::string_view key,
                      std::string_view value) {
  return change(keeper, scope, {{std::string(key), std::string(value)}});
}

Result<> Store::change(Keeper keeper, std::string_view scope,
                       const std::vector<KeptChange>& changes) {
  return transaction(changeWork(keeper, std::string(scope), changes));
}

StoreWriter::Work Store::changeWork(Keeper keeper, std::string scope,
                                    std::vector<KeptChange> changes) {
  return [keeper, scope = std::move(scope),
          changes = std::move(changes)](sql::Connection& db) -> Result<> {
    auto upsert = db.prepare(
        "INSERT INTO kept (keeper, scope, key, value) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (keeper, scope, key) DO UPDATE SET value = excluded.value");
    if (!upsert) return upsert.error();
    auto erase = db.prepare("DELETE FROM kept WHERE keeper = ?1 AND scope = ?2 AND key = ?3");
    if (!erase) return erase.error();
    for (const KeptChange& change : changes) {
      sql::Statement& statement = change.value ? *upsert : *erase;
      statement.bind(1, keeperName(keeper))
          .bind(2, std::string_view(scope))
          .bind(3, std::string_view(change.key));
      if (change.value) statement.bind(4, std::string_view(*change.value));
      if (auto ran = statement.run(); !ran) return ran;
    }
    return {};
  };
}

Result<std::optional<std::string>> Store::readHostValue(std::string_view key) {
  return readText("SELECT value FROM host WHERE key = ?1", {key});
}

Result<> Store::writeHostValue(std::string_view key, std::string_view value) {
  return transaction(
      [key = std::string(key), value = std::string(value)](sql::Connection& db) -> Result<> {
        auto upsert = db.prepare(
            "INSERT INTO host (key, value) VALUES (?1, ?2) "
            "ON CONFLICT (key) DO UPDATE SET value = excluded.value");
        if (!upsert) return upsert.error();
        return upsert->bind(1, std::string_view(key)).bind(2, std::string_view(value)).run();
      });
}

Result<> Store::eraseAll(Keeper keeper, std::string_view scope) {
  return transaction(eraseAllWork(keeper, std::string(scope)));
}

StoreWriter::Work Store::eraseAllWork(Keeper keeper, std::string scope) {
  return [keeper, scope = std::move(scope)](sql::Connection& db) -> Result<> {
    auto erase = db.prepare("DELETE FROM kept WHERE keeper = ?1 AND scope = ?2");
    if (!erase) return erase.error();
    return erase->bind(1, keeperName(keeper)).bind(2, std::string_view(scope)).run();
  };
}

Result<> Store::forget(Keeper keeper) {
  return transaction([keeper](sql::Connection& db) -> Result<> {
    auto erase = db.prepare("DELETE FROM kept WHERE keeper = ?1");
    if (!erase) return erase.error();
    return erase->bind(1, keeperName(keeper)).run();
  });
}

}  // namespace host
