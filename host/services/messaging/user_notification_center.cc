/*
 * Simulates a notification centre for an app under test. It holds permission requests, tracks the
 * authorization status and delivered notifications, and routes foreground notifications and
 * responses to the app's callbacks. It also exposes all of this as notifications.* device actions.
 * Shared state sits behind mutex_ and completions run on worker_. Each change to the status or
 * delivered list is written through kept_ with a KeptWrite taken under the lock and waited on
 * after it is released. A request is answered at once from a preset or when prompting is off.
 * Otherwise it waits in waiting_ until answerPrompt, answerAuthorization, setPrompting(false) or
 * endRequests settles it.
 */
#include "host/services/messaging/user_notification_center.h"

#include <algorithm>
#include <utility>

#include "host/device/action_form.h"
#include "host/device/device_args.h"

namespace host::services::messaging {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

constexpr std::string_view kComponent = "notifications";
constexpr std::string_view kStoppedBeforeAnswer =
    "The notification centre stopped before the user answered";

// The second string has the form of an NSError description, with the description repeated inside
// it.
platform::ServiceError authorizationError(const std::string& description) {
  return {description, "Error Domain=UNErrorDomain Code=1 \"" + description +
                           "\" UserInfo={NSLocalizedDescription=" + description + "}"};
}

// The device channel's form of a notification, as notifications.delivered reports it.
JsObject notificationToArgs(const platform::Notification& notification) {
  // Empty title, subtitle, body and category are left out, while userInfo is always written.
  // readNotification reads missing texts back as empty, so a round trip keeps them.
  const auto& content = notification.request.content;
  JsObject args{{"id", notification.request.identifier}};
  if (!content.title.empty()) args.set("title", content.title);
  if (!content.subtitle.empty()) args.set("subtitle", content.subtitle);
  if (!content.body.empty()) args.set("body", content.body);
  args.set("userInfo", content.userInfo);
  if (!content.categoryIdentifier.empty()) args.set("categoryId", content.categoryIdentifier);
  return args;
}

// The form of a notification of the device channel, which readNotification reads.
JsObject notificationForm() {
  using form::kOptional;
  return form::object({{"id", form::text()},
                       {"title", form::text(), kOptional},
                       {"subtitle", form::text(), kOptional},
                       {"body", form::text(), kOptional},
                       {"userInfo", form::nullable(form::anyObject()), kOptional},
                       {"categoryId", form::text(), kOptional}});
}

// A notification of the device channel: {"id": string, "title"?, "subtitle"?, "body"?: string,
// "userInfo"?: object or null, "categoryId"?: string}.
platform::Notification readNotification(DeviceArgs args) {
  platform::Notification notification;
  auto& content = notification.request.content;
  notification.request.identifier = args.string("id");
  for (auto [key, text] :
       {std::pair{"title", &content.title}, std::pair{"subtitle", &content.subtitle},
        std::pair{"body", &content.body}, std::pair{"categoryId", &content.categoryIdentifier}}) {
    *text = args.optionalString(key).value_or("");
  }
  if (auto userInfo = args.optionalObject("userInfo", "an object or null")) {
    content.userInfo = userInfo->members();
  }
  return notification;
}

// ---- The notifications.* actions.

DeviceResult setAuthorizationStatus(UserNotificationCenter& center, const JsObject& given) {
  // Each action that takes arguments reads them all first and touches the center only if
  // args.done() reports no fault, so a bad call changes nothing.
  DeviceArgs args(given);
  const long long status = args.integer("status");
  if (Result<> read = args.done(); !read) return read.error();
  center.setAuthorizationStatus(status);
  return {};
}

DeviceResult answerAuthorization(UserNotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  const bool granted = args.boolean("granted");
  std::optional<std::string> error = args.optionalString("error");
  if (Result<> read = args.done(); !read) return read.error();
  center.answerAuthorization(granted, std::move(error));
  return {};
}

DeviceResult clearAuthorizationAnswer(UserNotificationCenter& center, const JsObject&) {
  center.clearAuthorizationAnswer();
  return {};
}

DeviceResult answered(std::size_t count) {
  // Counts go out as doubles, the number type of the JS values.
  return JsObject{{"answered", static_cast<double>(count)}};
}

DeviceResult setPrompting(UserNotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  const bool enabled = args.boolean("enabled");
  if (Result<> read = args.done(); !read) return read.error();
  return answered(center.setPrompting(enabled));
}

DeviceResult pendingPrompts(UserNotificationCenter& center, const JsObject&) {
  JsArray requests;
  for (const auto options : center.pendingPrompts()) {
    requests.emplace_back(JsObject{{"options", options}});
  }
  return JsObject{{"prompting", center.prompting()}, {"requests", std::move(requests)}};
}

DeviceResult answerPrompt(UserNotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  const bool granted = args.boolean("granted");
  if (Result<> read = args.done(); !read) return read.error();
  return answered(center.answerPrompt(granted));
}

DeviceResult setDelivered(UserNotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  std::vector<platform::Notification> notifications;
  for (DeviceArgs& notification : args.objects("notifications")) {
    notifications.push_back(readNotification(notification));
  }
  if (Result<> read = args.done(); !read) return read.error();
  center.setDelivered(std::move(notifications));
  return {};
}

DeviceResult present(UserNotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  const platform::Notification notification = readNotification(args.object("notification"));
  if (Result<> read = args.done(); !read) return read.error();
  return JsObject{{"flags", center.present(notification)}};
}

DeviceResult respond(UserNotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  platform::NotificationResponse response{
      readNotification(args.object("notification")),
      args.string("action", "\"default\", \"dismiss\" or an action identifier"), std::nullopt};
  response.userText = args.optionalString("text");
  if (Result<> read = args.done(); !read) return read.error();
  // Only the two console words are mapped to the platform's identifiers; any other action id
  // passes through unchanged.
  if (response.actionIdentifier == "default") {
    response.actionIdentifier = platform::kDefaultActionIdentifier;
  } else if (response.actionIdentifier == "dismiss") {
    response.actionIdentifier = platform::kDismissActionIdentifier;
  }
  return JsObject{{"handled", center.respond(response)}};
}

DeviceResult delivered(UserNotificationCenter& center, const JsObject&) {
  JsArray list;
  for (const auto& notification : center.delivered()) {
    list.emplace_back(notificationToArgs(notification));
  }
  return JsObject{{"notifications", std::move(list)}};
}

}  // namespace

UserNotificationCenter::UserNotificationCenter(Journal& journal) : journal_(journal) {}

// Destroying the center settles any waiting requests and lets worker_ finish the posted tasks
// first.
UserNotificationCenter::~UserNotificationCenter() { endRequests(); }

void UserNotificationCenter::endRequests() {
  {
    MutexLock lock(mutex_);
    // Waiting requests are answered with kStoppedBeforeAnswer as an error. The lock is released
    // before drain, because the posted settlements take mutex_ themselves.
    settleWaitingLocked({false, std::string(kStoppedBeforeAnswer)});
  }
  worker_.drain();
}

// The status is read on worker_ when the task runs, not when this call is made.
void UserNotificationCenter::getNotificationSettings(SettingsCompletion completion) {
  journal_.append(std::string(kComponent), "getSettings");
  worker_.post([this, completion = std::move(completion)] {
    platform::NotificationSettings settings;
    {
      MutexLock lock(mutex_);
      settings.authorizationStatus = status_;
    }
    completion(settings);
  });
}

void UserNotificationCenter::requestAuthorization(platform::AuthorizationOptions options,
                                                  AuthorizationCompletion completion) {
  // A held request is queued before it is journaled, so that whoever learns of it from the
  // journal finds it waiting.
  std::optional<AuthorizationAnswer> answer;
  {
    MutexLock lock(mutex_);
    // A request waits only while prompting is on and no answer is preset. Otherwise it is answered
    // with the preset or, if none is set, with a default AuthorizationAnswer.
    if (prompting_ && !preset_) {
      waiting_.push_back({options, std::move(completion)});
    } else {
      answer = preset_.value_or(AuthorizationAnswer{});
    }
  }
  journal_.append(std::string(kComponent), "requestAuthorization", {{"options", options}});
  if (answer) {
    MutexLock lock(mutex_);
    settle(std::move(completion), std::move(*answer));
  }
}

void UserNotificationCenter::settle(AuthorizationCompletion completion,
                                    AuthorizationAnswer answer) {
  // The answer is applied on worker_. An error description leaves status_ alone and yields a
  // ServiceError; otherwise the status becomes authorized or denied and is kept. The store write
  // is waited on outside the lock, before the completion runs, and granted with an error still
  // reports false.
  worker_.post([this, completion = std::move(completion), answer = std::move(answer)] {
    std::optional<platform::ServiceError> error;
    KeptWrite kept;
    {
      MutexLock lock(mutex_);
      if (answer.errorDescription) {
        error = authorizationError(*answer.errorDescription);
      } else {
        status_ =
            answer.granted ? platform::kAuthorizationAuthorized : platform::kAuthorizationDenied;
        kept = keepStatus();
      }
    }
    kept.wait();
    completion(answer.granted && !error, std::move(error));
  });
}

// The caller must hold mutex_. Every waiting completion is posted with the same answer, in queue
// order. Returns how many were answered, which is 0 when none wait.
std::size_t UserNotificationCenter::settleWaitingLocked(const AuthorizationAnswer& answer) {
  const std::size_t count = waiting_.size();
  for (auto& request : waiting_) settle(std::move(request.completion), answer);
  waiting_.clear();
  return count;
}

void UserNotificationCenter::getDeliveredNotifications(DeliveredCompletion completion) {
  journal_.append(std::string(kComponent), "getDelivered");
  // delivered() takes the lock itself, so the copy is made on worker_ when the task runs.
  worker_.post([this, completion = std::move(completion)] { completion(delivered()); });
}

void UserNotificationCenter::removeDeliveredNotifications(std::vector<std::string> identifiers) {
  journal_.append(std::string(kComponent), "removeDelivered",
                  {{"identifiers", JsArray(identifiers.begin(), identifiers.end())}});
  // Notifications whose identifier is in the list are removed; identifiers that match nothing are
  // ignored.
  changeDelivered([&](std::vector<platform::Notification>& delivered) {
    std::erase_if(delivered, [&](const platform::Notification& n) {
      return std::find(identifiers.begin(), identifiers.end(), n.request.identifier) !=
             identifiers.end();
    });
  });
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  journal_.append(std::string(kComponent), "removeAllDelivered");
  changeDelivered([](std::vector<platform::Notification>& delivered) { delivered.clear(); });
}

// Both keep methods read shared state, so callers hold mutex_. They return the write for the
// caller to wait on once unlocked.
KeptWrite UserNotificationCenter::keepStatus() {
  return kept_.write("authorization", static_cast<double>(status_));
}

KeptWrite UserNotificationCenter::keepDelivered() {
  JsArray list;
  // The list is kept in the device channel form that keepIn reads back.
  for (const auto& notification : delivered_) list.emplace_back(notificationToArgs(notification));
  return kept_.write("delivered", std::move(list));
}

// Applies the change and captures the new list's write under the lock, then waits for the write
// with mutex_ released.
void UserNotificationCenter::changeDelivered(
    const std::function<void(std::vector<platform::Notification>&)>& change) {
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    change(delivered_);
    kept = keepDelivered();
  }
  kept.wait();
}

void UserNotificationCenter::keepIn(Store& store) {
  // Read before the lock is taken: the store is not reached under it.
  const KeptScope kept(&store, Keeper::device, std::string(kComponent));
  platform::AuthorizationStatus status = platform::kAuthorizationNotDetermined;
  // A missing or non-number value leaves the status not determined.
  if (std::optional<JsValue> number = kept.read("authorization"); number && number->isNumber()) {
    status = static_cast<platform::AuthorizationStatus>(*number->asNumber());
  }
  std::vector<platform::Notification> delivered;
  if (std::optional<JsValue> list = kept.read("delivered"); list && list->isArray()) {
    // An item that cannot be read (a file written by hand, say) is left out; the rest are kept.
    for (const JsValue& item : *list->asArray()) {
      const JsObject* object = item.asObject();
      if (object == nullptr) continue;
      DeviceArgs args(*object);
      platform::Notification notification = readNotification(args);
      if (args.done()) delivered.push_back(std::move(notification));
    }
  }
  // The store scope, status and list are swapped in together under one lock.
  MutexLock lock(mutex_);
  kept_ = kept;
  status_ = status;
  delivered_ = std::move(delivered);
}

// Validates kept values. authorization must be an exact integer, and every item of delivered must
// read as a notification, by the same test keepIn uses to keep an item.
KeptScopeRule UserNotificationCenter::keptRule() {
  return {Keeper::device, std::string(kComponent),
          keptKeys({
              {"authorization", "an integer",
               [](const JsValue& value) {
                 return value.isNumber() && platform::exactInteger(*value.asNumber()).has_value();
               }},
              {"delivered", "an array of notifications",
               [](const JsValue& value) {
                 const JsArray* list = value.asArray();
                 return list != nullptr &&
                        std::all_of(list->begin(), list->end(), [](const JsValue& item) {
                          const JsObject* object = item.asObject();
                          if (object == nullptr) return false;
                          DeviceArgs args(*object);
                          readNotification(args);
                          return args.done().has_value();
                        });
               }},
          })};
}

void UserNotificationCenter::setRouting(NotificationRouting routing) {
  MutexLock lock(mutex_);
  routing_ = std::move(routing);
}

platform::PresentationOptions UserNotificationCenter::present(
    const platform::Notification& notification) {
  mainThread_.check("UserNotificationCenter::present");
  decltype(routing_.willPresent) willPresent;
  bool appAbsent = false;
  {
    MutexLock lock(mutex_);
    // The callback is copied under the lock and called after it is released, so it runs without
    // mutex_ held.
    willPresent = routing_.willPresent;
    appAbsent = routing_.appAbsent;
  }
  // With the app absent, the notification is delivered and no presentation flags are returned.
  if (appAbsent) {
    deliver(notification);
    return 0;
  }
  const platform::PresentationOptions flags =
      willPresent ? willPresent(notification).value_or(0) : 0;
  if (flags & platform::kPresentationAlert) deliver(notification);
  return flags;
}

void UserNotificationCenter::deliver(const platform::Notification& notification) {
  // An earlier notification with the same identifier is removed and the new one goes to the end.
  // The list stays unique by identifier, with the newest last.
  changeDelivered([&](std::vector<platform::Notification>& delivered) {
    std::erase_if(delivered, [&](const platform::Notification& n) {
      return n.request.identifier == notification.request.identifier;
    });
    delivered.push_back(notification);
  });
}

bool UserNotificationCenter::respond(const platform::NotificationResponse& response) {
  mainThread_.check("UserNotificationCenter::respond");
  decltype(routing_.didReceiveResponse) didReceiveResponse;
  {
    MutexLock lock(mutex_);
    didReceiveResponse = routing_.didReceiveResponse;
  }
  // Returns false when no response callback is set, otherwise the callback's result.
  return didReceiveResponse && didReceiveResponse(response);
}

void UserNotificationCenter::setAuthorizationStatus(platform::AuthorizationStatus status) {
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    status_ = status;
    kept = keepStatus();
  }
  kept.wait();
}

void UserNotificationCenter::answerAuthorization(bool granted,
                                                 std::optional<std::string> errorDescription) {
  MutexLock lock(mutex_);
  // The preset stays until clearAuthorizationAnswer. It answers the requests waiting now and every
  // later one.
  preset_ = AuthorizationAnswer{granted, std::move(errorDescription)};
  settleWaitingLocked(*preset_);
}

void UserNotificationCenter::clearAuthorizationAnswer() {
  MutexLock lock(mutex_);
  // Requests already answered stay answered; later ones wait again while prompting is on.
  preset_.reset();
}

std::size_t UserNotificationCenter::setPrompting(bool enabled) {
  MutexLock lock(mutex_);
  prompting_ = enabled;
  // Turning prompting off answers the waiting requests with the preset or the default answer.
  // Turning it on answers none and returns 0.
  return enabled ? 0 : settleWaitingLocked(preset_.value_or(AuthorizationAnswer{}));
}

bool UserNotificationCenter::prompting() const {
  MutexLock lock(mutex_);
  return prompting_;
}

std::size_t UserNotificationCenter::answerPrompt(bool granted) {
  MutexLock lock(mutex_);
  // Answers only the requests waiting now, with no error, and leaves the preset and prompting
  // unchanged.
  return settleWaitingLocked({granted, std::nullopt});
}

std::vector<platform::AuthorizationOptions> UserNotificationCenter::pendingPrompts() const {
  MutexLock lock(mutex_);
  std::vector<platform::AuthorizationOptions> options;
  // Options come back in the order the requests arrived.
  for (const auto& request : waiting_) options.push_back(request.options);
  return options;
}

std::vector<platform::Notification> UserNotificationCenter::delivered() const {
  MutexLock lock(mutex_);
  return delivered_;
}

void UserNotificationCenter::setDelivered(std::vector<platform::Notification> notifications) {
  changeDelivered([&](std::vector<platform::Notification>& delivered) {
    delivered = std::move(notifications);
  });
}

void UserNotificationCenter::registerActions(DeviceActions& actions) {
  using form::kOptional;
  // The example notification offered with every action that takes one.
  const JsObject example{{"id", "console-1"},
                         {"title", "Hello"},
                         {"body", "From the console"},
                         {"userInfo", JsObject{{"story", "42"}}}};
  constexpr Journaling kJournaled = Journaling::kJournaled;
  constexpr Journaling kQuiet = Journaling::kQuiet;
  // Each entry gives the action name, whether calls are journaled, the form of its arguments, an
  // example, a description and the handler. The quiet ones only report state or switch prompting.
  actions.add(
      *this,
      {{{"notifications.setAuthorizationStatus",
         kJournaled,
         form::object({{"status", form::integer()}}),
         {{"status", 2}},
         "The authorization status: 0 not determined, 1 denied, 2 authorized, 3 provisional, 4 "
         "ephemeral."},
        messaging::setAuthorizationStatus},
       {{"notifications.answerAuthorization",
         kJournaled,
         form::object({{"granted", form::boolean()}, {"error", form::text(), kOptional}}),
         {{"granted", true}},
         "Permission requests are answered at once from now on (granted, declined or an error), "
         "instead of the prompt."},
        messaging::answerAuthorization},
       {{"notifications.clearAuthorizationAnswer",
         kJournaled,
         form::none(),
         {},
         "Forgets the preset answer: requests ask the user again."},
        messaging::clearAuthorizationAnswer},
       {{"notifications.setPrompting",
         kQuiet,
         form::object({{"enabled", form::boolean()}}),
         {{"enabled", true}},
         "Prompting on or off; answers {\"answered\": n}, the waiting requests that turning it "
         "off answered."},
        messaging::setPrompting},
       {{"notifications.pendingPrompts",
         kQuiet,
         form::none(),
         {},
         "The permission requests waiting for the user, and whether prompting is on."},
        messaging::pendingPrompts},
       {{"notifications.answerPrompt",
         kJournaled,
         form::object({{"granted", form::boolean()}}),
         {{"granted", true}},
         "The user's answer to every waiting permission request; answers {\"answered\": n}."},
        messaging::answerPrompt},
       {{"notifications.setDelivered",
         kJournaled,
         form::object({{"notifications", form::arrayOf(notificationForm())}}),
         {{"notifications", JsArray{example}}},
         "Replaces the delivered list."},
        messaging::setDelivered},
       {{"notifications.present",
         kJournaled,
         form::object({{"notification", notificationForm()}}),
         {{"notification", example}},
         "A notification arrives in the foreground; answers {\"flags\": integer}."},
        messaging::present},
       {{"notifications.respond",
         kJournaled,
         form::object({{"notification", notificationForm()},
                       {"action", form::text()},
                       {"text", form::text(), kOptional}}),
         {{"notification", example}, {"action", "default"}},
         "The user acts on a notification (\"default\", \"dismiss\" or an action id); text "
         "makes it a text-input response."},
        messaging::respond},
       {{"notifications.delivered", kQuiet, form::none(), {}, "The delivered list."},
        messaging::delivered}});
}

}  // namespace host::services::messaging
