/*
 * Keeps notification registrations as a list of observer, name and handler, and standard output as
 * a list of lines, each behind its own mutex.
 */
#include "platform/testing/fake_foundation.h"

#include <algorithm>

namespace platform::testing {

void FakeNotificationCenter::addObserver(const void* observer, std::string name, Handler handler) {
  std::lock_guard lock(mutex_);
  // Duplicates are kept, so registering the same observer and name twice makes each post run both
  // handlers.
  registrations_.push_back({observer, std::move(name), std::move(handler)});
}

void FakeNotificationCenter::removeObserver(const void* observer) {
  std::lock_guard lock(mutex_);
  // Drops every registration of the observer, whatever its name.
  std::erase_if(registrations_,
                [observer](const Registration& r) { return r.observer == observer; });
}

void FakeNotificationCenter::post(const AppNotification& notification) {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r.name == notification.name) handlers.push_back(r.handler);
    }
  }
  // Handlers are copied under the lock and run outside it, so a handler may add or remove
  // observers or post again; a handler removed during this post still runs for it.
  for (const auto& handler : handlers) handler(notification);
}

std::size_t FakeNotificationCenter::observerCount(const void* observer) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(registrations_.begin(), registrations_.end(),
                    [observer](const Registration& r) { return r.observer == observer; }));
}

std::vector<std::string> FakeNotificationCenter::observedNames() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& r : registrations_) names.push_back(r.name);
  return names;
}

void FakeStandardOutput::writeLine(std::string_view line) {
  std::lock_guard lock(mutex_);
  lines_.emplace_back(line);
}

std::vector<std::string> FakeStandardOutput::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

}  // namespace platform::testing
