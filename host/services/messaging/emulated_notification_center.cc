/*
 * Emulates the platform's notification centre: it holds an authorization status and a list of
 * delivered notifications, keeps both in a Store once keepIn binds one, and journals the
 * platform-style calls under the "notifications" component. Those calls answer through completions
 * posted on worker_, and shared state sits behind mutex_. An authorization request is answered
 * from a preset or default answer, or, while prompting is on with no preset, waits in waiting_
 * until answerAuthorization, answerPrompt, setPrompting(false) or destruction settles it.
 * registerActions exposes these controls, plus presenting and responding through routing
 * callbacks, as device-channel actions.
 */
#include "host/services/messaging/emulated_notification_center.h"

#include <algorithm>
#include <utility>

namespace host {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// Names both the journal component and the store scope this centre keeps its state under.
constexpr std::string_view kComponent = "notifications";
// The denial given to each request still waiting when the centre is destroyed.
constexpr std::string_view kStoppedBeforeAnswer =
    "The notification centre stopped before the user answered";

// Builds the error a failed authorization request completes with: the bare description, paired
// with a longer text in the platform's error-description format built around the same description.
platform::ServiceError authorizationError(const std::string& description) {
  return {description, "Error Domain=UNErrorDomain Code=1 \"" + description +
                           "\" UserInfo={NSLocalizedDescription=" + description + "}"};
}

// The device channel's form of a notification, as notifications.delivered reports it.
JsObject notificationToArgs(const platform::Notification& notification) {
  const auto& content = notification.request.content;
  JsObject args{{"id", notification.request.identifier}};
  // Empty strings are left out and userInfo is always written; notificationFromArgs reads missing
  // strings back as empty, so these fields survive a round trip through the pair.
  if (!content.title.empty()) args.set("title", content.title);
  if (!content.subtitle.empty()) args.set("subtitle", content.subtitle);
  if (!content.body.empty()) args.set("body", content.body);
  args.set("userInfo", content.userInfo);
  if (!content.categoryIdentifier.empty()) args.set("categoryId", content.categoryIdentifier);
  return args;
}

// Copies key's string into out. An absent key leaves out untouched and succeeds; a non-string
// writes error, prefixed with field ("delivered.title must be a string"), and fails.
bool readOptionalText(const JsObject& object, std::string_view key, const std::string& field,
                      std::string& out, std::string& error) {
  const JsValue* value = object.find(key);
  if (value == nullptr) return true;
  if (!value->isString()) {
    error = field + "." + std::string(key) + " must be a string";
    return false;
  }
  out = *value->asString();
  return true;
}

}  // namespace

// Parses the device-channel form back into a Notification: id must be a string, title, subtitle,
// body and categoryId are optional strings, and userInfo is an optional object or null. On failure
// it returns nullopt and writes error naming field, so callers can point at the bad element, as
// setDelivered does with "notifications[2]".
std::optional<platform::Notification> notificationFromArgs(const JsValue& value,
                                                           const std::string& field,
                                                           std::string& error) {
  const JsObject* object = value.asObject();
  if (object == nullptr) {
    error = field + " must be an object";
    return std::nullopt;
  }
  platform::Notification notification;
  auto& content = notification.request.content;
  const JsValue* id = object->find("id");
  if (id == nullptr || !id->isString()) {
    error = field + ".id must be a string";
    return std::nullopt;
  }
  notification.request.identifier = *id->asString();
  // The first bad field stops the chain, so error names only that field.
  if (!readOptionalText(*object, "title", field, content.title, error) ||
      !readOptionalText(*object, "subtitle", field, content.subtitle, error) ||
      !readOptionalText(*object, "body", field, content.body, error) ||
      !readOptionalText(*object, "categoryId", field, content.categoryIdentifier, error)) {
    return std::nullopt;
  }
  // A null userInfo is accepted and leaves the default value, the same as omitting the key.
  if (const JsValue* userInfo = object->find("userInfo"); userInfo != nullptr) {
    if (userInfo->isObject()) {
      content.userInfo = *userInfo->asObject();
    } else if (!userInfo->isNull()) {
      error = field + ".userInfo must be an object or null";
      return std::nullopt;
    }
  }
  return notification;
}

EmulatedNotificationCenter::EmulatedNotificationCenter(Journal& journal) : journal_(journal) {}

// Waiting requests are denied under the lock first, which posts their completions; drain is called
// after the lock is released, since each posted task takes mutex_ itself.
EmulatedNotificationCenter::~EmulatedNotificationCenter() {
  {
    MutexLock lock(mutex_);
    settleWaitingLocked({false, std::string(kStoppedBeforeAnswer)});
  }
  worker_.drain();
}

void EmulatedNotificationCenter::getNotificationSettings(SettingsCompletion completion) {
  journal_.append(std::string(kComponent), "getSettings");
  // The status is read when the task runs, not when the call is made, so it reflects any settle
  // that ran before it.
  worker_.post([this, completion = std::move(completion)] {
    platform::NotificationSettings settings;
    {
      MutexLock lock(mutex_);
      settings.authorizationStatus = status_;
    }
    completion(settings);
  });
}

void EmulatedNotificationCenter::requestAuthorization(platform::AuthorizationOptions options,
                                                      AuthorizationCompletion completion) {
  // A held request is queued before it is journaled, so that whoever learns of it from the
  // journal finds it waiting.
  std::optional<AuthorizationAnswer> answer;
  {
    MutexLock lock(mutex_);
    // Only a request made while prompting with no preset answer waits; otherwise the preset, or a
    // default AuthorizationAnswer when none is set, answers it.
    if (prompting_ && !preset_) {
      waiting_.push_back({options, std::move(completion)});
    } else {
      answer = preset_.value_or(AuthorizationAnswer{});
    }
  }
  journal_.append(std::string(kComponent), "requestAuthorization", {{"options", options}});
  // settle is called under mutex_ here as at every other call site, so its posts are serialised
  // with those settleWaitingLocked makes.
  if (answer) {
    MutexLock lock(mutex_);
    settle(std::move(completion), std::move(*answer));
  }
}

// Answers one request on the worker. An error description leaves status_ as it was and completes
// with (false, error); otherwise status_ becomes authorized or denied, is kept in the store, and
// the completion gets granted with no error. So granted=true with an error still reports false.
// The completion runs after the lock is released.
void EmulatedNotificationCenter::settle(AuthorizationCompletion completion,
                                        AuthorizationAnswer answer) {
  worker_.post([this, completion = std::move(completion), answer = std::move(answer)] {
    std::optional<platform::ServiceError> error;
    {
      MutexLock lock(mutex_);
      if (answer.errorDescription) {
        error = authorizationError(*answer.errorDescription);
      } else {
        status_ =
            answer.granted ? platform::kAuthorizationAuthorized : platform::kAuthorizationDenied;
        keepStatus();
      }
    }
    completion(answer.granted && !error, std::move(error));
  });
}

// Caller must hold mutex_. Hands each waiting completion to settle with the same answer, empties
// the queue and returns how many were answered, which the device actions report as "answered".
std::size_t EmulatedNotificationCenter::settleWaitingLocked(const AuthorizationAnswer& answer) {
  const std::size_t count = waiting_.size();
  for (auto& request : waiting_) settle(std::move(request.completion), answer);
  waiting_.clear();
  return count;
}

void EmulatedNotificationCenter::getDeliveredNotifications(DeliveredCompletion completion) {
  journal_.append(std::string(kComponent), "getDelivered");
  worker_.post([this, completion = std::move(completion)] { completion(delivered()); });
}

// Every delivered notification whose identifier is listed is removed; identifiers not present are
// ignored. The journal entry is written before the lock is taken.
void EmulatedNotificationCenter::removeDeliveredNotifications(
    std::vector<std::string> identifiers) {
  journal_.append(std::string(kComponent), "removeDelivered",
                  {{"identifiers", JsArray(identifiers.begin(), identifiers.end())}});
  MutexLock lock(mutex_);
  std::erase_if(delivered_, [&](const platform::Notification& n) {
    return std::find(identifiers.begin(), identifiers.end(), n.request.identifier) !=
           identifiers.end();
  });
  keepDelivered();
}

void EmulatedNotificationCenter::removeAllDeliveredNotifications() {
  journal_.append(std::string(kComponent), "removeAllDelivered");
  MutexLock lock(mutex_);
  delivered_.clear();
  keepDelivered();
}

// Caller holds mutex_. The status is kept as a number, which keepIn casts back.
void EmulatedNotificationCenter::keepStatus() {
  kept_.write("authorization", static_cast<double>(status_));
}

// Caller holds mutex_. Rewrites the whole list in the device-channel form, which keepIn parses
// back with notificationFromArgs.
void EmulatedNotificationCenter::keepDelivered() {
  JsArray list;
  for (const auto& notification : delivered_) list.emplace_back(notificationToArgs(notification));
  kept_.write("delivered", std::move(list));
}

// Binds the centre to store and replaces in-memory state with what it holds: a missing or
// non-numeric status means not determined, and delivered entries that fail to parse are skipped
// without a report.
void EmulatedNotificationCenter::keepIn(Store& store) {
  MutexLock lock(mutex_);
  kept_ = KeptScope(&store, Keeper::device, std::string(kComponent));
  status_ = platform::kAuthorizationNotDetermined;
  if (std::optional<JsValue> status = kept_.read("authorization"); status && status->isNumber()) {
    status_ = static_cast<platform::AuthorizationStatus>(*status->asNumber());
  }
  delivered_.clear();
  if (std::optional<JsValue> list = kept_.read("delivered"); list && list->isArray()) {
    std::string error;
    for (const JsValue& item : *list->asArray()) {
      if (auto notification = notificationFromArgs(item, "delivered", error)) {
        delivered_.push_back(std::move(*notification));
      }
    }
  }
}

void EmulatedNotificationCenter::setRouting(NotificationRouting routing) {
  MutexLock lock(mutex_);
  routing_ = std::move(routing);
}

// Copies the willPresent callback under mutex_ and calls it without the lock, so the callback may
// call back into the centre. No callback, or one returning nullopt, gives 0. Only the alert flag
// adds the notification to the delivered list; the flags are returned as the callback gave them.
platform::PresentationOptions EmulatedNotificationCenter::present(
    const platform::Notification& notification) {
  decltype(routing_.willPresent) willPresent;
  {
    MutexLock lock(mutex_);
    willPresent = routing_.willPresent;
  }
  const platform::PresentationOptions flags =
      willPresent ? willPresent(notification).value_or(0) : 0;
  if (flags & platform::kPresentationAlert) deliver(notification);
  return flags;
}

// A notification with the same identifier is replaced: the old one is removed and the new one
// appended, so redelivering "a" moves it to the end of the list.
void EmulatedNotificationCenter::deliver(const platform::Notification& notification) {
  MutexLock lock(mutex_);
  std::erase_if(delivered_, [&](const platform::Notification& n) {
    return n.request.identifier == notification.request.identifier;
  });
  delivered_.push_back(notification);
  keepDelivered();
}

// Same copy-then-call pattern as present; with no callback the response counts as unhandled.
bool EmulatedNotificationCenter::respond(const platform::NotificationResponse& response) {
  decltype(routing_.didReceiveResponse) didReceiveResponse;
  {
    MutexLock lock(mutex_);
    didReceiveResponse = routing_.didReceiveResponse;
  }
  return didReceiveResponse && didReceiveResponse(response);
}

void EmulatedNotificationCenter::setAuthorizationStatus(platform::AuthorizationStatus status) {
  MutexLock lock(mutex_);
  status_ = status;
  keepStatus();
}

// The answer is stored as preset_, so it also answers each later request at once until
// clearAuthorizationAnswer, and it settles the requests already waiting.
void EmulatedNotificationCenter::answerAuthorization(bool granted,
                                                     std::optional<std::string> errorDescription) {
  MutexLock lock(mutex_);
  preset_ = AuthorizationAnswer{granted, std::move(errorDescription)};
  settleWaitingLocked(*preset_);
}

// Later requests wait again if prompting is on, or get the default answer if it is off.
void EmulatedNotificationCenter::clearAuthorizationAnswer() {
  MutexLock lock(mutex_);
  preset_.reset();
}

// Turning prompting off answers everything waiting with the preset or default answer and returns
// the count; turning it on answers nothing and returns 0.
std::size_t EmulatedNotificationCenter::setPrompting(bool enabled) {
  MutexLock lock(mutex_);
  prompting_ = enabled;
  return enabled ? 0 : settleWaitingLocked(preset_.value_or(AuthorizationAnswer{}));
}

bool EmulatedNotificationCenter::prompting() const {
  MutexLock lock(mutex_);
  return prompting_;
}

// Answers only the requests waiting now, without storing a preset, so the next request waits again
// while prompting is on.
std::size_t EmulatedNotificationCenter::answerPrompt(bool granted) {
  MutexLock lock(mutex_);
  return settleWaitingLocked({granted, std::nullopt});
}

// Options of the waiting requests in arrival order.
std::vector<platform::AuthorizationOptions> EmulatedNotificationCenter::pendingPrompts() const {
  MutexLock lock(mutex_);
  std::vector<platform::AuthorizationOptions> options;
  for (const auto& request : waiting_) options.push_back(request.options);
  return options;
}

std::vector<platform::Notification> EmulatedNotificationCenter::delivered() const {
  MutexLock lock(mutex_);
  return delivered_;
}

// Each action checks its arguments and returns a failure naming the action and the bad argument
// before touching any state.
void EmulatedNotificationCenter::registerActions(DeviceActions& actions) {
  actions.add("notifications.setAuthorizationStatus", [this](const JsObject& args) {
    const JsValue* status = args.find("status");
    // A missing or non-numeric status, or one platform::exactInteger does not accept, is refused;
    // an accepted integer is stored as the status.
    const std::optional<long long> raw = status != nullptr && status->isNumber()
                                             ? platform::exactInteger(*status->asNumber())
                                             : std::nullopt;
    if (!raw) {
      return DeviceResult::failure(
          "notifications.setAuthorizationStatus: \"status\" must be an "
          "integer");
    }
    setAuthorizationStatus(*raw);
    return DeviceResult::success();
  });
  actions.add("notifications.answerAuthorization", [this](const JsObject& args) {
    const JsValue* granted = args.find("granted");
    const JsValue* error = args.find("error");
    if (granted == nullptr || !granted->isBoolean()) {
      return DeviceResult::failure(
          "notifications.answerAuthorization: \"granted\" must be a "
          "boolean");
    }
    if (error != nullptr && !error->isString()) {
      return DeviceResult::failure(
          "notifications.answerAuthorization: \"error\" must be a "
          "string");
    }
    // With no error the request is granted or denied; with one, it fails with that description.
    answerAuthorization(*granted->asBoolean(),
                        error != nullptr ? std::optional(*error->asString()) : std::nullopt);
    return DeviceResult::success();
  });
  actions.add("notifications.clearAuthorizationAnswer", [this](const JsObject&) {
    clearAuthorizationAnswer();
    return DeviceResult::success();
  });
  actions.add("notifications.setPrompting", [this](const JsObject& args) {
    const JsValue* enabled = args.find("enabled");
    if (enabled == nullptr || !enabled->isBoolean()) {
      return DeviceResult::failure("notifications.setPrompting: \"enabled\" must be a boolean");
    }
    // Replies with how many waiting requests turning prompting off answered.
    const std::size_t answered = setPrompting(*enabled->asBoolean());
    return DeviceResult::success(JsObject{{"answered", static_cast<double>(answered)}});
  });
  actions.add("notifications.pendingPrompts", [this](const JsObject&) {
    JsArray requests;
    for (const auto options : pendingPrompts())
      requests.emplace_back(JsObject{{"options", options}});
    return DeviceResult::success(
        JsObject{{"prompting", prompting()}, {"requests", std::move(requests)}});
  });
  actions.add("notifications.answerPrompt", [this](const JsObject& args) {
    const JsValue* granted = args.find("granted");
    if (granted == nullptr || !granted->isBoolean()) {
      return DeviceResult::failure("notifications.answerPrompt: \"granted\" must be a boolean");
    }
    const std::size_t answered = answerPrompt(*granted->asBoolean());
    return DeviceResult::success(JsObject{{"answered", static_cast<double>(answered)}});
  });
  actions.add("notifications.setDelivered", [this](const JsObject& args) {
    const JsValue* list = args.find("notifications");
    if (list == nullptr || !list->isArray()) {
      return DeviceResult::failure(
          "notifications.setDelivered: \"notifications\" must be an "
          "array");
    }
    // Every element is parsed before delivered_ is touched, so one bad element, such as
    // notifications[1] with no id, fails the whole action and leaves the list as it was. Duplicate
    // identifiers are kept as given.
    std::vector<platform::Notification> notifications;
    std::string error;
    for (std::size_t i = 0; i < list->asArray()->size(); ++i) {
      auto notification = notificationFromArgs((*list->asArray())[i],
                                               "notifications[" + std::to_string(i) + "]", error);
      if (!notification) return DeviceResult::failure("notifications.setDelivered: " + error);
      notifications.push_back(std::move(*notification));
    }
    MutexLock lock(mutex_);
    delivered_ = std::move(notifications);
    keepDelivered();
    return DeviceResult::success();
  });
  actions.add("notifications.present", [this](const JsObject& args) {
    std::string error;
    const JsValue* value = args.find("notification");
    // A missing key and a malformed notification get distinct messages.
    auto notification = value ? notificationFromArgs(*value, "notification", error) : std::nullopt;
    if (!notification) {
      return DeviceResult::failure("notifications.present: " +
                                   (value ? error : "\"notification\" is missing"));
    }
    return DeviceResult::success(JsObject{{"flags", present(*notification)}});
  });
  actions.add("notifications.respond", [this](const JsObject& args) {
    std::string error;
    const JsValue* value = args.find("notification");
    auto notification = value ? notificationFromArgs(*value, "notification", error) : std::nullopt;
    if (!notification) {
      return DeviceResult::failure("notifications.respond: " +
                                   (value ? error : "\"notification\" is missing"));
    }
    const JsValue* action = args.find("action");
    if (action == nullptr || !action->isString()) {
      return DeviceResult::failure(
          "notifications.respond: \"action\" must be \"default\", "
          "\"dismiss\" or an action identifier");
    }
    const JsValue* text = args.find("text");
    if (text != nullptr && !text->isString()) {
      return DeviceResult::failure("notifications.respond: \"text\" must be a string");
    }
    platform::NotificationResponse response{std::move(*notification), *action->asString(),
                                            std::nullopt};
    // The short names "default" and "dismiss" map to the platform's identifiers; any other string
    // passes through as a custom action identifier.
    if (response.actionIdentifier == "default") {
      response.actionIdentifier = platform::kDefaultActionIdentifier;
    } else if (response.actionIdentifier == "dismiss") {
      response.actionIdentifier = platform::kDismissActionIdentifier;
    }
    if (text != nullptr) response.userText = *text->asString();
    return DeviceResult::success(JsObject{{"handled", respond(response)}});
  });
  // Replies with the delivered list in the same form setDelivered and the store take.
  actions.add("notifications.delivered", [this](const JsObject&) {
    JsArray list;
    for (const auto& notification : delivered())
      list.emplace_back(notificationToArgs(notification));
    return DeviceResult::success(JsObject{{"notifications", std::move(list)}});
  });
}

}  // namespace host
