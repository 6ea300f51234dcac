// A thin layer over SQLite's C interface: a connection and a prepared statement that own their
// handles, and report failures as host::Result with SQLite's own words. Every value reaches SQL
// through a bound parameter; SQL text is only ever a constant of this program.
//
// Neither class is safe to share between threads: their owner guards them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace host::sql {

class Statement;

class Connection {
 public:
  // Opens (creating when missing) the database `file`, or a private in-memory one for ":memory:".
  // A path with a symbolic link anywhere in it is refused.
  static Result<std::unique_ptr<Connection>> open(const std::string& file);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs constant SQL text, one or more statements, with no values and no rows wanted.
  Result<> execute(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // The one integer that a constant query (a pragma, a count) yields.
  Result<std::int64_t> queryInteger(std::string_view sql);

  // Whether a transaction is open: false once one ended, committed, rolled back, or undone by
  // SQLite itself after an error (a full disk, say).
  bool inTransaction() const;

  // How many rows the last INSERT, UPDATE or DELETE that ended changed.
  std::int64_t changes() const;

  // The database's last error, in SQLite's words.
  std::string lastError() const;
  sqlite3* handle() { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// A prepared statement. Parameters are numbered from 1; columns from 0.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bindNull(int index);

  // Runs the statement to its next row: true when there is one to read, false when done.
  Result<bool> step();
  // Runs a statement that yields no rows, then makes it ready to run again.
  Result<> run();
  // Makes it ready to run again with new values (the old ones are cleared).
  void reset();

  std::int64_t integer(int column) const;
  std::string text(int column) const;
  bool isNull(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}

  sqlite3* db_;
  sqlite3_stmt* statement_;
};

}  // namespace host::sql
