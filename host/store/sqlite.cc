/*
 * Wraps SQLite's C API. Connection owns one database handle and runs plain SQL or prepares
 * Statements on it. Statement owns one prepared statement: it binds parameters, steps through rows
 * and reads columns. Errors come back as Result failures carrying SQLite's message. A Statement
 * keeps its connection's raw handle to read error text, so it must not outlive the Connection that
 * prepared it.
 */
#include "host/store/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace host::sql {

Result<std::unique_ptr<Connection>> Connection::open(const std::string& file) {
  sqlite3* db = nullptr;
  // No mutex of SQLite's own: each connection has one owner that guards it. No symbolic link is
  // followed, in the file's path or in its place.
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  const int status = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (status != SQLITE_OK) {
    // A failed open may still leave a handle, which holds the better message and must be closed.
    // Without one, the status code alone gives the text, and closing a null handle does nothing.
    std::string error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(status);
    sqlite3_close(db);
    return fail(std::move(error));
  }
  // This turns on extended result codes for this connection.
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() { sqlite3_close(db_); }

// SQLite leaves autocommit mode while a BEGIN is open, so 0 means a transaction is in progress.
bool Connection::inTransaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::string Connection::lastError() const { return sqlite3_errmsg(db_); }

Result<> Connection::execute(std::string_view sql) {
  const std::string text(sql);
  char* message = nullptr;
  // sqlite3_exec runs each statement in the text in turn and stops at the first that fails.
  if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The message is allocated by SQLite; it is copied, then freed.
    std::string error = message != nullptr ? message : lastError();
    sqlite3_free(message);
    return fail(std::move(error));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* statement = nullptr;
  // The length is passed, so sql need not be null-terminated. PERSISTENT tells SQLite the
  // statement will be kept and reused.
  if (sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &statement, nullptr) != SQLITE_OK) {
    return fail(lastError());
  }
  return Statement(db_, statement);
}

Result<std::int64_t> Connection::queryInteger(std::string_view sql) {
  auto statement = prepare(sql);
  if (!statement) return statement.error();
  auto row = statement->step();
  if (!row) return row.error();
  // A query that yields no row is an error, not zero.
  if (!*row) return fail("no row from: " + std::string(sql));
  // Only the first column of the first row is read; any later rows are never stepped.
  return statement->integer(0);
}

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held before is finalized first, so it is not leaked when the other's is taken.
    sqlite3_finalize(statement_);
    db_ = other.db_;
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(statement_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view need only live through this call.
  sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bindNull(int index) {
  sqlite3_bind_null(statement_, index);
  return *this;
}

Result<bool> Statement::step() {
  switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
      return true;
    case SQLITE_DONE:
      return false;
    default:
      // The statement's error, kept before reset() could replace it.
      std::string error = sqlite3_errmsg(db_);
      sqlite3_reset(statement_);
      return fail(std::move(error));
  }
}

Result<> Statement::run() {
  auto row = step();
  // Reset and cleared whether the step worked or failed, so the statement can be bound and run
  // again.
  reset();
  if (!row) return row.error();
  return {};
}

void Statement::reset() {
  sqlite3_reset(statement_);
  // reset alone keeps the bound values; clearing them makes any unbound parameter null on the next
  // run.
  sqlite3_clear_bindings(statement_);
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

std::string Statement::text(int column) const {
  // The text is fetched before its byte count, so the count is of the same UTF-8 form.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  return bytes != nullptr
             ? std::string(bytes,
                           static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
             : std::string();
}

bool Statement::isNull(int column) const {
  return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

}  // namespace host::sql
