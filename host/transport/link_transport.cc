/*
 * LinkTransport lets handlers be attached and detached again and again while the inner transport
 * keeps running. start() replays the recorded open connection and inspectors to the new handlers,
 * then publishes them under mutex_, and starts the inner transport only on the first attach. Each
 * inner callback records connection state, then dispatches through withHandlers, which waits for
 * handlers and counts calls under way. stop() clears the handlers and waits for those calls to
 * finish; close() sets closed_, wakes waiters and stops the inner transport if it was started.
 */
#include "host/transport/link_transport.h"

#include <utility>

namespace host {

LinkTransport::LinkTransport(std::unique_ptr<Transport> inner) : inner_(std::move(inner)) {}

LinkTransport::~LinkTransport() { close(); }

template <typename Use>
bool LinkTransport::withHandlers(Use use, bool waitForThem) {
  std::shared_ptr<const Handlers> handlers;
  {
    MutexLock lock(mutex_);
    while (waitForThem && !closed_ && !handlers_) changed_.wait(lock);
    if (closed_ || !handlers_) return false;
    // The local shared_ptr keeps these handlers alive even if start() replaces or stop() resets
    // handlers_ during the call.
    handlers = handlers_;
    ++running_;
  }
  use(*handlers);
  bool last = false;
  {
    MutexLock lock(mutex_);
    // Only the call that brings running_ to zero notifies, which is what stop() waits for.
    last = --running_ == 0;
  }
  if (last) changed_.notifyAll();
  return true;
}

void LinkTransport::start(Handlers handlers) {
  mainThread_.check("LinkTransport::start");
  std::optional<ConnectionId> open;
  std::set<ConnectionId> inspectors;
  {
    MutexLock lock(mutex_);
    if (closed_) return;
    open = open_;
    inspectors = inspectors_;
  }
  // Before the handlers are attached: the transport's threads wait until the new web layer is
  // known, so that none of its messages comes first. A connection that changes meanwhile is
  // announced after.
  if (open && handlers.onOpen) handlers.onOpen(*open);
  if (handlers.onInspectorOpen) {
    for (ConnectionId inspector : inspectors) handlers.onInspectorOpen(inspector);
  }
  bool first = false;
  {
    MutexLock lock(mutex_);
    // Publishing only after the replay means threads waiting in withHandlers deliver nothing
    // before it.
    handlers_ = std::make_shared<const Handlers>(std::move(handlers));
    first = !started_;
    started_ = true;
  }
  changed_.notifyAll();
  // Later attaches only swap the handlers; the inner transport is already running.
  if (!first) return;
  // The real transport's threads call in here for as long as the link lives.
  inner_->start({
      [this](ConnectionId connection) {
        {
          MutexLock lock(mutex_);
          // Recorded before dispatch, so a later start() replays it even when no handlers are
          // attached now.
          open_ = connection;
        }
        withHandlers([connection](const Handlers& h) {
          if (h.onOpen) h.onOpen(connection);
        });
      },
      [this](ConnectionId connection, std::string message) {
        // If withHandlers returns false, the message is never moved and is dropped.
        withHandlers([connection, &message](const Handlers& h) {
          if (h.onMessage) h.onMessage(connection, std::move(message));
        });
      },
      [this](ConnectionId connection) {
        {
          MutexLock lock(mutex_);
          // Cleared only when the closing connection is the recorded one, so a newer open is kept.
          if (open_ == connection) open_.reset();
        }
        withHandlers([connection](const Handlers& h) {
          if (h.onClose) h.onClose(connection);
        });
      },
      [this] {
        withHandlers([](const Handlers& h) {
          if (h.onEnd) h.onEnd();
        });
      },
      [this](ConnectionId connection) {
        {
          MutexLock lock(mutex_);
          inspectors_.insert(connection);
        }
        withHandlers([connection](const Handlers& h) {
          if (h.onInspectorOpen) h.onInspectorOpen(connection);
        });
      },
      [this](ConnectionId connection) {
        {
          MutexLock lock(mutex_);
          inspectors_.erase(connection);
        }
        withHandlers([connection](const Handlers& h) {
          if (h.onInspectorClose) h.onInspectorClose(connection);
        });
      },
      // A batch's ends reach the handlers attached at the time, if any: they only group messages.
      [this] {
        withHandlers(
            [](const Handlers& h) {
              if (h.onBatchBegin) h.onBatchBegin();
            },
            false);
      },
      [this] {
        withHandlers(
            [](const Handlers& h) {
              if (h.onBatchEnd) h.onBatchEnd();
            },
            false);
      },
  });
}

void LinkTransport::stop() {
  MutexLock lock(mutex_);
  // New calls now wait in withHandlers; the loop waits only for the calls already under way.
  handlers_.reset();
  while (running_ > 0) changed_.wait(lock);
}

void LinkTransport::send(ConnectionId connection, std::string message) {
  inner_->send(connection, std::move(message));
}

void LinkTransport::sendAll(ConnectionId connection, std::vector<std::string> messages) {
  inner_->sendAll(connection, std::move(messages));
}

void LinkTransport::sendToCurrent(std::string message) {
  std::optional<ConnectionId> open;
  {
    MutexLock lock(mutex_);
    open = open_;
  }
  // If no connection is open, the message is dropped.
  if (open) inner_->send(*open, std::move(message));
}

void LinkTransport::close() {
  bool started = false;
  {
    MutexLock lock(mutex_);
    if (closed_) return;
    closed_ = true;
    started = started_;
  }
  changed_.notifyAll();
  // If the link was never started, the inner transport is left alone.
  if (started) inner_->stop();
}

}  // namespace host
