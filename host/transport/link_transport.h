// The phone's end of its one transport, which outlives every run of the app. Each run's bridge
// (and, between runs, the phone's own bridge for a stopped app) starts and stops the link as if it
// were the transport: starting attaches its handlers, stopping detaches them. The real transport
// starts with the first attach and stops only with close(), so that the web layer's connection
// stays open across a relaunch.
//
// A connection already open when handlers attach is announced to them as a new web layer
// (onOpen), and so is each inspector already connected (onInspectorOpen). While no handlers are
// attached, what the transport reads waits (its reading waits with it), so that nothing read
// between two runs is lost.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/base/thread_annotations.h"
#include "host/base/thread_check.h"
#include "host/transport/transport.h"

namespace host {

class LinkTransport final : public Transport {
 public:
  explicit LinkTransport(std::unique_ptr<Transport> inner);
  // Closes the link.
  ~LinkTransport() override;

  // Attaches `handlers`; the first attach starts the real transport. Main thread.
  void start(Handlers handlers) override EXCLUDES(mutex_);
  // Detaches the handlers: returns once none of theirs runs. The real transport stays open.
  void stop() override EXCLUDES(mutex_);
  void send(ConnectionId connection, std::string message) override;
  void sendAll(ConnectionId connection, std::vector<std::string> messages) override;

  // Sends `message` to the open connection, if any. Any thread.
  void sendToCurrent(std::string message) EXCLUDES(mutex_);
  // Stops the real transport: what waits for handlers is dropped. Idempotent.
  void close() EXCLUDES(mutex_);

 private:
  // Runs `use` with the attached handlers, waiting while none are attached unless told not to;
  // false once closed, or when none are attached and it did not wait.
  template <typename Use>
  bool withHandlers(Use use, bool waitForThem = true) EXCLUDES(mutex_);

  const std::unique_ptr<Transport> inner_;
  // A leaf lock: handlers run outside it.
  Mutex mutex_;
  CondVar changed_;
  // Shared with the handler calls under way, so that a call does not copy them.
  std::shared_ptr<const Handlers> handlers_ GUARDED_BY(mutex_);
  int running_ GUARDED_BY(mutex_) = 0;  // handler calls under way
  bool started_ GUARDED_BY(mutex_) = false;
  bool closed_ GUARDED_BY(mutex_) = false;
  std::optional<ConnectionId> open_ GUARDED_BY(mutex_);
  std::set<ConnectionId> inspectors_ GUARDED_BY(mutex_);
  // The main thread: the first that attaches.
  ThreadCheck mainThread_{"the main thread", ThreadCheck::BindAtFirstCheck{}};
};

}  // namespace host
