#include "host/transport/journal_feed.h"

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
  std::shared_ptr<Transport> inner GUARDED_BY(mutex);  // null once stopped
  std::optional<ConnectionId> connection GUARDED_BY(mutex);
  bool subscribed GUARDED_BY(mutex) = false;
  // Entries up to this one went out in the answer to "journal.subscribe", or are older than it.
  std::uint64_t answeredUpTo GUARDED_BY(mutex) = 0;
};

JournalFeed::JournalFeed(Journal& journal, std::unique_ptr<Transport> inner)
    : journal_(journal), inner_(std::move(inner)), state_(std::make_shared<State>(journal)) {
  state_->inner = inner_;
  journal_.watch(
      [weak = std::weak_ptr<State>(state_)](const JournalEntry& entry, const std::string& json) {
        const std::shared_ptr<State> state = weak.lock();
        if (!state) return;
        std::shared_ptr<Transport> inner;
        ConnectionId connection = 0;
        {
          MutexLock lock(state->mutex);
          if (!state->inner || !state->subscribed || entry.sequence <= state->answeredUpTo) return;
          inner = state->inner;
          connection = *state->connection;
        }
        // A connection that closed meanwhile drops the push.
        inner->send(connection, R"({"type":"journal","entry":)" + json + "}");
      });
}

JournalFeed::~JournalFeed() {
  // The inner transport holds the handlers, and they hold the state: let go of it here.
  MutexLock lock(state_->mutex);
  state_->inner = nullptr;
}

void JournalFeed::registerActions(DeviceActions& actions) {
  actions.add(
      {"journal.subscribe",
       Journaling::kQuiet,
       form::object({{"limit", form::integer(), form::kOptional}}),
       {{"limit", 20}},
       "Answers the newest page of the journal (limit default 200), then pushes each newer entry "
       "to this web layer."},
      [this](const platform::JsObject& args) -> DeviceResult {
        Result<JournalQuery> given = journalQuery(args);
        if (!given) return given.error();
        JournalQuery newest;
        newest.limit = given->limit.value_or(kDefaultPage);
        JournalPage page;
        {
          // The page is read under the feed's lock, so that the watcher pushes exactly the entries
          // appended after it.
          MutexLock lock(state_->mutex);
          if (!state_->connection) return fail("no web layer is connected");
          page = journal_.page(newest);
          state_->answeredUpTo = page.last;
          state_->subscribed = true;
        }
        return journalPageToJs(page);
      });
  actions.add({"journal.unsubscribe",
               Journaling::kQuiet,
               form::none(),
               {},
               "No more journal pushes to this web layer."},
              [this](const platform::JsObject&) -> DeviceResult {
                MutexLock lock(state_->mutex);
                state_->subscribed = false;
                return {};
              });
}

void JournalFeed::start(Handlers handlers) {
  Handlers wrapped = handlers;
  wrapped.onOpen = [state = state_, onOpen = std::move(handlers.onOpen)](ConnectionId id) {
    {
      MutexLock lock(state->mutex);
      state->connection = id;
      state->subscribed = false;
    }
    if (onOpen) onOpen(id);
  };
  wrapped.onClose = [state = state_, onClose = std::move(handlers.onClose)](ConnectionId id) {
    {
      MutexLock lock(state->mutex);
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

void JournalFeed::sendAll(ConnectionId connection, std::vector<std::string> messages) {
  inner_->sendAll(connection, std::move(messages));
}

void JournalFeed::stop() {
  inner_->stop();
  MutexLock lock(state_->mutex);
  state_->inner = nullptr;
}

}  // namespace host
