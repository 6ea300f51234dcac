// A remote-config service for plugin tests: records every operation, holds completions until the
// test finishes them, answers values from a table and lets the test call the update listeners.
// Used from the test's thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/remote_config_service.h"

namespace platform::testing {

class FakeRemoteConfig final : public RemoteConfigService {
 public:
  // Activate, fetch-and-activate and fetch each keep their own first-in, first-out list of
  // completions until a finish method runs the oldest.
  void activate(ActivateCompletion completion) override {
    activateCompletions.push_back(std::move(completion));
  }
  void fetchAndActivate(FetchAndActivateCompletion completion) override {
    fetchAndActivateCompletions.push_back(std::move(completion));
  }
  void fetch(double expirationDuration, FetchCompletion completion) override {
    // fetchDurations keeps every requested duration in call order, including those of fetches
    // already finished.
    fetchDurations.push_back(expirationDuration);
    fetchCompletions.push_back(std::move(completion));
  }
  RemoteConfigValue configValue(std::string_view key) override {
    valueKeys.emplace_back(key);
    auto it = values.find(std::string(key));
    // A key not in values yields a fixed default with static source; each lookup's key is recorded
    // either way.
    return it == values.end() ? RemoteConfigValue{"", false, 0, RemoteConfigSource::kStatic}
                              : it->second;
  }
  void setSettings(const RemoteConfigSettings& settings) override {
    appliedSettings.push_back(settings);
  }
  std::unique_ptr<RemoteConfigListenerRegistration> addUpdateListener(
      UpdateListener listener) override {
    // The entry is shared with the returned registration, so remove() marks it in place and
    // listeners_ keeps it; destroying the registration without calling remove() leaves the
    // listener live.
    auto entry = std::make_shared<Listener>(Listener{std::move(listener), false});
    listeners_.push_back(entry);
    return std::make_unique<Registration>(entry, removeCalls_);
  }

  // Finishes the oldest pending operation of each kind.
  void finishActivate(bool changed, std::optional<ServiceError> error = std::nullopt) {
    // popFront takes the completion out before it runs, so a completion that starts another
    // operation of the same kind queues a new one behind it.
    popFront(activateCompletions)(changed, std::move(error));
  }
  void finishFetchAndActivate(RemoteConfigFetchAndActivateStatus status,
                              std::optional<ServiceError> error = std::nullopt) {
    popFront(fetchAndActivateCompletions)(status, std::move(error));
  }
  void finishFetch(RemoteConfigFetchStatus status,
                   std::optional<ServiceError> error = std::nullopt) {
    popFront(fetchCompletions)(status, std::move(error));
  }

  // Calls every listener that has not been removed, in registration order.
  void emit(std::optional<RemoteConfigUpdate> update, std::optional<ServiceError> error) {
    for (const auto& entry : listeners_) {
      // Only the flag is checked, so a listener removed by an earlier one during this emit is
      // skipped.
      if (!entry->removed) entry->listener(update, error);
    }
  }
  // Counts removed listeners too; liveListenerCount leaves them out.
  std::size_t listenerCount() const { return listeners_.size(); }
  std::size_t liveListenerCount() const {
    std::size_t live = 0;
    for (const auto& entry : listeners_) live += entry->removed ? 0 : 1;
    return live;
  }
  // How many times a registration's remove() was called, including repeats.
  int removeCalls() const { return *removeCalls_; }

  std::map<std::string, RemoteConfigValue> values;
  std::vector<ActivateCompletion> activateCompletions;
  std::vector<FetchAndActivateCompletion> fetchAndActivateCompletions;
  std::vector<FetchCompletion> fetchCompletions;
  std::vector<double> fetchDurations;
  std::vector<std::string> valueKeys;
  std::vector<RemoteConfigSettings> appliedSettings;

 private:
  struct Listener {
    UpdateListener listener;
    bool removed;
  };
  class Registration final : public RemoteConfigListenerRegistration {
   public:
    Registration(std::shared_ptr<Listener> entry, std::shared_ptr<int> removeCalls)
        : entry_(std::move(entry)), removeCalls_(std::move(removeCalls)) {}
    void remove() override {
      // Counted on every call, while the removed flag stays set after the first.
      ++*removeCalls_;
      entry_->removed = true;
    }

   private:
    std::shared_ptr<Listener> entry_;
    std::shared_ptr<int> removeCalls_;
  };

  template <typename T>
  static T popFront(std::vector<T>& pending) {
    // Finishing an operation that was never started fails the test with an exception.
    if (pending.empty()) throw std::logic_error("no pending operation of that kind");
    T front = std::move(pending.front());
    pending.erase(pending.begin());
    return front;
  }

  std::vector<std::shared_ptr<Listener>> listeners_;
  // Shared with every registration, so each remove() adds to this one counter.
  std::shared_ptr<int> removeCalls_ = std::make_shared<int>(0);
};

}  // namespace platform::testing
