// The messaging plugin, web name "FirebaseMessaging": notification permission, the registration
// token, topics, the delivered notifications, foreground presentation, and the listener events
// "tokenReceived", "notificationReceived" and "notificationActionPerformed".
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/foundation.h"
#include "platform/messaging_service.h"
#include "platform/plugin.h"

namespace plugins {

class MessagingPlugin final : public platform::Plugin {
 public:
  // `bridge` may be null (then no event is sent and the notification router never reaches the
  // plugin); when present it must outlive the plugin.
  explicit MessagingPlugin(platform::Bridge* bridge);
  // Removes the plugin's application-wide observers and detaches its service object, so that
  // router and messaging-delegate callbacks that come later do nothing.
  ~MessagingPlugin() override;

  // Reads "presentationOptions", configures the default app when needed, registers the
  // application for remote notifications, becomes the messaging delegate and the router's
  // handler, and observes the device-token and remote-notification notifications. A program
  // that provides no messaging service or no user-notification centre leaves the plugin
  // unloaded: nothing is touched and the service-backed methods reject. A second call does
  // nothing.
  void load() override;

 private:
  class ServiceObject;

  void checkPermissions(const platform::PluginCallPtr& call);
  void requestPermissions(const platform::PluginCallPtr& call);
  void isSupported(const platform::PluginCallPtr& call);
  void getToken(const platform::PluginCallPtr& call);
  void deleteToken(const platform::PluginCallPtr& call);
  void getDeliveredNotifications(const platform::PluginCallPtr& call);
  void removeDeliveredNotifications(const platform::PluginCallPtr& call);
  void removeAllDeliveredNotifications(const platform::PluginCallPtr& call);
  void subscribeToTopic(const platform::PluginCallPtr& call);
  void unsubscribeFromTopic(const platform::PluginCallPtr& call);
  void notImplemented(const platform::PluginCallPtr& call);

  using TopicOperation = void (platform::MessagingService::*)(
      std::string, platform::MessagingService::ErrorCompletion);
  // Reads and checks "topic", then passes it to `operation` and settles from its answer.
  void changeTopic(const platform::PluginCallPtr& call, TopicOperation operation);

  // The service object, or null after rejecting `call` because the plugin is not loaded.
  ServiceObject* serviceFor(const platform::PluginCallPtr& call) const;
  // Sends a listener event with retain-until-consumed; nothing without a bridge.
  void sendEvent(std::string_view event, platform::JsObject data);
  void deviceTokenRegistered(const platform::AppNotification& notification);
  void remoteNotificationReceived(const platform::AppNotification& notification);

  // Written by load, before the bridge dispatches any call; read-only after.
  std::shared_ptr<ServiceObject> service_;
  platform::NotificationCenter* observedCenter_ = nullptr;
};

}  // namespace plugins
