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
#include "host/base/thread_check.h"
#include "platform/js_value.h"

namespace host {

class Journal;

// What a device action answers: its data (none: ok without data), or what is wrong.
using DeviceData = std::optional<platform::JsObject>;
using DeviceResult = Result<DeviceData>;

// Thread-safe registry. Handlers run on the main thread (the first that runs one; checked in debug
// builds), in arrival order, one at a time.
class DeviceActions {
 public:
  using Handler = std::function<DeviceResult(const platform::JsObject& args)>;

  // Registers `action` (for example "messaging.refreshToken"); a second registration of a name
  // replaces the first.
  void add(std::string action, Handler handler) EXCLUDES(mutex_);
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
  // From now on, each run of an action that succeeds is journaled under "device", with the action
  // as its op and its arguments as given, after what it caused: what a person or a test did to the
  // phone stands in the journal beside its effects. The actions `quiet` names (those that only
  // read, and the journal's own) are not. `journal` must outlive the registry.
  void journalRuns(Journal& journal, std::set<std::string, std::less<>> quiet) EXCLUDES(mutex_);
  // Runs `action` with `args`; an unknown action is a failure that names it.
  DeviceResult run(std::string_view action, const platform::JsObject& args) const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;  // a leaf lock: handlers run after it is let go
  std::map<std::string, Handler, std::less<>> handlers_ GUARDED_BY(mutex_);
  Journal* journal_ GUARDED_BY(mutex_) = nullptr;
  std::set<std::string, std::less<>> quiet_ GUARDED_BY(mutex_);
  ThreadCheck mainThread_{"the main thread", ThreadCheck::BindAtFirstCheck{}};
};

}  // namespace host
