// Foundation's shared instances as the shell and the plugins use them: the main thread's serial
// queue, the default (application-wide) notification centre and the process's standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/js_value.h"

namespace platform {

// The main thread's serial queue.
class MainQueue {
 public:
  MainQueue() = default;
  virtual ~MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;
  // Runs `task` on the main thread after every task submitted before it; never inline. Safe from
  // any thread.
  virtual void async(std::function<void()> task) = 0;
};

using Bytes = std::vector<std::uint8_t>;

// An application-wide notification: a name, an object (a byte buffer, a text, or none) and an
// optional user-info dictionary.
struct AppNotification {
  std::string name;
  std::variant<std::monostate, Bytes, std::string> object;
  std::optional<JsObject> userInfo;
};

// The notification the bridge posts when the application registered for remote notifications;
// its object is the device token.
inline constexpr std::string_view kRemoteNotificationRegistrationName =
    "bridgeDidRegisterForRemoteNotifications";
inline constexpr std::string_view kDidReceiveRemoteNotificationName =
    "didReceiveRemoteNotification";

// Foundation's default notification centre.
class NotificationCenter {
 public:
  using Handler = std::function<void(const AppNotification&)>;
  NotificationCenter() = default;
  virtual ~NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;
  // Calls `handler` for every posting of `name` (any sender) until `observer` is removed.
  // `observer` only identifies the registration. Safe from any thread.
  virtual void addObserver(const void* observer, std::string name, Handler handler) = 0;
  // Removes every registration of `observer`; no handler of it runs once this returns.
  virtual void removeObserver(const void* observer) = 0;
  // Runs the handlers registered for the notification's name, on the posting thread, in the
  // order they were added.
  virtual void post(const AppNotification& notification) = 0;
};

// The process's standard output, one line at a time.
class StandardOutput {
 public:
  StandardOutput() = default;
  virtual ~StandardOutput() = default;
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;
  // Writes `line` and a line feed. Safe from any thread; lines are never interleaved.
  virtual void writeLine(std::string_view line) = 0;
};

}  // namespace platform
