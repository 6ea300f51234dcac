// The journal's live feed for the dev console. It stands between the bridge and the real
// transport, so that it knows which web layer and inspectors are connected, and pushes every
// journal entry to each of them that has asked for them with the device action
// "journal.subscribe":
//   {"type":"journal","entry":{"component","op","args","sequence","time"}}
// "journal.subscribe" {"limit"?} answers as "journal.read" without "since" does: the newest page
// of the journal, oldest first, with "more" and "dropped". Every entry newer than the answer's
// newest is pushed, so each entry reaches the subscriber once: in the answer, in a push, or in an
// older page it reads itself. Pushes may overtake the answer and each other; "sequence" gives the
// order. A new connection starts unsubscribed; a run of the action that names no connection (the
// program's own) stands for the web layer.
#pragma once

#include <memory>
#include <optional>

#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/transport/transport.h"

namespace host {

class JournalFeed final : public Transport {
 public:
  // Watches `journal` from now on; `journal` must outlive the feed's use.
  JournalFeed(Journal& journal, std::unique_ptr<Transport> inner);
  // The inner transport goes with the feed (or, while the journal's watcher sends to it, after).
  ~JournalFeed() override;

  // The page size of "journal.subscribe" without "limit".
  static constexpr std::size_t kDefaultPage = 200;

  // Registers "journal.subscribe" and "journal.unsubscribe" (for the connection that asks; one
  // that has gone: a failure).
  void registerActions(DeviceActions& actions);

  void start(Handlers handlers) override;
  void send(ConnectionId connection, std::string message) override;
  void sendAll(ConnectionId connection, std::vector<std::string> messages) override;
  void stop() override;

 private:
  struct State;

  Journal& journal_;
  // Shared with the journal's watcher, which sends to it outside any lock.
  std::shared_ptr<Transport> inner_;
  std::shared_ptr<State> state_;
};

}  // namespace host
