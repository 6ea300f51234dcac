/*
 * Implements the test bridge: each operation appends what it was given to a list under one mutex,
 * and the getters return copies of those lists. Settings are looked up by the pair of plugin web
 * name and key that setSetting fills. The notify hook and call answers run after the lock is
 * released, so they may use the bridge again.
 */
#include "platform/testing/fake_bridge.h"

#include "platform/plugin.h"

namespace platform::testing {

void FakeBridge::notifyListeners(const Plugin& plugin, std::string_view eventName, JsObject data,
                                 bool retainUntilConsumed) {
  Event event{plugin.webName(), std::string(eventName), std::move(data), retainUntilConsumed};
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  // Runs outside the lock, so the hook can read events() and the other records without
  // deadlocking.
  if (onNotify) onNotify(event);
}

void FakeBridge::releaseCall(const PluginCall& call) {
  std::lock_guard lock(mutex_);
  released_.push_back(call.callbackId().value_or(""));
}

void FakeBridge::removeAllListeners(const Plugin& plugin, const PluginCallPtr& call) {
  {
    std::lock_guard lock(mutex_);
    removeAll_.push_back(plugin.webName());
  }
  // Resolved after the lock is released, so any bridge call made while answering can take it.
  call->resolve();
}

std::optional<JsValue> FakeBridge::pluginSetting(const Plugin& plugin, std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = settings_.find({plugin.webName(), std::string(key)});
  // A key that was never set yields nothing, not a null value.
  if (it == settings_.end()) return std::nullopt;
  return it->second;
}

void FakeBridge::setNotificationHandler(std::weak_ptr<NotificationHandler> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::optional<JsObject> FakeBridge::coerceToJs(const UserInfo& userInfo,
                                               bool formatDatesAsStrings) const {
  std::lock_guard lock(mutex_);
  // The flag is recorded even when coercion then yields nothing; the list is mutable because this
  // method is const.
  coercionFlags_.push_back(formatDatesAsStrings);
  if (coercionYieldsNothing_) return std::nullopt;
  return userInfo;
}

void FakeBridge::log(const std::vector<std::string>& items, std::string_view separator,
                     std::string_view terminator) {
  // Built before locking; items "a" and "b" with separator " " and terminator "\n" give "a b\n",
  // and no items give the terminator alone.
  std::string line;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) line += separator;
    line += items[i];
  }
  line += terminator;
  std::lock_guard lock(mutex_);
  logLines_.push_back(std::move(line));
  logCalls_.push_back({items, std::string(separator), std::string(terminator)});
}

std::vector<FakeBridge::LogCall> FakeBridge::logCalls() const {
  std::lock_guard lock(mutex_);
  return logCalls_;
}

void FakeBridge::setSetting(std::string pluginWebName, std::string key, JsValue value) {
  std::lock_guard lock(mutex_);
  settings_[{std::move(pluginWebName), std::move(key)}] = std::move(value);
}

std::vector<FakeBridge::Event> FakeBridge::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> FakeBridge::released() const {
  std::lock_guard lock(mutex_);
  return released_;
}

std::vector<std::string> FakeBridge::removeAllListenersCalls() const {
  std::lock_guard lock(mutex_);
  return removeAll_;
}

std::vector<std::string> FakeBridge::logLines() const {
  std::lock_guard lock(mutex_);
  return logLines_;
}

std::shared_ptr<NotificationHandler> FakeBridge::notificationHandler() const {
  std::lock_guard lock(mutex_);
  // Null once the handler the plugin registered has been destroyed.
  return handler_.lock();
}

void FakeBridge::setCoercionYieldsNothing(bool nothing) {
  std::lock_guard lock(mutex_);
  coercionYieldsNothing_ = nothing;
}

std::vector<bool> FakeBridge::coercionFlags() const {
  std::lock_guard lock(mutex_);
  return coercionFlags_;
}

}  // namespace platform::testing
