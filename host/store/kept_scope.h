// One service's part of the store: its kept values under one scope, as JSON text. Without a store
// (a test's service, say) it keeps nothing and reads nothing.
//
// A change is queued for the store's one ordered writer and returns at once, with the write to
// wait for: a service queues it under its own lock (which fixes the order of the changes), lets
// go, and waits before it answers, so that answered means committed and no lock is held while the
// disk is written.
//
//   KeptWrite kept;
//   {
//     MutexLock lock(mutex_);  // declared ACQUIRED_BEFORE(kept_.writerLock())
//     value_ = value;
//     kept = kept_.write("value", value);
//   }
//   kept.wait();
//
// A read or write that fails (a full disk, say) is written to standard error as one line that
// names the scope, the key and the file; the service goes on with what it holds in memory, so
// that a call still gets its answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/thread_annotations.h"
#include "host/store/store.h"
#include "platform/js_value.h"

namespace host {

// A change on its way to the disk.
class KeptWrite {
 public:
  KeptWrite() = default;  // nothing to wait for

  // Returns once the change is committed, or its failure reported. The writer keeps the order in
  // which changes were queued, so waiting for the newest change waits for every one before it.
  // With no lock held that the writer's reports take; not on the store's writer thread.
  void wait() const;

 private:
  friend class KeptScope;
  KeptWrite(StoreWriter* writer, StoreWriter::Ticket ticket) : writer_(writer), ticket_(ticket) {}

  StoreWriter* writer_ = nullptr;
  StoreWriter::Ticket ticket_ = 0;
};

class KeptScope {
 public:
  // `store` may be null; it outlives the scope.
  KeptScope(Store* store, Keeper keeper, std::string scope)
      : store_(store), keeper_(keeper), scope_(std::move(scope)) {}

  bool keeps() const { return store_ != nullptr; }

  // The value kept under `key`; nothing when none is, or when its text is not JSON. Not on the
  // store's writer thread.
  std::optional<platform::JsValue> read(std::string_view key) const;
  // Every key and value of the scope, in the order the keys were first written.
  std::vector<std::pair<std::string, platform::JsValue>> readAll() const;

  // Each queues its change for the store's writer: any thread, under the caller's lock.
  [[nodiscard]] KeptWrite write(std::string_view key, const platform::JsValue& value) const;
  [[nodiscard]] KeptWrite erase(std::string_view key) const;
  // Writes (a value) and forgets (none) several keys at once: all of them are kept, or none.
  [[nodiscard]] KeptWrite change(
      const std::vector<std::pair<std::string, std::optional<platform::JsValue>>>& changes) const;
  [[nodiscard]] KeptWrite eraseAll() const;

  // The writer's queue lock, for lock-order annotations alone (never called): a service that
  // queues changes under its lock declares it ACQUIRED_BEFORE(kept_.writerLock()).
  Mutex& writerLock() const RETURN_CAPABILITY(store_->writer().queueLock());

 private:
  KeptWrite queue(StoreWriter::Work work, std::string key, std::string_view what) const;
  void report(std::string_view what, std::string_view key, const Error& error) const;

  Store* store_;
  Keeper keeper_;
  std::string scope_;
};

}  // namespace host
