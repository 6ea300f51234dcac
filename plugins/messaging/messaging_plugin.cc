/*
 * Connects the web layer's messaging calls to the platform messaging service and user-notification
 * centre, and turns their callbacks into listener events. The constructor only registers the
 * method table. load builds a shared ServiceObject, which the messaging service keeps as its
 * delegate and the bridge keeps as its notification handler, and then subscribes the plugin to the
 * application notification centre for device tokens and remote notifications. Service-backed
 * methods reach that object through serviceFor, so before load, or without the services, they
 * reject at once. Results arrive later through completion lambdas that capture the call and the
 * bridge pointer.
 */
#include "plugins/messaging/messaging_plugin.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/app_core.h"
#include "platform/bridge.h"
#include "platform/call_guard.h"
#include "platform/environment.h"
#include "platform/messaging_service.h"
#include "platform/user_notification_center.h"
#include "platform/user_notifications.h"

namespace plugins {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;
using platform::PluginCallPtr;

// Registration and the log tag.
constexpr std::string_view kIdentifier = "FirebaseMessagingPlugin";
constexpr std::string_view kWebName = "FirebaseMessaging";
constexpr std::string_view kLogTag = "FirebaseMessaging";

// Setting, presentation texts and the permission-request flag text.
constexpr std::string_view kPresentationOptionsKey = "presentationOptions";
constexpr std::string_view kBadge = "badge";
constexpr std::string_view kSound = "sound";
constexpr std::string_view kAlert = "alert";
constexpr std::string_view kCriticalAlert = "criticalAlert";
constexpr std::string_view kUnrecognizedPresentationLine = "Unrecogizned presentation option: ";

// Events and their keys.
constexpr std::string_view kTokenReceived = "tokenReceived";
constexpr std::string_view kNotificationReceived = "notificationReceived";
constexpr std::string_view kNotificationActionPerformed = "notificationActionPerformed";
constexpr std::string_view kTap = "tap";
constexpr std::string_view kDismiss = "dismiss";

// Option, result and event keys.
constexpr std::string_view kTopicKey = "topic";
constexpr std::string_view kNotificationsKey = "notifications";
constexpr std::string_view kNotificationKey = "notification";
constexpr std::string_view kTokenKey = "token";
constexpr std::string_view kReceiveKey = "receive";
constexpr std::string_view kIsSupportedKey = "isSupported";
constexpr std::string_view kActionIdKey = "actionId";
constexpr std::string_view kInputValueKey = "inputValue";
// The notification object's keys.
constexpr std::string_view kBodyKey = "body";
constexpr std::string_view kDataKey = "data";
constexpr std::string_view kIdKey = "id";
constexpr std::string_view kSubtitleKey = "subtitle";
constexpr std::string_view kTitleKey = "title";

// Permission states.
constexpr std::string_view kPrompt = "prompt";
constexpr std::string_view kDenied = "denied";
constexpr std::string_view kGranted = "granted";

// Messages.
constexpr std::string_view kTopicMissing = "topic must be provided.";
constexpr std::string_view kNotificationsMissing = "notifications must be provided.";
constexpr std::string_view kNotificationsInvalid = "The provided notifications are invalid.";
constexpr std::string_view kNotImplemented = "Not implemented on iOS.";
// A call that reaches a service-backed method before load (or in a program without the
// services) is rejected with this rather than left unanswered.
constexpr std::string_view kNotLoaded = "FirebaseMessaging is not loaded.";

// A function-local static that is built on first use and shared by every caller. Callers that
// return it by value get their own copy of the three strings.
const std::vector<std::string>& defaultPresentationOptions() {
  static const std::vector<std::string> options{std::string(kBadge), std::string(kSound),
                                                std::string(kAlert)};
  return options;
}

// The setting taken whole: an array of strings only, else the default list.
std::vector<std::string> presentationOptionsFrom(const std::optional<JsValue>& setting) {
  // A missing setting, or any value that is not an array, falls back to the defaults.
  const JsArray* array = setting ? setting->asArray() : nullptr;
  if (array == nullptr) return defaultPresentationOptions();
  std::vector<std::string> options;
  for (const JsValue& entry : *array) {
    const std::string* text = entry.asString();
    // One non-string entry discards the whole setting, not just that entry: ["badge", 3] yields
    // badge, sound and alert. An empty array is kept as an empty list, so willPresent later sets
    // no presentation flags.
    if (text == nullptr) return defaultPresentationOptions();
    options.push_back(*text);
  }
  return options;
}

// Maps the centre's authorization status to the web layer's three permission words. Authorized,
// provisional and ephemeral all count as granted, and any status not listed here reads as prompt.
std::string_view permissionState(platform::AuthorizationStatus status) {
  switch (status) {
    case platform::kAuthorizationDenied:
      return kDenied;
    case platform::kAuthorizationAuthorized:
    case platform::kAuthorizationProvisional:
    case platform::kAuthorizationEphemeral:
      return kGranted;
    default:
      return kPrompt;
  }
}

// Without a bridge the user info is returned as it stands. When the bridge's conversion fails, an
// empty object takes its place, so the data key always holds an object. Dates are left
// unformatted, as the flag says.
JsObject coerce(platform::Bridge* bridge, const platform::UserInfo& userInfo) {
  if (bridge == nullptr) return userInfo;
  return bridge->coerceToJs(userInfo, /*formatDatesAsStrings=*/false).value_or(JsObject{});
}

// Builds the web form of a notification from its request: identifier as id, the content's text
// fields, and the user info coerced into data. Every key is set, even when its text is empty.
JsObject notificationObject(platform::Bridge* bridge, const platform::Notification& notification) {
  const auto& content = notification.request.content;
  JsObject object;
  object.set(std::string(kBodyKey), content.body);
  object.set(std::string(kDataKey), coerce(bridge, content.userInfo));
  object.set(std::string(kIdKey), notification.request.identifier);
  object.set(std::string(kSubtitleKey), content.subtitle);
  object.set(std::string(kTitleKey), content.title);
  return object;
}

// Logs the error through the bridge log, then rejects with its localized description.
void rejectWithServiceError(platform::Bridge* bridge, const PluginCallPtr& call,
                            const platform::ServiceError& error) {
  platform::logServiceError(bridge, kLogTag, error);
  call->reject(error.localizedDescription);
}

// Settles `call` from an error completion: no data on success, the service-error path otherwise.
platform::MessagingService::ErrorCompletion settleFromError(platform::Bridge* bridge,
                                                            PluginCallPtr call) {
  // The completion keeps its own copy of the call pointer, so the answer can come long after the
  // method has returned. The bridge is captured as a raw pointer.
  return [bridge, call = std::move(call)](std::optional<platform::ServiceError> error) {
    if (error) {
      rejectWithServiceError(bridge, call, *error);
    } else {
      call->resolve();
    }
  };
}

}  // namespace

// The plugin's handle on its services: the messaging delegate and the router's handler. It sends
// the plugin's listener events. The messaging service and the router hold it weakly and may call
// it on their own threads, so the plugin detaches it when destroyed: a callback that runs after
// that does nothing, and the detaching waits for one that is running on another thread (the
// guard). Callbacks run with no lock held: they call the service and the bridge.
class MessagingPlugin::ServiceObject final : public platform::NotificationHandler,
                                             public platform::MessagingDelegate {
 public:
  // The presentation options are fixed here. A setting change after load does not reach an object
  // that already exists.
  ServiceObject(MessagingPlugin& plugin, std::vector<std::string> presentationOptions,
                platform::MessagingService& messaging,
                platform::UserNotificationCenter& notifications)
      : plugin_(plugin),
        presentationOptions_(std::move(presentationOptions)),
        messaging_(messaging),
        notifications_(notifications) {}

  platform::MessagingService& messaging() const { return messaging_; }
  platform::UserNotificationCenter& notifications() const { return notifications_; }
  const std::vector<std::string>& presentationOptions() const { return presentationOptions_; }

  // Called only from the plugin's destructor. After it, each callback below returns early without
  // touching plugin_.
  void detach() { guard_.close(); }

  // Runs for a notification that arrives while the app is in the foreground. It reports the
  // message to the messaging service, sends notificationReceived, and returns the flags the router
  // should present. A detached object returns 0, which presents nothing.
  platform::PresentationOptions willPresent(const platform::Notification& notification) override {
    platform::CallGuard::Scope attached(guard_);
    if (!attached) return 0;
    messaging_.appDidReceiveMessage(notification.request.content.userInfo);
    JsObject data;
    data.set(std::string(kNotificationKey), notificationObject(plugin_.bridge(), notification));
    plugin_.sendEvent(kNotificationReceived, std::move(data));
    platform::PresentationOptions flags = 0;
    // Options are matched exactly. "criticalAlert" and any other text add no flag and are written
    // to standard output when one exists, so ["badge","criticalAlert"] presents only the badge.
    for (const std::string& option : presentationOptions_) {
      if (option == kBadge) {
        flags |= platform::kPresentationBadge;
      } else if (option == kSound) {
        flags |= platform::kPresentationSound;
      } else if (option == kAlert) {
        flags |= platform::kPresentationAlert;
      } else if (auto* out = platform::env().standardOutput) {
        out->writeLine(std::string(kUnrecognizedPresentationLine) + option);
      }
    }
    return flags;
  }

  // Runs when the user acts on a notification. It reports the message to the messaging service,
  // then sends notificationActionPerformed with the notification and the action.
  void didReceiveResponse(const platform::NotificationResponse& response) override {
    platform::CallGuard::Scope attached(guard_);
    if (!attached) return;
    messaging_.appDidReceiveMessage(response.notification.request.content.userInfo);
    JsObject data;
    data.set(std::string(kNotificationKey),
             notificationObject(plugin_.bridge(), response.notification));
    const std::string& action = response.actionIdentifier;
    // The platform's default and dismiss identifiers become "tap" and "dismiss". A custom action
    // identifier passes through unchanged.
    if (action == platform::kDefaultActionIdentifier) {
      data.set(std::string(kActionIdKey), kTap);
    } else if (action == platform::kDismissActionIdentifier) {
      data.set(std::string(kActionIdKey), kDismiss);
    } else {
      data.set(std::string(kActionIdKey), action);
    }
    // inputValue is added only when the response carries typed text, so an action with no text
    // field has no such key.
    if (response.userText) data.set(std::string(kInputValueKey), *response.userText);
    plugin_.sendEvent(kNotificationActionPerformed, std::move(data));
  }

  void didReceiveRegistrationToken(const std::optional<std::string>& token) override {
    platform::CallGuard::Scope attached(guard_);
    // A null token sends nothing, and an event goes out only while the object is still attached.
    if (attached && token) plugin_.sendEvent(kTokenReceived, {{std::string(kTokenKey), *token}});
  }

 private:
  // Closed by detach(): the plugin is reached only inside a scope of it.
  platform::CallGuard guard_;
  // The service and the router can keep this object alive after the plugin is gone, so this
  // reference may outlive its target. It is read only inside a guard scope.
  MessagingPlugin& plugin_;
  const std::vector<std::string> presentationOptions_;
  // These refer to the environment's services, which this object does not own.
  platform::MessagingService& messaging_;
  platform::UserNotificationCenter& notifications_;
};

// Registers the web-callable method table. createChannel, deleteChannel and listChannels all
// answer unimplemented. No service is touched until load.
MessagingPlugin::MessagingPlugin(platform::Bridge* bridge) : Plugin(bridge) {
  setRegistration(std::string(kIdentifier), std::string(kWebName));
  using platform::ReturnKind;
  addMethods<MessagingPlugin>({
      {"checkPermissions", ReturnKind::kPromise, &MessagingPlugin::checkPermissions},
      {"requestPermissions", ReturnKind::kPromise, &MessagingPlugin::requestPermissions},
      {"isSupported", ReturnKind::kPromise, &MessagingPlugin::isSupported},
      {"getToken", ReturnKind::kPromise, &MessagingPlugin::getToken},
      {"deleteToken", ReturnKind::kPromise, &MessagingPlugin::deleteToken},
      {"getDeliveredNotifications", ReturnKind::kPromise,
       &MessagingPlugin::getDeliveredNotifications},
      {"removeDeliveredNotifications", ReturnKind::kPromise,
       &MessagingPlugin::removeDeliveredNotifications},
      {"removeAllDeliveredNotifications", ReturnKind::kPromise,
       &MessagingPlugin::removeAllDeliveredNotifications},
      {"subscribeToTopic", ReturnKind::kPromise, &MessagingPlugin::subscribeToTopic},
      {"unsubscribeFromTopic", ReturnKind::kPromise, &MessagingPlugin::unsubscribeFromTopic},
      {"createChannel", ReturnKind::kPromise, &MessagingPlugin::notImplemented},
      {"deleteChannel", ReturnKind::kPromise, &MessagingPlugin::notImplemented},
      {"listChannels", ReturnKind::kPromise, &MessagingPlugin::notImplemented},
  });
}

MessagingPlugin::~MessagingPlugin() {
  // observedCenter_ is set only when load found a notification centre, so an unloaded plugin skips
  // this. The observer lambdas capture this, which is why they are removed before the plugin goes
  // away.
  if (observedCenter_ != nullptr) observedCenter_->removeObserver(this);
  if (service_) service_->detach();
}

void MessagingPlugin::sendEvent(std::string_view event, platform::JsObject data) {
  if (bridge() != nullptr) {
    bridge()->notifyListeners(*this, event, std::move(data), /*retainUntilConsumed=*/true);
  }
}

void MessagingPlugin::load() {
  // A second call returns here, so the delegate, the handler and the observers are installed only
  // once.
  if (service_) return;
  platform::Environment& environment = platform::env();
  // ServiceObject holds references to both services, so a missing one leaves service_ null.
  // serviceFor then turns that into the "not loaded" rejection.
  if (environment.messaging == nullptr || environment.userNotifications == nullptr) return;

  std::optional<JsValue> setting;
  // Read before the object is built, because its presentation options are fixed at construction.
  if (bridge() != nullptr) setting = bridge()->pluginSetting(*this, kPresentationOptionsKey);

  // Creating the service object, in this order: default app, remote-notification registration,
  // messaging delegate, router handler.
  if (environment.appCore != nullptr) platform::configureDefaultAppIfNeeded(*environment.appCore);
  if (environment.uikit != nullptr) {
    environment.uikit->sharedApplication().registerForRemoteNotifications();
  }
  // A shared object: the messaging service and the bridge hold it weakly, and service_ is the
  // reference that keeps it alive.
  auto service =
      std::make_shared<ServiceObject>(*this, presentationOptionsFrom(setting),
                                      *environment.messaging, *environment.userNotifications);
  environment.messaging->setDelegate(service);
  if (bridge() != nullptr) bridge()->setNotificationHandler(service);
  service_ = std::move(service);

  if (environment.notificationCenter != nullptr) {
    observedCenter_ = environment.notificationCenter;
    // Both observers are keyed by this plugin, which is how the destructor removes them.
    observedCenter_->addObserver(
        this, std::string(platform::kRemoteNotificationRegistrationName),
        [this](const platform::AppNotification& n) { deviceTokenRegistered(n); });
    observedCenter_->addObserver(
        this, std::string(platform::kDidReceiveRemoteNotificationName),
        [this](const platform::AppNotification& n) { remoteNotificationReceived(n); });
  }
}

MessagingPlugin::ServiceObject* MessagingPlugin::serviceFor(const PluginCallPtr& call) const {
  // Rejects and still returns null. Callers must return without answering, because the call is
  // already settled.
  if (!service_) call->reject(std::string(kNotLoaded));
  return service_.get();
}

void MessagingPlugin::checkPermissions(const PluginCallPtr& call) {
  ServiceObject* service = serviceFor(call);
  if (service == nullptr) return;
  // The completion captures only the call, not the service or the plugin.
  service->notifications().getNotificationSettings([call](platform::NotificationSettings settings) {
    call->resolve({{std::string(kReceiveKey), permissionState(settings.authorizationStatus)}});
  });
}

void MessagingPlugin::requestPermissions(const PluginCallPtr& call) {
  ServiceObject* service = serviceFor(call);
  if (service == nullptr) return;
  // Badge, sound and alert are always requested. Critical-alert permission is added only when the
  // presentationOptions setting lists "criticalAlert": ["alert","criticalAlert"] requests all
  // four.
  platform::AuthorizationOptions options =
      platform::kAuthorizationBadge | platform::kAuthorizationSound | platform::kAuthorizationAlert;
  const auto& presentation = service->presentationOptions();
  if (std::find(presentation.begin(), presentation.end(), kCriticalAlert) != presentation.end()) {
    options |= platform::kAuthorizationCriticalAlert;
  }
  service->notifications().requestAuthorization(
      options,
      [bridge = bridge(), call](bool granted, std::optional<platform::ServiceError> error) {
        if (error) {
          rejectWithServiceError(bridge, call, *error);
        } else {
          // A refusal without an error resolves as "denied", never as "prompt".
          call->resolve({{std::string(kReceiveKey), granted ? kGranted : kDenied}});
        }
      });
}

void MessagingPlugin::isSupported(const PluginCallPtr& call) {
  // Answers true without checking the services, so it resolves even on an unloaded plugin.
  call->resolve({{std::string(kIsSupportedKey), true}});
}

void MessagingPlugin::getToken(const PluginCallPtr& call) {
  ServiceObject* service = serviceFor(call);
  if (service == nullptr) return;
  // Auto-init is switched on as a side effect of every getToken call, before the token is
  // requested.
  service->messaging().setAutoInitEnabled(true);
  service->messaging().token(
      [bridge = bridge(), call](std::optional<std::string> token,
                                std::optional<platform::ServiceError> error) {
        if (error) {
          rejectWithServiceError(bridge, call, *error);
          return;
        }
        JsObject result;
        // A success with no token resolves with an empty object that has no token key.
        if (token) result.set(std::string(kTokenKey), std::move(*token));
        call->resolve(std::move(result));
      });
}

void MessagingPlugin::deleteToken(const PluginCallPtr& call) {
  ServiceObject* service = serviceFor(call);
  if (service == nullptr) return;
  // On success the call resolves with no data. On failure it is logged and rejected.
  service->messaging().deleteToken(settleFromError(bridge(), call));
}

void MessagingPlugin::getDeliveredNotifications(const PluginCallPtr& call) {
  ServiceObject* service = serviceFor(call);
  if (service == nullptr) return;
  service->notifications().getDeliveredNotifications(
      [bridge = bridge(), call](std::vector<platform::Notification> delivered) {
        // The delivered notifications keep their order, each converted by notificationObject.
        JsArray notifications;
        notifications.reserve(delivered.size());
        for (const auto& notification : delivered) {
          notifications.emplace_back(notificationObject(bridge, notification));
        }
        call->resolve({{std::string(kNotificationsKey), std::move(notifications)}});
      });
}

void MessagingPlugin::removeDeliveredNotifications(const PluginCallPtr& call) {
  // Validation is all-or-nothing, and any failure rejects with nothing removed. A missing or
  // non-array notifications option, or any non-object entry, gets the "must be provided" message.
  const std::optional<JsArray> entries = call->getArray(kNotificationsKey);
  if (!entries || !std::all_of(entries->begin(), entries->end(),
                               [](const JsValue& entry) { return entry.isObject(); })) {
    call->reject(std::string(kNotificationsMissing));
    return;
  }
  std::vector<std::string> identifiers;
  identifiers.reserve(entries->size());
  for (const JsValue& entry : *entries) {
    const JsValue* id = entry.asObject()->find(kIdKey);
    // A missing or non-string id in any entry gets the "invalid" message, even when earlier
    // entries were fine.
    if (id == nullptr || !id->isString()) {
      call->reject(std::string(kNotificationsInvalid));
      return;
    }
    identifiers.push_back(*id->asString());
  }
  // Without a loaded plugin nothing is removed, but the call still resolves.
  if (service_) service_->notifications().removeDeliveredNotifications(std::move(identifiers));
  call->resolve();
}

void MessagingPlugin::removeAllDeliveredNotifications(const PluginCallPtr& call) {
  // Resolves at once, without waiting for the centre, loaded or not.
  if (service_) service_->notifications().removeAllDeliveredNotifications();
  call->resolve();
}

void MessagingPlugin::subscribeToTopic(const PluginCallPtr& call) {
  changeTopic(call, &platform::MessagingService::subscribe);
}

void MessagingPlugin::unsubscribeFromTopic(const PluginCallPtr& call) {
  changeTopic(call, &platform::MessagingService::unsubscribe);
}

// The topic is checked before the service, so a missing topic gets the topic message even on an
// unloaded plugin.
void MessagingPlugin::changeTopic(const PluginCallPtr& call, TopicOperation operation) {
  std::optional<std::string> topic = call->getString(kTopicKey);
  if (!topic) {
    call->reject(std::string(kTopicMissing));
    return;
  }
  ServiceObject* service = serviceFor(call);
  if (service == nullptr) return;
  (service->messaging().*operation)(std::move(*topic), settleFromError(bridge(), call));
}

void MessagingPlugin::notImplemented(const PluginCallPtr& call) {
  // Answers with the unimplemented kind, which is distinct from a rejection.
  call->unimplemented(std::string(kNotImplemented));
}

void MessagingPlugin::deviceTokenRegistered(const platform::AppNotification& notification) {
  // Only a byte payload is taken as the device token. Any other object, or an unloaded plugin, is
  // ignored.
  const auto* deviceToken = std::get_if<platform::Bytes>(&notification.object);
  if (deviceToken != nullptr && service_) service_->messaging().setApnsToken(*deviceToken);
}

// Handles remote notifications that come through the application notification centre rather than
// the router. Only the data key is filled, so this event's notification has no id, title, subtitle
// or body.
void MessagingPlugin::remoteNotificationReceived(const platform::AppNotification& notification) {
  if (!service_) return;
  JsObject data;
  // With no user info, the message is not reported to the messaging service, and data stays an
  // empty object.
  if (notification.userInfo) {
    service_->messaging().appDidReceiveMessage(*notification.userInfo);
    data = coerce(bridge(), *notification.userInfo);
  }
  JsObject payloadOnly;
  payloadOnly.set(std::string(kDataKey), std::move(data));
  sendEvent(kNotificationReceived, {{std::string(kNotificationKey), std::move(payloadOnly)}});
}

}  // namespace plugins
