#include "host/system/foundation_stand_ins.h"

#include <algorithm>

namespace host {

void HostNotificationCenter::addObserver(const void* observer, std::string name, Handler handler) {
  journal_.append("notificationObservers", "addObserver", {{"name", name}});
  MutexLock lock(mutex_);
  registrations_.push_back(
      {observer, std::move(name), std::move(handler), std::make_shared<platform::CallGuard>()});
}

void HostNotificationCenter::removeObserver(const void* observer) {
  journal_.append("notificationObservers", "removeObserver");
  std::vector<std::shared_ptr<platform::CallGuard>> removed;
  {
    MutexLock lock(mutex_);
    for (auto it = registrations_.begin(); it != registrations_.end();) {
      if (it->observer != observer) {
        ++it;
        continue;
      }
      // Guards are closed only after the mutex is let go: closing can wait for a handler running
      // on another thread, and that handler may itself take the mutex to add or remove observers.
      removed.push_back(std::move(it->guard));
      it = registrations_.erase(it);
    }
  }
  for (const auto& guard : removed) guard->close();
}

void HostNotificationCenter::post(const platform::AppNotification& notification) {
  // A copy, since handlers may change the registrations; a removed one's guard is closed.
  std::vector<Registration> matching;
  {
    MutexLock lock(mutex_);
    for (const auto& registration : registrations_) {
      if (registration.name == notification.name) matching.push_back(registration);
    }
  }
  for (const Registration& registration : matching) {
    // A closed guard gives a false scope, so a registration removed after the copy, even by an
    // earlier handler in this same loop, is skipped.
    if (platform::CallGuard::Scope scope(*registration.guard); scope)
      registration.handler(notification);
  }
}

void HostStandardOutput::writeLine(std::string_view line) {
  journal_.append("stdout", "line", {{"text", line}});
  writer_.writeLine(line);
}

}  // namespace host
