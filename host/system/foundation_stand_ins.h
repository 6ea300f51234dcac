// Foundation's shared instances on Linux: the application-wide notification centre and the
// process's standard output, both journaled.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/base/line_writer.h"
#include "host/device/journal.h"
#include "platform/foundation.h"

namespace host {

// Journals `notificationObservers addObserver {"name"}` and `removeObserver {}`. Postings are
// serialised, so that once removeObserver returns no handler of that observer runs on any thread;
// handlers may add and remove observers themselves.
class HostNotificationCenter final : public platform::NotificationCenter {
 public:
  explicit HostNotificationCenter(Journal& journal) : journal_(journal) {}

  void addObserver(const void* observer, std::string name, Handler handler) override;
  void removeObserver(const void* observer) override;
  void post(const platform::AppNotification& notification) override;

 private:
  struct Registration {
    std::uint64_t serial;
    const void* observer;
    std::string name;
    Handler handler;
  };
  bool isRegistered(std::uint64_t serial) const;

  Journal& journal_;
  // Held for a whole posting and by every change, so that a removal waits for a posting that
  // runs on another thread; recursive for handlers that change registrations.
  mutable std::recursive_mutex mutex_;
  std::uint64_t nextSerial_ = 0;
  std::vector<Registration> registrations_;
};

// Writes each line to the process's standard output and journals it as `stdout line {"text"}`.
class HostStandardOutput final : public platform::StandardOutput {
 public:
  HostStandardOutput(Journal& journal, LineWriter& writer) : journal_(journal), writer_(writer) {}
  void writeLine(std::string_view line) override;

 private:
  Journal& journal_;
  LineWriter& writer_;
};

}  // namespace host
