#include "host/system/foundation_stand_ins.h"

#include <algorithm>

namespace host {

void HostNotificationCenter::addObserver(const void* observer, std::string name, Handler handler) {
  journal_.append("notificationObservers", "addObserver", {{"name", name}});
  std::lock_guard lock(mutex_);
  registrations_.push_back({nextSerial_++, observer, std::move(name), std::move(handler)});
}

void HostNotificationCenter::removeObserver(const void* observer) {
  journal_.append("notificationObservers", "removeObserver");
  std::lock_guard lock(mutex_);
  std::erase_if(registrations_,
                [observer](const Registration& r) { return r.observer == observer; });
}

void HostNotificationCenter::post(const platform::AppNotification& notification) {
  std::lock_guard lock(mutex_);
  // A copy, since handlers may change the registrations; each is checked again before it runs.
  std::vector<std::pair<std::uint64_t, Handler>> handlers;
  for (const auto& registration : registrations_) {
    if (registration.name == notification.name) {
      handlers.emplace_back(registration.serial, registration.handler);
    }
  }
  for (const auto& [serial, handler] : handlers) {
    if (isRegistered(serial)) handler(notification);
  }
}

bool HostNotificationCenter::isRegistered(std::uint64_t serial) const {
  return std::any_of(registrations_.begin(), registrations_.end(),
                     [serial](const Registration& r) { return r.serial == serial; });
}

void HostStandardOutput::writeLine(std::string_view line) {
  journal_.append("stdout", "line", {{"text", line}});
  writer_.writeLine(line);
}

}  // namespace host
