// The device's facts as the remote-config service sees them at each fetch, kept across launches:
// the installation id and first-open time, made once per install; what `device.setFacts`
// changed; the user properties the app set through analytics.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "host/base/clock.h"
#include "host/base/random_source.h"
#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "host/services/common/rest_error.h"
#include "host/services/remote_config/device_facts.h"
#include "host/store/kept_scope.h"
#include "platform/js_value.h"

namespace host::services::remote_config {

// Where the facts are kept between launches. save() is called under the keeper's lock, so that the
// facts are saved in the order they change: it takes no lock of its own and never waits for a disk
// (a store on disk queues the facts with the store's writer), and returns the write to wait for.
class DeviceFactsStore {
 public:
  DeviceFactsStore() = default;
  virtual ~DeviceFactsStore() = default;
  DeviceFactsStore(const DeviceFactsStore&) = delete;
  DeviceFactsStore& operator=(const DeviceFactsStore&) = delete;

  // The facts kept; none on a fresh install.
  virtual std::optional<DeviceFacts> load() = 0;
  [[nodiscard]] virtual KeptWrite save(const DeviceFacts& facts) = 0;
};

// Facts kept in memory: for a host without a store on disk and for tests.
class MemoryDeviceFactsStore final : public DeviceFactsStore {
 public:
  std::optional<DeviceFacts> load() override { return facts_; }
  KeptWrite save(const DeviceFacts& facts) override {
    facts_ = facts;
    return {};
  }

 private:
  std::optional<DeviceFacts> facts_;
};

class DeviceFactsKeeper {
 public:
  // Loads the facts from `store`; on a fresh install (or a kept installation without an id) makes
  // the installation id from `random` and takes the first-open time from `clock`, and keeps
  // them. Without random bytes the device has no installation id (terms about it are false).
  DeviceFactsKeeper(DeviceFactsStore& store, RandomSource& random, const Clock& clock);

  // Takes up the facts the store keeps now, as at construction: after the store forgot the
  // app's install (a reinstall), the device gets a new installation id and first-open time.
  void reload() EXCLUDES(mutex_);

  // The facts now. Any thread.
  DeviceFacts facts() const EXCLUDES(mutex_);
  // Applies `changes` as applyFacts reads them and keeps the result; a fault changes nothing.
  // Any thread.
  RestResult<DeviceFacts> apply(const platform::JsValue& changes) EXCLUDES(mutex_);
  // The app set (or, with none, removed) a user property through analytics. Any thread.
  void setUserProperty(const std::string& name, const std::optional<std::string>& value)
      EXCLUDES(mutex_);

 private:
  // The facts the store keeps, with an installation id and a first-open time made when there are
  // none (and queued to be kept).
  DeviceFacts loadOrMake(KeptWrite& kept) REQUIRES(mutex_);

  DeviceFactsStore& store_;
  RandomSource& random_;
  const Clock& clock_;
  // A leaf lock, held across the queueing of the store's save (which takes none), so that the
  // store keeps the newest facts.
  mutable Mutex mutex_;
  DeviceFacts facts_ GUARDED_BY(mutex_);
};

// An installation id in the service's form: 22 characters of URL-safe base64 from 16 random
// bytes, of which the first four bits are 0111.
std::string installationIdFrom(std::span<const unsigned char, 16> random);

}  // namespace host::services::remote_config
