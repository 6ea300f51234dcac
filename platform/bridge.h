// The bridge: the hybrid web runtime that hosts the web content and carries plugin calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/js_value.h"
#include "platform/plugin_call.h"
#include "platform/user_notifications.h"

namespace platform {

class Plugin;

class Bridge {
 public:
  Bridge() = default;
  virtual ~Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Sends the event `eventName` with `data` to the web-layer listeners of that name registered
  // for `plugin`. With `retainUntilConsumed`, an event that no listener receives is held and
  // handed, in order, to the next listener that registers for the name. Safe from any thread.
  virtual void notifyListeners(const Plugin& plugin, std::string_view eventName, JsObject data,
                               bool retainUntilConsumed) = 0;

  // Releases a kept call: nothing more is sent for it, and later answers are dropped. Safe from
  // any thread; releasing a call twice, or a call that is not kept, does nothing.
  virtual void releaseCall(const PluginCall& call) = 0;

  // The bridge-wide "removeAllListeners": ends every web-layer listener of `plugin` and resolves
  // `call` with no data.
  virtual void removeAllListeners(const Plugin& plugin, const PluginCallPtr& call) = 0;

  // The plugin's setting `key` from the web application's configuration file, or nothing.
  virtual std::optional<JsValue> pluginSetting(const Plugin& plugin,
                                               std::string_view key) const = 0;

  // Makes `handler` the handler of the notification router: the user-notification centre's
  // will-present and did-receive-response reach it from now on. The bridge keeps a weak
  // reference; a handler that has gone is skipped.
  virtual void setNotificationHandler(std::weak_ptr<NotificationHandler> handler) = 0;

  // Converts a payload dictionary into a JS object; nothing when nothing converts.
  virtual std::optional<JsObject> coerceToJs(const UserInfo& userInfo,
                                             bool formatDatesAsStrings) const = 0;

  // Writes one line to the bridge log: `items` joined by `separator`, then `terminator`.
  virtual void log(const std::vector<std::string>& items, std::string_view separator,
                   std::string_view terminator) = 0;
};

}  // namespace platform
