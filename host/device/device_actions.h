// The device channel's actions: how a person or a test plays the phone, the user and the services.
// Each emulated component registers its own actions at start, each with what the channel
// publishes of it ("device.actions"): its name, whether its runs are journaled, the form of its
// arguments, an example and one line of description. The dev console builds its device tab from
// that list, and the tests hold the web types, the test kit and the protocol documentation to it.
#pragma once

#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "host/base/thread_check.h"
#include "platform/js_value.h"

namespace host {

class Journal;

// Who asked for a run: the bridge connection whose device message it is, or kNoCaller (the
// program's own runs, tests). An action that answers the asker alone reads it.
using DeviceCaller = std::uint64_t;
inline constexpr DeviceCaller kNoCaller = 0;

// What a device action answers: its data (none: ok without data), or what is wrong.
using DeviceData = std::optional<platform::JsObject>;
using DeviceResult = Result<DeviceData>;

// Whether each run of an action that succeeds is journaled (see DeviceActions::journalRuns).
// Actions that only read, and the journal's own, are quiet: the console's look-ups would fill the
// journal.
enum class Journaling { kJournaled, kQuiet };

// What the device channel publishes of an action.
struct DeviceActionInfo {
  // "messaging.refreshToken": the group (the component it plays), a dot, the action's own name.
  std::string name;
  Journaling journaling;
  // The form of its arguments (host/device/action_form.h).
  platform::JsObject args;
  // Arguments of that form that the action accepts on a fresh phone with the app running (where
  // it cannot run there, device_action_examples_test.cc says why and what runs before it).
  platform::JsObject example;
  // One line: what it does, and what it answers.
  std::string description;
};

// Thread-safe registry. Handlers run on the main thread (the first that runs one; checked in debug
// builds), in arrival order, one at a time; a
// deferred one takes its work to a thread of its own and answers from there, so that the actions
// after it are not held behind its work.
class DeviceActions {
 public:
  using Handler = std::function<DeviceResult(const platform::JsObject& args)>;
  // Called exactly once with what an action answers, from any thread.
  using Answer = std::function<void(DeviceResult)>;
  using DeferredHandler = std::function<void(const platform::JsObject& args, Answer answer)>;
  using CallerHandler =
      std::function<DeviceResult(DeviceCaller caller, const platform::JsObject& args)>;

  // Registers "device.actions" {}, which answers {"actions": list()}.
  DeviceActions();

  // Registers an action; a second registration of a name replaces the first.
  void add(DeviceActionInfo info, Handler handler) EXCLUDES(mutex_);
  // Registers an action that answers later: `handler` must call its answer exactly once.
  void addDeferred(DeviceActionInfo info, DeferredHandler handler) EXCLUDES(mutex_);
  // Registers an action that reads who asked for it.
  void addForCaller(DeviceActionInfo info, CallerHandler handler) EXCLUDES(mutex_);
  // Registers each action of `table` as a call of its function with `owner`, which must outlive
  // the registry.
  template <class Owner>
  void add(Owner& owner,
           std::type_identity_t<std::initializer_list<
               std::pair<DeviceActionInfo, DeviceResult (*)(Owner&, const platform::JsObject&)>>>
               table) {
    for (const auto& entry : table) {
      add(entry.first, [&owner, run = entry.second](const platform::JsObject& args) {
        return run(owner, args);
      });
    }
  }
  // Gives the registered action `name` another handler; what is published of it stays. False,
  // changing nothing, when no such action is registered.
  bool replace(std::string_view name, Handler handler) EXCLUDES(mutex_);
  // From now on, each run of a journaled action that succeeds is journaled under "device", with
  // the action as its op and its arguments as given, after what it caused: what a person or a
  // test did to the phone stands in the journal beside its effects. `journal` must outlive the
  // registry.
  void journalRuns(Journal& journal) EXCLUDES(mutex_);
  // Runs `action` with `args` and calls `answer` exactly once with what it answers: before run()
  // returns, or later from another thread for a deferred action, or once released while actions
  // are held. An unknown action is a failure that names it. What a handler throws leaves run()
  // before `answer` is called.
  void run(std::string_view action, const platform::JsObject& args, Answer answer,
           DeviceCaller caller = kNoCaller) const EXCLUDES(mutex_);
  // From now on, until release(), run() keeps each action it is given, with its answer, instead of
  // running it: what arrives while the app is between two states waits for the step to end.
  void hold() EXCLUDES(mutex_);
  // Stops holding and runs what was kept, oldest first, on the calling thread, until one of them
  // holds again: the rest then waits for the next release, ahead of what arrives after it. Run
  // from the thread the actions run on (the main thread).
  void release() EXCLUDES(mutex_);
  // Runs `action` with `args` and waits for its answer: not from a thread that a deferred action
  // needs to answer, nor from the main thread while actions are held.
  DeviceResult run(std::string_view action, const platform::JsObject& args,
                   DeviceCaller caller = kNoCaller) const EXCLUDES(mutex_);

  // What is published of every action, sorted by name.
  std::vector<DeviceActionInfo> infos() const EXCLUDES(mutex_);
  // The same as "device.actions" answers it: [{"name", "journaled": bool, "args", "example",
  // "description"}], sorted by name.
  platform::JsArray list() const EXCLUDES(mutex_);

 private:
  using AnyHandler =
      std::function<void(DeviceCaller caller, const platform::JsObject& args, Answer answer)>;
  struct Action {
    DeviceActionInfo info;
    AnyHandler handler;
  };
  struct Held {
    std::string action;
    platform::JsObject args;
    Answer answer;
    DeviceCaller caller = kNoCaller;
  };
  // A handler that answers at once, as a deferred one.
  static AnyHandler answeringAtOnce(Handler handler);
  void addAny(DeviceActionInfo info, AnyHandler handler) EXCLUDES(mutex_);
  // run() once nothing holds the action back.
  void runNow(std::string_view action, const platform::JsObject& args, Answer answer,
              DeviceCaller caller) const EXCLUDES(mutex_);

  mutable Mutex mutex_;  // a leaf lock: handlers run after it is let go
  std::map<std::string, Action, std::less<>> actions_ GUARDED_BY(mutex_);
  Journal* journal_ GUARDED_BY(mutex_) = nullptr;
  // What run() kept while holding, oldest first; bounded by what the bridges let wait (their
  // backlogs), since each held action keeps its message counted there until it is answered.
  bool holding_ GUARDED_BY(mutex_) = false;
  mutable std::deque<Held> held_ GUARDED_BY(mutex_);
  ThreadCheck mainThread_{"the main thread", ThreadCheck::BindAtFirstCheck{}};
};

}  // namespace host
