// The remote-config side of the emulated phone, as a program installs it: the template server with
// its versions, the device's facts (with the user properties the app sets through analytics, as
// the journal tells them), and the service that fetches from both, with their device actions.
#pragma once

#include <memory>

#include "host/base/clock.h"
#include "host/base/random_source.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/services/common/time_zones.h"
#include "host/services/remote_config/device_facts_keeper.h"
#include "host/services/remote_config/remote_config_service.h"
#include "host/services/remote_config/template_server.h"
#include "host/store/kept_check.h"
#include "host/store/store.h"
#include "platform/call_guard.h"
#include "platform/crypto.h"

namespace host::services::remote_config {

class RemoteConfigServices {
 public:
  // `zones`, `sha256`, `clock` (the services' time) and `random` (which makes the installation
  // id) must outlive it. The journal may outlive it: its watcher reaches the facts only while they
  // exist. With `store` (which outlives it) the template server's versions and the device's facts
  // are kept there, and are taken up from it now; the service's own state is taken up by keepIn().
  RemoteConfigServices(Journal& journal, const TimeZones& zones, platform::Sha256& sha256,
                       const Clock& clock, RandomSource& random, Store* store = nullptr);
  ~RemoteConfigServices();
  RemoteConfigServices(const RemoteConfigServices&) = delete;
  RemoteConfigServices& operator=(const RemoteConfigServices&) = delete;

  // The service's device actions, and "device.setFacts" {"facts": {...}} (changes the facts the
  // conditions are evaluated with; answers them all) and "device.facts" {} (answers them).
  void registerActions(DeviceActions& actions);

  // Has the service and the facts keep their state in `store` again, from what is there now
  // (after a reinstall: a new installation id and first-open time). `store` is the one given at
  // construction.
  void keepIn(Store& store);
  // What the values they keep in the store must be, checked when the state file is opened, with
  // the template versions (a version that is not one this program wrote makes the file damaged).
  static std::vector<KeptScopeRule> keptRules();
  static Result<> checkKeptVersions(Store& store);

  // The server side: the template server with its versions, and the device's facts its
  // conditions are evaluated with. Before the service, which fetches from them.
 private:
  // Where the versions and the facts are kept: in memory, or in the store.
  const std::unique_ptr<TemplateHistory> templateHistory_;
  const std::unique_ptr<DeviceFactsStore> factsStore_;

 public:
  TemplateServer templates;
  DeviceFactsKeeper facts;
  RemoteConfigService service;

 private:
  // What the journal's watcher reaches: the facts, while the services exist. The guard lets the
  // watcher call them with no lock held; closing it waits for a call under way.
  struct FactsLink {
    explicit FactsLink(DeviceFactsKeeper& facts) : facts(facts) {}
    DeviceFactsKeeper& facts;
    platform::CallGuard guard;
  };

  const std::shared_ptr<FactsLink> factsLink_ = std::make_shared<FactsLink>(facts);
};

}  // namespace host::services::remote_config
