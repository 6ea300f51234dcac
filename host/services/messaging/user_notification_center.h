// The user-notification centre on Linux: the authorization status and the answer to the next
// authorization request, the delivered list with removal, and the arrival of notifications in the
// foreground (through the bridge's notification router) or in the background. Every operation
// that the plugins perform is journaled under "notifications"; completions run on the centre's
// own worker thread. The device channel steers it through the "notifications.*" actions.
//
// Authorization requests are answered at once: with the preset answer, or granted when none was
// preset. In prompting mode (the dev console's permission prompt) a request with no preset answer
// waits, its completion held, until the user answers, prompting is turned off (answered as
// without it) or the centre goes (answered with an error, the status unchanged).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/base/thread_annotations.h"
#include "host/base/thread_check.h"
#include "host/base/worker_thread.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/store/kept_check.h"
#include "host/store/kept_scope.h"
#include "platform/user_notification_center.h"

namespace host::services::messaging {

// How the centre reaches the bridge's notification router: the router hands the callbacks to the
// handler registered with it, on the calling thread.
struct NotificationRouting {
  // The handler's presentation flags; none when no handler is registered.
  std::function<std::optional<platform::PresentationOptions>(const platform::Notification&)>
      willPresent;
  // Whether a handler received the response.
  std::function<bool(const platform::NotificationResponse&)> didReceiveResponse;
  // The app is not running: a notification that arrives goes to the delivered list, with no
  // will-present.
  bool appAbsent = false;
};

class UserNotificationCenter final : public platform::UserNotificationCenter {
 public:
  explicit UserNotificationCenter(Journal& journal);
  // Runs the completions already posted, then stops the worker.
  ~UserNotificationCenter() override;

  void getNotificationSettings(SettingsCompletion completion) override;
  void requestAuthorization(platform::AuthorizationOptions options,
                            AuthorizationCompletion completion) override EXCLUDES(mutex_);
  void getDeliveredNotifications(DeliveredCompletion completion) override;
  void removeDeliveredNotifications(std::vector<std::string> identifiers) override EXCLUDES(mutex_);
  void removeAllDeliveredNotifications() override EXCLUDES(mutex_);

  // Connects the centre to the bridge's router. Until then, notifications arrive unseen (no
  // flags) and responses reach nobody. Call before notifications arrive.
  void setRouting(NotificationRouting routing) EXCLUDES(mutex_);

  // Keeps what a phone keeps for the app across launches in `store` from now on (the
  // authorization status and the delivered notifications), after taking up what it kept before.
  // Call before the centre is used, and again after the store forgot the device. `store`
  // outlives the centre.
  void keepIn(Store& store) EXCLUDES(mutex_);
  // What the values it keeps must be: checked when the state file is opened.
  static KeptScopeRule keptRule();

  // Registers "notifications.setAuthorizationStatus", "notifications.answerAuthorization",
  // "notifications.clearAuthorizationAnswer", "notifications.setPrompting",
  // "notifications.pendingPrompts", "notifications.answerPrompt", "notifications.setDelivered",
  // "notifications.present", "notifications.respond" and "notifications.delivered".
  void registerActions(DeviceActions& actions);

  // A notification arrives while the application is in the foreground: the router decides how
  // it is presented, and with the alert flag it also goes to the delivered list. Returns the
  // flags (0 without a handler). Main thread.
  platform::PresentationOptions present(const platform::Notification& notification)
      EXCLUDES(mutex_);
  // A notification arrives while the application is in the background: it goes to the delivered
  // list. A delivered notification with the same identifier is replaced. Any thread.
  void deliver(const platform::Notification& notification) EXCLUDES(mutex_);
  // The user acts on a notification; whether a handler received the response. Main thread.
  bool respond(const platform::NotificationResponse& response) EXCLUDES(mutex_);

  // Any thread.
  void setAuthorizationStatus(platform::AuthorizationStatus status) EXCLUDES(mutex_);
  // Presets how authorization requests are answered from now on: granted (the status becomes
  // authorized), declined (denied), or an error (the status stays as it is). Requests waiting
  // for the user are answered so too, oldest first.
  void answerAuthorization(bool granted, std::optional<std::string> errorDescription)
      EXCLUDES(mutex_);
  // Forgets the preset answer: requests wait for the user again in prompting mode, and are
  // granted without it.
  void clearAuthorizationAnswer() EXCLUDES(mutex_);
  // Turns prompting mode on or off (off at start). Turning it off answers the waiting requests,
  // oldest first, as a request without prompting would be answered. Returns how many.
  std::size_t setPrompting(bool enabled) EXCLUDES(mutex_);
  bool prompting() const EXCLUDES(mutex_);
  // The user's answer to the prompt: every waiting request, oldest first, is granted or declined
  // (the status becomes authorized or denied). Returns how many were waiting.
  std::size_t answerPrompt(bool granted) EXCLUDES(mutex_);
  // The options of the requests waiting for the user, oldest first.
  std::vector<platform::AuthorizationOptions> pendingPrompts() const EXCLUDES(mutex_);
  std::vector<platform::Notification> delivered() const EXCLUDES(mutex_);
  // Replaces the delivered list. Any thread.
  void setDelivered(std::vector<platform::Notification> notifications) EXCLUDES(mutex_);

  // Blocks until every completion posted before has run. Not from the worker.
  std::uint64_t drain() { return worker_.drain(); }
  // The app that asked is gone: fails the requests still waiting for the user, as at the end of
  // the program, and returns once their completions have run. Not from the worker.
  void endRequests() EXCLUDES(mutex_);

 private:
  struct AuthorizationAnswer {
    bool granted = true;
    std::optional<std::string> errorDescription;  // set: the request fails, the status stays
  };
  struct WaitingRequest {
    platform::AuthorizationOptions options = 0;
    AuthorizationCompletion completion;
  };

  // Runs `completion` on the worker with `answer`, applying it to the status there. Called with
  // the lock held, so that the order of posting is the order of answering.
  void settle(AuthorizationCompletion completion, AuthorizationAnswer answer) REQUIRES(mutex_);
  // Settles every waiting request with `answer`, oldest first; how many. Lock held.
  std::size_t settleWaitingLocked(const AuthorizationAnswer& answer) REQUIRES(mutex_);
  [[nodiscard]] KeptWrite keepStatus() REQUIRES(mutex_);
  [[nodiscard]] KeptWrite keepDelivered() REQUIRES(mutex_);
  // Changes the delivered list with `change` and keeps it; waits for the commit after the lock.
  void changeDelivered(const std::function<void(std::vector<platform::Notification>&)>& change)
      EXCLUDES(mutex_);

  Journal& journal_;
  // Taken before the worker's queue lock (a settled request is posted under it) and the store
  // writer's (changes are queued under it, so that what is kept follows their order); no
  // completion, router call or wait for the disk runs while it is held.
  mutable Mutex mutex_ ACQUIRED_BEFORE(worker_.queueLock(), kept_.writerLock());
  NotificationRouting routing_ GUARDED_BY(mutex_);
  platform::AuthorizationStatus status_ GUARDED_BY(mutex_) = platform::kAuthorizationNotDetermined;
  std::optional<AuthorizationAnswer> preset_ GUARDED_BY(mutex_);
  bool prompting_ GUARDED_BY(mutex_) = false;
  std::deque<WaitingRequest> waiting_ GUARDED_BY(mutex_);
  std::vector<platform::Notification> delivered_ GUARDED_BY(mutex_);
  KeptScope kept_ GUARDED_BY(mutex_){nullptr, Keeper::device, "notifications"};
  // The main thread: the first that presents or responds.
  ThreadCheck mainThread_{"the main thread", ThreadCheck::BindAtFirstCheck{}};
  WorkerThread worker_;  // last: stops before the state above goes
};

}  // namespace host::services::messaging
