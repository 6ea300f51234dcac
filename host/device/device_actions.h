// The device channel's actions: how a person or a test plays the phone, the user and the
// services. Each emulated component registers its own actions at start.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/thread_annotations.h"
#include "platform/js_value.h"

namespace host {

struct DeviceResult {
  bool ok = true;
  std::optional<platform::JsObject> data;  // ok only
  std::string message;                     // !ok only: says what is wrong

  static DeviceResult success(std::optional<platform::JsObject> data = std::nullopt) {
    return {true, std::move(data), {}};
  }
  static DeviceResult failure(std::string message) {
    return {false, std::nullopt, std::move(message)};
  }
};

// Thread-safe registry. Handlers run on the main thread, in arrival order, one at a time.
class DeviceActions {
 public:
  using Handler = std::function<DeviceResult(const platform::JsObject& args)>;

  // Registers `action` (for example "messaging.refreshToken"); a second registration of a name
  // replaces the first.
  void add(std::string action, Handler handler);
  // Runs `action` with `args`; an unknown action is a failure that names it.
  DeviceResult run(std::string_view action, const platform::JsObject& args) const;

 private:
  mutable Mutex mutex_;
  std::map<std::string, Handler, std::less<>> handlers_ GUARDED_BY(mutex_);
};

}  // namespace host
