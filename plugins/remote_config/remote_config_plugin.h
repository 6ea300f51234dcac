// The remote-configuration plugin, web name "FirebaseRemoteConfig": fetches and activates remotely
// served parameters, reads typed values with their source, applies fetch settings, and answers
// kept web-layer callbacks for every configuration update until they are removed.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/plugin.h"
#include "platform/remote_config_service.h"

namespace plugins {

class RemoteConfigPlugin final : public platform::Plugin {
 public:
  // `bridge` may be null; when present it must outlive the plugin.
  explicit RemoteConfigPlugin(platform::Bridge* bridge);
  // Removes the update listeners still registered at the service, so that none of them outlives
  // the plugin. Kept calls are not answered.
  ~RemoteConfigPlugin() override;

  // Makes sure the default app exists and creates the service object.
  void load() override;

  // Releases every kept update call and removes every listener registration, then hands the call
  // to the bridge's base operation, which settles it.
  void removeAllListeners(const platform::PluginCallPtr& call) override;

 private:
  // The plugin's handle on the service: present from load on; holds the listener registrations.
  struct ServiceObject {
    platform::RemoteConfigService* remoteConfig = nullptr;  // null: the program provides none
    std::map<std::string, std::unique_ptr<platform::RemoteConfigListenerRegistration>>
        registrations;
  };

  void activate(const platform::PluginCallPtr& call);
  void fetchAndActivate(const platform::PluginCallPtr& call);
  void fetchConfig(const platform::PluginCallPtr& call);
  void getBoolean(const platform::PluginCallPtr& call);
  void getNumber(const platform::PluginCallPtr& call);
  void getString(const platform::PluginCallPtr& call);
  void setMinimumFetchInterval(const platform::PluginCallPtr& call);
  void setSettings(const platform::PluginCallPtr& call);
  void addConfigUpdateListener(const platform::PluginCallPtr& call);
  void removeConfigUpdateListener(const platform::PluginCallPtr& call);

  // The service taken by load; null before load or in a program that provides no remote-config
  // service.
  platform::RemoteConfigService* service() const;
  // As service(), but rejects `call` when there is none.
  platform::RemoteConfigService* serviceOrReject(const platform::PluginCallPtr& call) const;
  // Reads "key" and resolves with the value result whose "value" `form` picks from the config
  // value.
  template <typename Form>
  void getValue(const platform::PluginCallPtr& call, Form form);

  // Written by load, before the bridge dispatches any call; read-only after.
  std::shared_ptr<ServiceObject> service_;
  // Kept calls of "addConfigUpdateListener" by callback id. Touched only by the plugin's methods,
  // on the bridge's dispatch thread.
  std::map<std::string, platform::PluginCallPtr> keptCalls_;
};

}  // namespace plugins
