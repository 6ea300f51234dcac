// The device channel's actions: how a person or a test plays the phone, the user and the
// services. Each emulated component registers its own actions at start.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "platform/js_value.h"

namespace host {

class Journal;

// What a device action answers: its data (none: ok without data), or what is wrong.
using DeviceData = std::optional<platform::JsObject>;
using DeviceResult = Result<DeviceData>;

// Thread-safe registry. Handlers run on the main thread, in arrival order, one at a time; a
// deferred one takes its work to a thread of its own and answers from there, so that the actions
// after it are not held behind its work.
class DeviceActions {
 public:
  using Handler = std::function<DeviceResult(const platform::JsObject& args)>;
  // Called exactly once with what an action answers, from any thread.
  using Answer = std::function<void(DeviceResult)>;
  using DeferredHandler = std::function<void(const platform::JsObject& args, Answer answer)>;

  // Registers `action` (for example "messaging.refreshToken"); a second registration of a name
  // replaces the first.
  void add(std::string action, Handler handler);
  // Registers each action of `table` as a call of its function with `owner`, which must outlive
  // the registry.
  template <class Owner>
  void add(Owner& owner,
           std::type_identity_t<std::initializer_list<
               std::pair<std::string_view, DeviceResult (*)(Owner&, const platform::JsObject&)>>>
               table) {
    for (const auto& entry : table) {
      add(std::string(entry.first), [&owner, run = entry.second](const platform::JsObject& args) {
        return run(owner, args);
      });
    }
  }
  // Registers `action` as one that answers later: `handler` must call its answer exactly once.
  void addDeferred(std::string action, DeferredHandler handler);
  // From now on, each run of an action that succeeds is journaled under "device", with the action
  // as its op and its arguments as given, after what it caused: what a person or a test did to the
  // phone stands in the journal beside its effects. The actions `quiet` names (those that only
  // read, and the journal's own) are not. `journal` must outlive the registry.
  void journalRuns(Journal& journal, std::set<std::string, std::less<>> quiet);
  // Runs `action` with `args` and calls `answer` exactly once with what it answers: before run()
  // returns, or later from another thread for a deferred action. An unknown action is a failure
  // that names it. What a handler throws leaves run() before `answer` is called.
  void run(std::string_view action, const platform::JsObject& args, Answer answer) const;
  // Runs `action` with `args` and waits for its answer: not from a thread that a deferred action
  // needs to answer.
  DeviceResult run(std::string_view action, const platform::JsObject& args) const;

 private:
  mutable Mutex mutex_;
  std::map<std::string, DeferredHandler, std::less<>> handlers_ GUARDED_BY(mutex_);
  Journal* journal_ GUARDED_BY(mutex_) = nullptr;
  std::set<std::string, std::less<>> quiet_ GUARDED_BY(mutex_);
};

}  // namespace host
