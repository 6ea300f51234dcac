/*
 * Wraps a transport so that journal entries are pushed to the single connected web layer once it
 * subscribes. The journal's watcher, the subscribe actions and the wrapped open and close handlers
 * all share State under its mutex. The watcher holds State weakly, so once the feed and its State
 * are gone, a later append does nothing.
 */
#include "host/journal_feed.h"

#include "host/wire.h"

namespace host {
namespace {

platform::JsObject entryToJs(const JournalEntry& entry) {
  platform::JsObject object = entry.toJs();
  object.set("sequence", static_cast<double>(entry.sequence));
  return object;
}

}  // namespace

// Shared with the journal's watcher, which stays registered for the journal's lifetime.
struct JournalFeed::State {
  std::mutex mutex;
  Transport* inner = nullptr;  // null once stopped
  std::optional<ConnectionId> connection;
  bool subscribed = false;
  // Entries up to this one went out in the answer to "journal.subscribe".
  std::uint64_t answeredUpTo = 0;
};

JournalFeed::JournalFeed(Journal& journal, std::unique_ptr<Transport> inner)
    : journal_(journal), inner_(std::move(inner)), state_(std::make_shared<State>()) {
  state_->inner = inner_.get();
  journal_.watch([weak = std::weak_ptr<State>(state_)](const JournalEntry& entry) {
    const std::shared_ptr<State> state = weak.lock();
    if (!state) return;
    std::lock_guard lock(state->mutex);
    // Entries up to answeredUpTo were already in the subscribe answer, so they are not pushed
    // again. For example, if the answer held 1 to 5, entry 6 is pushed and 5 is not.
    if (!state->inner || !state->subscribed || entry.sequence <= state->answeredUpTo) return;
    state->inner->send(*state->connection, wire::encode(platform::JsObject{
                                               {"type", "journal"}, {"entry", entryToJs(entry)}}));
  });
}

void JournalFeed::registerActions(DeviceActions& actions) {
  actions.add("journal.subscribe", [this](const platform::JsObject&) {
    std::lock_guard lock(state_->mutex);
    if (!state_->connection) return DeviceResult::failure("no web layer is connected");
    platform::JsArray entries;
    for (const JournalEntry& entry : journal_.read()) {
      // answeredUpTo only grows, so a second subscribe never re-allows a push of an entry it
      // already answered.
      state_->answeredUpTo = std::max(state_->answeredUpTo, entry.sequence);
      entries.push_back(entryToJs(entry));
    }
    state_->subscribed = true;
    return DeviceResult::success(platform::JsObject{{"entries", std::move(entries)}});
  });
  actions.add("journal.unsubscribe", [this](const platform::JsObject&) {
    std::lock_guard lock(state_->mutex);
    state_->subscribed = false;
    return DeviceResult::success();
  });
}

void JournalFeed::start(Handlers handlers) {
  Handlers wrapped = handlers;
  wrapped.onOpen = [state = state_, onOpen = std::move(handlers.onOpen)](ConnectionId id) {
    {
      std::lock_guard lock(state->mutex);
      state->connection = id;
      state->subscribed = false;
    }
    if (onOpen) onOpen(id);
  };
  wrapped.onClose = [state = state_, onClose = std::move(handlers.onClose)](ConnectionId id) {
    {
      std::lock_guard lock(state->mutex);
      // Only the tracked connection's close resets the feed; closing some other connection leaves
      // the subscriber in place.
      if (state->connection == id) {
        state->connection.reset();
        state->subscribed = false;
      }
    }
    if (onClose) onClose(id);
  };
  inner_->start(std::move(wrapped));
}

void JournalFeed::send(ConnectionId connection, std::string message) {
  inner_->send(connection, std::move(message));
}

void JournalFeed::stop() {
  inner_->stop();
  std::lock_guard lock(state_->mutex);
  // Clearing `inner` under the mutex makes any later watcher call return before it can send on the
  // stopped transport.
  state_->inner = nullptr;
}

}  // namespace host
