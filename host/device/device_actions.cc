/*
 * Implements the device action registry. Every registration wraps its handler into one AnyHandler
 * shape (caller, args, answer callback), stored by name in a map under mutex_. run() queues a call
 * while holding, or while held calls remain; otherwise it hands the call to runNow(). runNow()
 * looks up the handler under the lock, calls it after letting go, and wraps the answer to journal
 * successful journaled runs. release() drains the queue on the main thread, and the blocking run()
 * waits on a condition variable for the answer.
 */
#include "host/device/device_actions.h"

#include <exception>
#include <memory>

#include "host/device/action_form.h"
#include "host/device/journal.h"

namespace host {

using platform::JsObject;

// The registry lists itself. Its handler calls list(), which takes mutex_ itself; that works only
// because runNow calls handlers after releasing the lock.
DeviceActions::DeviceActions() {
  add({"device.actions",
       Journaling::kQuiet,
       form::none(),
       {},
       "Lists every device action of this host with its argument form, an example and what it "
       "does."},
      [this](const JsObject&) -> DeviceResult {
        return JsObject{{"actions", list()}};
      });
}

DeviceActions::AnyHandler DeviceActions::answeringAtOnce(Handler handler) {
  // The caller is dropped, and the answer is given before the wrapper returns unless the handler
  // throws.
  return [handler = std::move(handler)](DeviceCaller, const JsObject& args, Answer answer) {
    answer(handler(args));
  };
}

void DeviceActions::add(DeviceActionInfo info, Handler handler) {
  addAny(std::move(info), answeringAtOnce(std::move(handler)));
}

void DeviceActions::addDeferred(DeviceActionInfo info, DeferredHandler handler) {
  addAny(std::move(info),
         [handler = std::move(handler)](DeviceCaller, const JsObject& args, Answer answer) {
           handler(args, std::move(answer));
         });
}

void DeviceActions::addForCaller(DeviceActionInfo info, CallerHandler handler) {
  addAny(std::move(info),
         [handler = std::move(handler)](DeviceCaller caller, const JsObject& args, Answer answer) {
           answer(handler(caller, args));
         });
}

void DeviceActions::addAny(DeviceActionInfo info, AnyHandler handler) {
  MutexLock lock(mutex_);
  std::string name = info.name;
  // Assignment, so a second registration of a name replaces both its info and its handler. The
  // name is copied first because info is moved into the entry.
  actions_[std::move(name)] = {std::move(info), std::move(handler)};
}

bool DeviceActions::replace(std::string_view name, Handler handler) {
  MutexLock lock(mutex_);
  auto it = actions_.find(name);
  if (it == actions_.end()) return false;
  // Only the handler changes; info, journaling included, stays as registered.
  it->second.handler = answeringAtOnce(std::move(handler));
  return true;
}

void DeviceActions::journalRuns(Journal& journal) {
  MutexLock lock(mutex_);
  journal_ = &journal;
}

void DeviceActions::hold() {
  MutexLock lock(mutex_);
  holding_ = true;
}

void DeviceActions::release() {
  mainThread_.check("DeviceActions::release");
  {
    MutexLock lock(mutex_);
    holding_ = false;
  }
  // Takes one held action at a time under the lock and runs it unlocked. A handler that calls
  // hold() stops the loop at the next check, leaving the rest queued ahead of anything newer. A
  // run() from inside a handler queues at the back while held_ is not empty.
  for (;;) {
    Held next;
    {
      MutexLock lock(mutex_);
      if (holding_ || held_.empty()) return;
      next = std::move(held_.front());
      held_.pop_front();
    }
    // As the bridge does for what it runs itself: a handler that throws has not answered.
    const Answer answer = next.answer;
    try {
      runNow(next.action, next.args, std::move(next.answer), next.caller);
    } catch (const std::exception& e) {
      answer(fail("the action \"" + next.action + "\" failed: " + e.what()));
    }
  }
}

void DeviceActions::run(std::string_view action, const JsObject& args, Answer answer,
                        DeviceCaller caller) const {
  mainThread_.check("DeviceActions::run");
  {
    MutexLock lock(mutex_);
    // Behind what is held even once holding has stopped: release() runs that first.
    if (holding_ || !held_.empty()) {
      // The caller is kept with the queued call so that addForCaller handlers still see who asked
      // once it is released.
      held_.push_back({std::string(action), args, std::move(answer), caller});
      return;
    }
  }
  runNow(action, args, std::move(answer), caller);
}

void DeviceActions::runNow(std::string_view action, const JsObject& args, Answer answer,
                           DeviceCaller caller) const {
  AnyHandler handler;
  Journal* journal = nullptr;
  {
    MutexLock lock(mutex_);
    auto it = actions_.find(action);
    // An unknown name is answered at once with a failure rather than thrown.
    if (it == actions_.end()) {
      answer(fail("unknown action \"" + std::string(action) + "\""));
      return;
    }
    handler = it->second.handler;
    // journal stays null for quiet actions and until journalRuns is called; the run is then not
    // wrapped.
    if (it->second.info.journaling == Journaling::kJournaled) journal = journal_;
  }
  // The handler runs after the lock is released, so it may add, replace or run actions.
  if (journal == nullptr) return handler(caller, args, std::move(answer));
  // The answer is wrapped so that the entry is appended when the result arrives. For a deferred
  // action that is later, possibly on another thread, so what the action caused comes first in the
  // journal. Failures are not journaled.
  handler(caller, args,
          [journal, action = std::string(action), args,
           answer = std::move(answer)](DeviceResult result) {
            if (result) journal->append("device", action, args);
            answer(std::move(result));
          });
}

DeviceResult DeviceActions::run(std::string_view action, const JsObject& args,
                                DeviceCaller caller) const {
  // Shared with the answer, which may still be on its way out on another thread when this returns.
  struct Waiting {
    Mutex mutex;
    CondVar answered;
    std::optional<DeviceResult> result GUARDED_BY(mutex);
  };
  const auto waiting = std::make_shared<Waiting>();
  run(
      action, args,
      [waiting](DeviceResult given) {
        MutexLock lock(waiting->mutex);
        waiting->result = std::move(given);
        waiting->answered.notifyAll();
      },
      caller);
  MutexLock lock(waiting->mutex);
  while (!waiting->result) waiting->answered.wait(lock);
  return std::move(*waiting->result);
}

std::vector<DeviceActionInfo> DeviceActions::infos() const {
  MutexLock lock(mutex_);
  std::vector<DeviceActionInfo> out;
  out.reserve(actions_.size());
  // std::map iterates in name order, which makes the list sorted; each info is copied under the
  // lock.
  for (const auto& [name, action] : actions_) out.push_back(action.info);
  return out;
}

platform::JsArray DeviceActions::list() const {
  platform::JsArray out;
  // infos() returns copies, so their fields are moved out here without touching the registry and
  // without holding its lock.
  for (DeviceActionInfo& info : infos()) {
    out.emplace_back(JsObject{{"name", std::move(info.name)},
                              {"journaled", info.journaling == Journaling::kJournaled},
                              {"args", std::move(info.args)},
                              {"example", std::move(info.example)},
                              {"description", std::move(info.description)}});
  }
  return out;
}

}  // namespace host
