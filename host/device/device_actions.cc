#include "host/device/device_actions.h"

namespace host {

void DeviceActions::add(std::string action, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[std::move(action)] = std::move(handler);
}

DeviceResult DeviceActions::run(std::string_view action, const platform::JsObject& args) const {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(action);
    if (it == handlers_.end()) {
      return DeviceResult::failure("unknown action \"" + std::string(action) + "\"");
    }
    handler = it->second;
  }
  return handler(args);
}

}  // namespace host
