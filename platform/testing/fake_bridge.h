// A bridge for plugin tests: records events, releases, logs and router handlers, and answers
// settings from a table the test fills.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/bridge.h"

namespace platform::testing {

class FakeBridge final : public Bridge {
 public:
  struct Event {
    std::string plugin;  // web name
    std::string name;
    JsObject data;
    bool retainUntilConsumed;
  };

  void notifyListeners(const Plugin& plugin, std::string_view eventName, JsObject data,
                       bool retainUntilConsumed) override;
  void releaseCall(const PluginCall& call) override;
  // Records the plugin and resolves the call, as the base operation does.
  void removeAllListeners(const Plugin& plugin, const PluginCallPtr& call) override;
  std::optional<JsValue> pluginSetting(const Plugin& plugin, std::string_view key) const override;
  void setNotificationHandler(std::weak_ptr<NotificationHandler> handler) override;
  // Copies the user info, or yields nothing when the test says so.
  std::optional<JsObject> coerceToJs(const UserInfo& userInfo,
                                     bool formatDatesAsStrings) const override;
  void log(const std::vector<std::string>& items, std::string_view separator,
           std::string_view terminator) override;

  // Test controls and records.
  void setSetting(std::string pluginWebName, std::string key, JsValue value);
  std::vector<Event> events() const;
  // Callback ids of released calls ("" for a call without one), in release order.
  std::vector<std::string> released() const;
  // Web names of plugins whose base remove-all-listeners ran.
  std::vector<std::string> removeAllListenersCalls() const;
  // Whole log lines: items joined by the separator, then the terminator.
  std::vector<std::string> logLines() const;
  // Each log call as it was made.
  struct LogCall {
    std::vector<std::string> items;
    std::string separator;
    std::string terminator;
    friend bool operator==(const LogCall&, const LogCall&) = default;
  };
  std::vector<LogCall> logCalls() const;
  // Runs inside notifyListeners, after the event is recorded, so that a test can look at what had
  // happened elsewhere by the time the event was sent. Set before the plugin runs.
  std::function<void(const Event&)> onNotify;
  std::shared_ptr<NotificationHandler> notificationHandler() const;
  // Makes coercion yield nothing (as the platform does for a payload that does not convert).
  void setCoercionYieldsNothing(bool nothing);
  // Every coerceToJs call's format-dates-as-strings flag.
  std::vector<bool> coercionFlags() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, JsValue> settings_;
  std::vector<Event> events_;
  std::vector<std::string> released_;
  std::vector<std::string> removeAll_;
  std::vector<std::string> logLines_;
  std::vector<LogCall> logCalls_;
  std::weak_ptr<NotificationHandler> handler_;
  bool coercionYieldsNothing_ = false;
  mutable std::vector<bool> coercionFlags_;
};

}  // namespace platform::testing
