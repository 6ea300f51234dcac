#include "host/transport/journal_feed.h"

#include <map>
#include <set>
#include <vector>

#include "host/base/thread_annotations.h"
#include "host/device/action_form.h"
#include "host/device/journal_actions.h"

namespace host {

// Shared with the journal's watcher, which stays registered for the journal's lifetime.
struct JournalFeed::State {
  explicit State(Journal& journal) : journal(journal) {}
  Journal& journal;
  // Taken before the journal's own (journal.subscribe reads a page under it), never after it;
  // nothing is sent while it is held.
  Mutex mutex ACQUIRED_BEFORE(journal.entriesLock());
  std::shared_ptr<Transport> inner GUARDED_BY(mutex);        // null once stopped
  std::optional<ConnectionId> connection GUARDED_BY(mutex);  // the web layer
  std::set<ConnectionId> inspectors GUARDED_BY(mutex);
  // The subscribed connections, each with the newest entry that went out in its answer to
  // "journal.subscribe": entries up to it are not pushed to it.
  std::map<ConnectionId, std::uint64_t> answeredUpTo GUARDED_BY(mutex);

  // The connection a run for `caller` serves; none when it has gone.
  std::optional<ConnectionId> target(DeviceCaller caller) REQUIRES(mutex) {
    if (caller == kNoCaller || caller == connection) return connection;
    if (inspectors.contains(caller)) return caller;
    return std::nullopt;
  }
};

JournalFeed::JournalFeed(Journal& journal, std::unique_ptr<Transport> inner)
    : journal_(journal), inner_(std::move(inner)), state_(std::make_shared<State>(journal)) {
  state_->inner = inner_;
  journal_.watch(
      [weak = std::weak_ptr<State>(state_)](const JournalEntry& entry, const std::string& json) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        std::shared_ptr<Transport> inner;
        std::vector<ConnectionId> to;
        {
          MutexLock lock(state->mutex);
          if (!state->inner) return;
          for (const auto& [connection, upTo] : state->answeredUpTo) {
            if (entry.sequence > upTo) to.push_back(connection);
          }
          if (to.empty()) return;
          inner = state->inner;
        }
        // A connection that closed meanwhile drops the push.
        const std::string push = R"({"type":"journal","entry":)" + json + "}";
        for (ConnectionId connection : to) inner->send(connection, push);
      });
}

JournalFeed::~JournalFeed() {
  // The inner transport holds the handlers, and they hold the state: let go of it here.
  MutexLock lock(state_->mutex);
  state_->inner = nullptr;
}

void JournalFeed::registerActions(DeviceActions& actions) {
  actions.addForCaller(
      {"journal.subscribe",
       Journaling::kQuiet,
       form::object({{"limit", form::integer(), form::kOptional}}),
       {{"limit", 20}},
       "Answers the newest page of the journal (limit default 200), then pushes each newer entry "
       "to the connection that asked."},
      [this](DeviceCaller caller, const platform::JsObject& args) -> DeviceResult {
        Result<JournalQuery> given = journalQuery(args);
        if (!given) return given.error();
        JournalQuery newest;
        newest.limit = given->limit.value_or(kDefaultPage);
        JournalPage page;
        {
          // The page is read under the feed's lock, so that the watcher pushes exactly the entries
          // appended after it.
          MutexLock lock(state_->mutex);
          const std::optional<ConnectionId> target = state_->target(caller);
          if (!target) return fail("no web layer is connected");
          page = journal_.page(newest);
          state_->answeredUpTo[*target] = page.last;
        }
        return journalPageToJs(page);
      });
  actions.addForCaller({"journal.unsubscribe",
                        Journaling::kQuiet,
                        form::none(),
                        {},
                        "No more journal pushes to the connection that asked."},
                       [this](DeviceCaller caller, const platform::JsObject&) -> DeviceResult {
                         MutexLock lock(state_->mutex);
                         if (const std::optional<ConnectionId> target = state_->target(caller)) {
                           state_->answeredUpTo.erase(*target);
                         }
                         return {};
                       });
}

void JournalFeed::start(Handlers handlers) {
  Handlers wrapped = handlers;
  wrapped.onOpen = [state = state_, onOpen = std::move(handlers.onOpen)](ConnectionId id) {
    {
      MutexLock lock(state->mutex);
      if (state->connection) state->answeredUpTo.erase(*state->connection);
      state->connection = id;
    }
    if (onOpen) onOpen(id);
  };
  wrapped.onClose = [state = state_, onClose = std::move(handlers.onClose)](ConnectionId id) {
    {
      MutexLock lock(state->mutex);
      if (state->connection == id) {
        state->connection.reset();
        state->answeredUpTo.erase(id);
      }
    }
    if (onClose) onClose(id);
  };
  wrapped.onInspectorOpen = [state = state_,
                             onOpen = std::move(handlers.onInspectorOpen)](ConnectionId id) {
    {
      MutexLock lock(state->mutex);
      state->inspectors.insert(id);
    }
    if (onOpen) onOpen(id);
  };
  wrapped.onInspectorClose = [state = state_,
                              onClose = std::move(handlers.onInspectorClose)](ConnectionId id) {
    {
      MutexLock lock(state->mutex);
      state->inspectors.erase(id);
      state->answeredUpTo.erase(id);
    }
    if (onClose) onClose(id);
  };
  inner_->start(std::move(wrapped));
}

void JournalFeed::send(ConnectionId connection, std::string message) {
  inner_->send(connection, std::move(message));
}

void JournalFeed::sendAll(ConnectionId connection, std::vector<std::string> messages) {
  inner_->sendAll(connection, std::move(messages));
}

void JournalFeed::stop() {
  inner_->stop();
  MutexLock lock(state_->mutex);
  state_->inner = nullptr;
}

}  // namespace host
