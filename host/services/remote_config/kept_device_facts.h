// The device's facts kept in the state file, in two parts: what the app's install made and set
// (the installation id, the first-open time, the user properties and custom signals), which a
// reinstall forgets, and the phone's own (platform, OS version, country, language, the app's id,
// version and build, the audiences), which it keeps.
#pragma once

#include <optional>

#include "host/services/remote_config/device_facts_keeper.h"
#include "host/store/kept_check.h"
#include "host/store/kept_scope.h"
#include "host/store/store.h"

namespace host::services::remote_config {

class KeptDeviceFacts final : public DeviceFactsStore {
 public:
  // `store` outlives it.
  explicit KeptDeviceFacts(Store& store);

  // The facts kept, each field that is not kept at its default; none when nothing is kept.
  std::optional<DeviceFacts> load() override;
  // Queues the fields that differ from those last loaded or saved.
  KeptWrite save(const DeviceFacts& facts) override;

  // What the kept facts must be, in both parts: checked when the state file is opened.
  static std::vector<KeptScopeRule> keptRules();

 private:
  KeptScope app_;
  KeptScope phone_;
  // The facts as kept, in factsToJs's form. The keeper's lock is held across load() and save().
  platform::JsObject saved_;
};

}  // namespace host::services::remote_config
