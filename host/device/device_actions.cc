#include "host/device/device_actions.h"

namespace host {

void DeviceActions::add(std::string action, Handler handler) {
  MutexLock lock(mutex_);
  handlers_[std::move(action)] = std::move(handler);
}

DeviceResult DeviceActions::run(std::string_view action, const platform::JsObject& args) const {
  Handler handler;
  {
    MutexLock lock(mutex_);
    auto it = handlers_.find(action);
    if (it == handlers_.end()) {
      return fail("unknown action \"" + std::string(action) + "\"");
    }
    handler = it->second;
  }
  return handler(args);
}

}  // namespace host
