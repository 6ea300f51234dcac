#include "host/device/device_actions.h"

#include <memory>

#include "host/device/journal.h"

namespace host {

void DeviceActions::add(std::string action, Handler handler) {
  addDeferred(std::move(action),
              [handler = std::move(handler)](const platform::JsObject& args, Answer answer) {
                answer(handler(args));
              });
}

void DeviceActions::addDeferred(std::string action, DeferredHandler handler) {
  MutexLock lock(mutex_);
  handlers_[std::move(action)] = std::move(handler);
}

void DeviceActions::journalRuns(Journal& journal, std::set<std::string, std::less<>> quiet) {
  MutexLock lock(mutex_);
  journal_ = &journal;
  quiet_ = std::move(quiet);
}

void DeviceActions::run(std::string_view action, const platform::JsObject& args,
                        Answer answer) const {
  DeferredHandler handler;
  Journal* journal = nullptr;
  {
    MutexLock lock(mutex_);
    auto it = handlers_.find(action);
    if (it == handlers_.end()) {
      answer(fail("unknown action \"" + std::string(action) + "\""));
      return;
    }
    handler = it->second;
    if (!quiet_.contains(action)) journal = journal_;
  }
  if (journal == nullptr) return handler(args, std::move(answer));
  handler(args, [journal, action = std::string(action), args,
                 answer = std::move(answer)](DeviceResult result) {
    if (result) journal->append("device", action, args);
    answer(std::move(result));
  });
}

DeviceResult DeviceActions::run(std::string_view action, const platform::JsObject& args) const {
  // Shared with the answer, which may still be on its way out on another thread when this returns.
  struct Waiting {
    Mutex mutex;
    CondVar answered;
    std::optional<DeviceResult> result GUARDED_BY(mutex);
  };
  const auto waiting = std::make_shared<Waiting>();
  run(action, args, [waiting](DeviceResult given) {
    MutexLock lock(waiting->mutex);
    waiting->result = std::move(given);
    waiting->answered.notifyAll();
  });
  MutexLock lock(waiting->mutex);
  while (!waiting->result) waiting->answered.wait(lock);
  return std::move(*waiting->result);
}

}  // namespace host
