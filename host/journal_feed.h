// The journal's live feed for the dev console. It stands between the bridge and the real
// transport, so that it knows which web layer is connected, and pushes every journal entry to that
// web layer once it has asked for them with the device action "journal.subscribe":
//   {"type":"journal","entry":{"component","op","args","sequence"}}
// "journal.subscribe" answers {"entries":[...]} (every entry so far, the same shape); each entry
// reaches the subscriber exactly once, by the answer or by a push. Pushes may overtake the answer
// and each other; "sequence" gives the order. A new connection starts unsubscribed.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "host/device_actions.h"
#include "host/journal.h"
#include "host/transport.h"

namespace host {

class JournalFeed final : public Transport {
 public:
  // Watches `journal` from now on; `journal` must outlive the feed's use.
  JournalFeed(Journal& journal, std::unique_ptr<Transport> inner);

  // Registers "journal.subscribe" and "journal.unsubscribe" (the connected web layer; none:
  // a failure).
  void registerActions(DeviceActions& actions);

  void start(Handlers handlers) override;
  void send(ConnectionId connection, std::string message) override;
  void stop() override;

 private:
  struct State;

  Journal& journal_;
  std::unique_ptr<Transport> inner_;
  std::shared_ptr<State> state_;
};

}  // namespace host
