/*
 * Keeps the template server's versions in the store's template_versions table and holds their
 * records in memory, oldest first. The constructor reads every row in number order and passes over
 * any whose record cannot be read. add() and prune() change memory at once and queue the matching
 * SQL on the store's writer; a failed write is only reported to stderr, and waitKept() waits for
 * the last change queued. A template's text is read from the file only by document(). The static
 * check() judges a whole file, reading templates through SQLite's JSON functions.
 */
#include "host/services/remote_config/kept_template_history.h"

#include <cstdio>
#include <utility>

#include "host/wire/wire.h"

namespace host::services::remote_config {

namespace {

// The version record kept as `text` for the version `number`; an error saying what is wrong.
Result<Version> readKeptVersion(std::int64_t number, const std::string& text) {
  auto json = wire::decode(text, wire::ownTextLimits());
  // The messages are bare phrases; callers prefix "the kept template version N ".
  if (!json) return fail("has a record that is not JSON (" + json.error().message + ")");
  RestResult<Version> version = readVersion(*json);
  if (!version) {
    return fail("has a record that is not a version (" + version.error().message + ")");
  }
  // A row numbered 1 whose record says versionNumber "9" yields "has the record of version 9".
  if (version->number != number) {
    return fail("has the record of version " + std::to_string(version->number));
  }
  return *version;
}

// A read or write of the versions failed (a full disk, say): the server goes on with what it holds.
void report(const Store& store, std::string_view what, const Error& error) {
  std::fprintf(stderr, "app: could not %.*s the template versions in %s: %s\n",
               static_cast<int>(what.size()), what.data(), store.file().c_str(),
               error.message.c_str());
}

}  // namespace

KeptTemplateHistory::KeptTemplateHistory(Store& store) : store_(store) {
  auto read = store_.reading([this](sql::Connection& db) -> Result<> {
    auto select = db.prepare("SELECT number, version FROM template_versions ORDER BY number");
    if (!select) return select.error();
    for (;;) {
      auto row = select->step();
      if (!row) return row.error();
      if (!*row) return {};
      // Rows arrive in ascending number, so versions_ stays oldest first; a row whose record is
      // unreadable is skipped, not reported.
      if (Result<Version> version = readKeptVersion(select->integer(0), select->text(1))) {
        versions_.push_back(std::move(*version));
      }
    }
  });
  // A failed read leaves the versions read so far, and the server goes on with those.
  if (!read) report(store_, "read", read.error());
}

void KeptTemplateHistory::queue(StoreWriter::Work work, std::string_view what) {
  // The report may run after the history is gone; the store outlives both.
  queued_ = store_.writer().post(std::move(work), [store = &store_, what](const Result<>& written) {
    if (!written) report(*store, what, written.error());
  });
}

void KeptTemplateHistory::waitKept() { store_.writer().waitFor(queued_); }

void KeptTemplateHistory::add(const Version& version, std::string document) {
  // Memory changes before the row is written. INSERT OR REPLACE overwrites any row already holding
  // this number, and the lambda owns copies of the number, record and text.
  versions_.push_back(version);
  queue(
      [number = version.number, record = wire::encode(versionToJs(version)),
       document = std::move(document)](sql::Connection& db) -> Result<> {
        auto insert = db.prepare(
            "INSERT OR REPLACE INTO template_versions (number, version, template) "
            "VALUES (?1, ?2, ?3)");
        if (!insert) return insert.error();
        return insert->bind(1, number)
            .bind(2, std::string_view(record))
            .bind(3, std::string_view(document))
            .run();
      },
      "keep");
}

void KeptTemplateHistory::prune(std::size_t keep, Instant oldest) {
  // A version without an update time never counts as older than `oldest`; the result is how many
  // versions leave from the front.
  const std::size_t forgotten = versionsToForget(versions_.size(), keep, [&](std::size_t i) {
    return versions_[i].updateTime && *versions_[i].updateTime < oldest;
  });
  if (forgotten == 0) return;
  // versions_ is ordered by number, so deleting every row below the oldest survivor's number
  // removes exactly the forgotten rows from the file.
  const std::int64_t firstKept = versions_[forgotten].number;
  versions_.erase(versions_.begin(), versions_.begin() + static_cast<std::ptrdiff_t>(forgotten));
  queue(
      [firstKept](sql::Connection& db) -> Result<> {
        auto erase = db.prepare("DELETE FROM template_versions WHERE number < ?1");
        if (!erase) return erase.error();
        return erase->bind(1, firstKept).run();
      },
      "forget");
}

std::vector<Version> KeptTemplateHistory::versions() const {
  // Returned newest first, the reverse of versions_.
  return {versions_.rbegin(), versions_.rend()};
}

// Gives none both when no row has this number and when the read fails; the failure is reported.
std::optional<std::string> KeptTemplateHistory::document(std::int64_t number) const {
  std::optional<std::string> text;
  auto read = store_.reading([&](sql::Connection& db) -> Result<> {
    auto select = db.prepare("SELECT template FROM template_versions WHERE number = ?1");
    if (!select) return select.error();
    select->bind(1, number);
    auto row = select->step();
    if (!row) return row.error();
    if (*row) text = select->text(0);
    return {};
  });
  if (!read) report(store_, "read", read.error());
  return text;
}

Result<> KeptTemplateHistory::check(Store& store) {
  std::optional<std::string> fault;
  auto read = store.reading([&](sql::Connection& db) -> Result<> {
    // The templates are checked by SQLite's own JSON reader: a file may hold 300 of up to a few
    // MiB each, which the program reads only when one is asked for.
    auto select = db.prepare(
        "SELECT number, version, json_valid(template) AND json_type(template) = 'object' "
        "FROM template_versions ORDER BY number");
    if (!select) return select.error();
    for (;;) {
      auto row = select->step();
      if (!row) return row.error();
      if (!*row) return {};
      const std::int64_t number = select->integer(0);
      const std::string name = "the kept template version " + std::to_string(number) + " ";
      // The first bad row ends the scan: returning an empty result from the lambda ends the read
      // as a success, and the fault is named after it.
      if (Result<Version> version = readKeptVersion(number, select->text(1)); !version) {
        fault = name + version.error().message;
        return {};
      }
      if (select->integer(2) == 0) {
        fault = name + "has a template that is not a JSON object";
        return {};
      }
    }
  });
  // A failure of SQLite itself is "cannot read", while a bad row makes the file "damaged".
  if (!read) return fail("cannot read " + store.file() + ": " + read.error().message);
  if (fault) return fail(store.file() + " is damaged: " + *fault);
  return {};
}

}  // namespace host::services::remote_config
