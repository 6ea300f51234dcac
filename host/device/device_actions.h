// The device channel's actions: how a person or a test plays the phone, the user and the
// services. Each emulated component registers its own actions at start.
#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "platform/js_value.h"

namespace host {

// What a device action answers: its data (none: ok without data), or what is wrong.
using DeviceData = std::optional<platform::JsObject>;
using DeviceResult = Result<DeviceData>;

// Thread-safe registry. Handlers run on the main thread, in arrival order, one at a time.
class DeviceActions {
 public:
  using Handler = std::function<DeviceResult(const platform::JsObject& args)>;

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
  // Runs `action` with `args`; an unknown action is a failure that names it.
  DeviceResult run(std::string_view action, const platform::JsObject& args) const;

 private:
  mutable Mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_ GUARDED_BY(mutex_);
};

}  // namespace host
