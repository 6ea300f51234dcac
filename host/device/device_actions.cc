#include "host/device/device_actions.h"

#include "host/device/action_form.h"
#include "host/device/journal.h"

namespace host {

using platform::JsObject;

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

void DeviceActions::add(DeviceActionSpec spec, Handler handler) {
  MutexLock lock(mutex_);
  std::string name = spec.name;
  actions_[std::move(name)] = {std::move(spec), std::move(handler)};
}

bool DeviceActions::replace(std::string_view name, Handler handler) {
  MutexLock lock(mutex_);
  auto it = actions_.find(name);
  if (it == actions_.end()) return false;
  it->second.handler = std::move(handler);
  return true;
}

void DeviceActions::journalRuns(Journal& journal) {
  MutexLock lock(mutex_);
  journal_ = &journal;
}

DeviceResult DeviceActions::run(std::string_view action, const JsObject& args) const {
  Handler handler;
  Journal* journal = nullptr;
  {
    MutexLock lock(mutex_);
    auto it = actions_.find(action);
    if (it == actions_.end()) {
      return fail("unknown action \"" + std::string(action) + "\"");
    }
    handler = it->second.handler;
    if (it->second.spec.journaling == Journaling::kJournaled) journal = journal_;
  }
  DeviceResult result = handler(args);
  if (result && journal != nullptr) journal->append("device", std::string(action), args);
  return result;
}

std::vector<DeviceActionSpec> DeviceActions::specs() const {
  MutexLock lock(mutex_);
  std::vector<DeviceActionSpec> out;
  out.reserve(actions_.size());
  for (const auto& [name, action] : actions_) out.push_back(action.spec);
  return out;
}

platform::JsArray DeviceActions::list() const {
  platform::JsArray out;
  for (DeviceActionSpec& spec : specs()) {
    out.emplace_back(JsObject{{"name", std::move(spec.name)},
                              {"journaled", spec.journaling == Journaling::kJournaled},
                              {"args", std::move(spec.args)},
                              {"example", std::move(spec.example)},
                              {"description", std::move(spec.description)}});
  }
  return out;
}

}  // namespace host
