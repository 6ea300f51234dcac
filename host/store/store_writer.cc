#include "host/store/store_writer.h"

#include <exception>
#include <utility>

namespace host {

namespace {

// A work's result; what it throws is its failure, so that the transaction around it still ends.
Result<> runWork(const StoreWriter::Work& work, sql::Connection& db) {
  try {
    return work ? work(db) : Result<>();
  } catch (const std::exception& e) {
    return fail(std::string("the write failed: ") + e.what());
  } catch (...) {
    return fail("the write failed");
  }
}

}  // namespace

StoreWriter::StoreWriter(std::unique_ptr<sql::Connection> connection)
    : connection_(std::move(connection)) {}

StoreWriter::~StoreWriter() = default;  // thread_ goes first: it runs what is posted to it

StoreWriter::Ticket StoreWriter::post(Work work, Done done) {
  MutexLock lock(mutex_);
  // A queue that holds work has its writing posted already, and not yet begun: that writing takes
  // this work too.
  if (queue_.empty()) thread_.post([this] { writeQueued(); });
  queue_.push_back({std::move(work), std::move(done)});
  return ++posted_;
}

void StoreWriter::waitFor(Ticket ticket) const {
  checkOffWriter("StoreWriter::waitFor");
  MutexLock lock(mutex_);
  while (done_ < ticket) written_.wait(lock);
}

Result<> StoreWriter::run(Work work) {
  checkOffWriter("StoreWriter::run");
  Result<> result;
  // `result` is written on the writer's thread before done_ passes the ticket, under mutex_.
  waitFor(post(std::move(work), [&result](const Result<>& ended) { result = ended; }));
  return result;
}

void StoreWriter::writeQueued() {
  std::vector<Queued> batch;
  Ticket last = 0;
  {
    MutexLock lock(mutex_);
    batch.swap(queue_);
    last = posted_;  // the ticket of the newest work taken
  }
  if (batch.empty()) return;
  const std::vector<Result<>> results = commit(batch);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (batch[i].done) runReportingFailure("store", [&] { batch[i].done(results[i]); });
  }
  batch.clear();  // what the works hold goes before their waiters go on
  {
    MutexLock lock(mutex_);
    done_ = last;
  }
  written_.notifyAll();
}

std::vector<Result<>> StoreWriter::commit(const std::vector<Queued>& batch) {
  thread_.checkOn("StoreWriter::commit");
  sql::Connection& db = *connection_;
  std::vector<Result<>> results;
  results.reserve(batch.size());
  // A work alone needs no savepoint: its failure rolls back the transaction, which holds it alone.
  // (A savepoint costs a copy of each page it changes, which a large batch of the journal feels.)
  const bool savepoints = batch.size() > 1;
  // The works of the open transaction start here: a transaction that SQLite undoes takes them.
  std::size_t first = 0;
  // IMMEDIATE: the write lock is taken at the start, so that the transaction cannot fail halfway
  // on a reader that wants to become a writer.
  Result<> open = db.execute("BEGIN IMMEDIATE");
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!open) {
      results.push_back(open);
      continue;
    }
    Result<> done = savepoints ? db.execute("SAVEPOINT work") : Result<>();
    if (done) done = runWork(batch[i].work, db);
    if (done && savepoints) done = db.execute("RELEASE work");
    if (!done && db.inTransaction()) {
      if (!savepoints || !db.execute("ROLLBACK TO work; RELEASE work"))
        (void)db.execute("ROLLBACK");
    }
    results.push_back(done);
    if (!db.inTransaction()) {
      // The transaction ended with this work: the works before it in it are undone too.
      for (std::size_t j = first; j < i; ++j) {
        if (results[j]) results[j] = done;
      }
      first = i + 1;
      if (first < batch.size()) open = db.execute("BEGIN IMMEDIATE");
    }
  }
  if (!db.inTransaction()) return results;
  if (Result<> committed = db.execute("COMMIT"); !committed) {
    if (db.inTransaction()) (void)db.execute("ROLLBACK");
    for (std::size_t i = first; i < results.size(); ++i) {
      if (results[i]) results[i] = committed;
    }
  }
  return results;
}

}  // namespace host
