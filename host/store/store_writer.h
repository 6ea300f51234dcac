// The store's one ordered writer. Every write to the store (a service's kept change, a batch of the
// journal, the forgetting of an app) is queued here and written by one thread, in the order it was
// queued. What waits when the writer looks is written in one transaction (a group commit: the more
// writes come at once, the fewer commits per write), each piece in a savepoint of its own, so that
// a piece that fails takes none of the others with it.
//
// No one waits for the disk while holding a lock of their own: a service queues its change under
// its lock (the lock fixes the order of the changes), lets go, and waits for the commit before it
// answers. Answered means committed; the order of the changes is the order of the commits.
//
// The writer's thread is made here, as a WorkerThread that it posts its work to: the one place
// where a scheduler of the whole phone would take its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "host/base/worker_thread.h"
#include "host/store/sqlite.h"

namespace host {

// Thread-safe.
class StoreWriter {
 public:
  // A piece of writing: what it does on the writing connection, inside the writer's transaction
  // (it must not begin or end one). Its failure rolls back what it did alone.
  using Work = std::function<Result<>(sql::Connection&)>;
  // Told how its work ended, on the writer's thread, once it is committed (or failed). It must not
  // wait for the writer.
  using Done = std::function<void(const Result<>&)>;
  // Work queued so far, counted from 1: a work's ticket is its place in the order.
  using Ticket = std::uint64_t;

  // Writes through `connection`, which it owns from now on and uses on its thread alone.
  explicit StoreWriter(std::unique_ptr<sql::Connection> connection);
  // Writes what is queued, then stops.
  ~StoreWriter();
  StoreWriter(const StoreWriter&) = delete;
  StoreWriter& operator=(const StoreWriter&) = delete;

  // Queues `work` and returns at once: never waits for the disk. Any thread, the writer's too, and
  // under a caller's own lock (which is then declared ACQUIRED_BEFORE queueLock()).
  Ticket post(Work work, Done done = {}) EXCLUDES(mutex_);
  // Returns once the work of `ticket`, and so every work queued before it, is committed or failed
  // and its Done has run. Not on the writer's thread, and with no lock held that a Done takes.
  void waitFor(Ticket ticket) const EXCLUDES(mutex_);
  // Queues `work` and waits for it: its result. As waitFor().
  Result<> run(Work work) EXCLUDES(mutex_);

  // Debug builds: end the program when `where` runs on the writer's thread (it would wait for
  // itself).
  void checkOffWriter(std::string_view where) const { thread_.checkOff(where); }

  // The queue's lock, for lock-order annotations alone: taken before the thread's own, so that a
  // caller's lock taken before it comes before both.
  Mutex& queueLock() RETURN_CAPABILITY(mutex_) { return mutex_; }

 private:
  struct Queued {
    Work work;
    Done done;
  };

  // On the writer's thread: writes everything queued, in one transaction.
  void writeQueued() EXCLUDES(mutex_);
  // The results of `batch`'s works, in order, once their transaction has ended.
  std::vector<Result<>> commit(const std::vector<Queued>& batch);

  const std::unique_ptr<sql::Connection> connection_;  // the writer's thread alone
  // Taken before the thread's queue lock (the writing is posted under it, so that posting follows
  // the order of the queue); no work, no Done and no SQL runs while it is held.
  mutable Mutex mutex_ ACQUIRED_BEFORE(thread_.queueLock());
  mutable CondVar written_;  // for waitFor(): a batch was written
  std::vector<Queued> queue_ GUARDED_BY(mutex_);
  Ticket posted_ GUARDED_BY(mutex_) = 0;
  Ticket done_ GUARDED_BY(mutex_) = 0;  // every work up to it has ended
  WorkerThread thread_{"store"};        // last: writes what is queued before the rest goes
};

}  // namespace host
