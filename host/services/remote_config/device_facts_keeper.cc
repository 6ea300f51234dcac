/*
 * Keeps one DeviceFacts in memory behind a mutex and mirrors every change into a DeviceFactsStore.
 * Construction and reload fill in a missing installation id and first-open time. Each change, and
 * each save it queues, happens under the lock, and the wait for the queued write happens after
 * unlocking, so saves keep the order of the changes without the lock being held while a write
 * completes.
 */
#include "host/services/remote_config/device_facts_keeper.h"

#include <array>
#include <utility>

namespace host::services::remote_config {

std::string installationIdFrom(std::span<const unsigned char, 16> random) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<unsigned char, 16> bytes{};
  std::copy(random.begin(), random.end(), bytes.begin());
  // Forces the top four bits to 0111, so the first six bits give an index from 28 to 31: 'c' to
  // 'f' in this alphabet.
  bytes[0] = static_cast<unsigned char>(0x70 | (bytes[0] & 0x0f));
  std::string id;
  unsigned buffer = 0;
  int bits = 0;
  for (unsigned char byte : bytes) {
    // Only the low `bits` + 6 bits of buffer are ever read, so the older bits shifted out of the
    // top do no harm.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      id += kAlphabet[(buffer >> bits) & 0x3f];
    }
  }
  // 128 bits give 21 whole characters with 2 bits left over; these are shifted up, padded with
  // zeros and written as a 22nd character.
  if (bits > 0) id += kAlphabet[(buffer << (6 - bits)) & 0x3f];
  return id;
}

DeviceFactsKeeper::DeviceFactsKeeper(DeviceFactsStore& store, RandomSource& random,
                                     const Clock& clock)
    : store_(store), random_(random), clock_(clock) {
  reload();
}

DeviceFacts DeviceFactsKeeper::loadOrMake(KeptWrite& kept) {
  DeviceFacts facts = store_.load().value_or(DeviceFacts{});
  bool made = false;
  if (!facts.installationId) {
    std::array<std::uint8_t, 16> bytes{};
    // If fill fails, the id stays empty and the device is in no rollout, but the first-open time
    // below is still made.
    if (random_.fill(bytes)) {
      facts.installationId = installationIdFrom(bytes);
      made = true;
    }
  }
  if (!facts.firstOpen) {
    facts.firstOpen = clock_.now();
    made = true;
  }
  // Saves only when something was made, so a launch that finds both values already kept writes
  // nothing.
  if (made) kept = store_.save(facts);
  return facts;
}

void DeviceFactsKeeper::reload() {
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    facts_ = loadOrMake(kept);
  }
  kept.wait();
}

DeviceFacts DeviceFactsKeeper::facts() const {
  MutexLock lock(mutex_);
  return facts_;
}

RestResult<DeviceFacts> DeviceFactsKeeper::apply(const platform::JsValue& changes) {
  KeptWrite kept;
  DeviceFacts changed;
  {
    MutexLock lock(mutex_);
    // applyFacts works on a copy of facts_, so on a fault this returns before facts_ or the store
    // is touched.
    RestResult<DeviceFacts> applied = applyFacts(facts_, changes);
    if (!applied) return applied.error();
    kept = store_.save(*applied);
    facts_ = *applied;
    changed = std::move(*applied);
  }
  kept.wait();
  return changed;
}

void DeviceFactsKeeper::setUserProperty(const std::string& name,
                                        const std::optional<std::string>& value) {
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    if (value) {
      facts_.userProperties[name] = *value;
    } else {
      facts_.userProperties.erase(name);
    }
    kept = store_.save(facts_);
  }
  kept.wait();
}

}  // namespace host::services::remote_config
