#include "host/device/device_actions.h"

#include "host/device/journal.h"

namespace host {

void DeviceActions::add(std::string action, Handler handler) {
  MutexLock lock(mutex_);
  handlers_[std::move(action)] = std::move(handler);
}

void DeviceActions::journalRuns(Journal& journal, std::set<std::string, std::less<>> quiet) {
  MutexLock lock(mutex_);
  journal_ = &journal;
  quiet_ = std::move(quiet);
}

DeviceResult DeviceActions::run(std::string_view action, const platform::JsObject& args) const {
  mainThread_.check("DeviceActions::run");
  Handler handler;
  Journal* journal = nullptr;
  {
    MutexLock lock(mutex_);
    auto it = handlers_.find(action);
    if (it == handlers_.end()) {
      return fail("unknown action \"" + std::string(action) + "\"");
    }
    handler = it->second;
    if (!quiet_.contains(action)) journal = journal_;
  }
  DeviceResult result = handler(args);
  if (result && journal != nullptr) journal->append("device", std::string(action), args);
  return result;
}

}  // namespace host
