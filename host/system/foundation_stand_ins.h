// Foundation's shared instances on Linux: the application-wide notification centre and the
// process's standard output, both journaled.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/base/line_writer.h"
#include "host/base/thread_annotations.h"
#include "host/device/journal.h"
#include "platform/call_guard.h"
#include "platform/foundation.h"

namespace host {

// Journals `notificationObservers addObserver {"name"}` and `removeObserver {}`. Handlers run on
// the posting thread with no lock held, as on the phone: they may post, and add and remove
// observers, themselves. Once removeObserver returns, no handler of that observer runs on any
// other thread: it waits for one that is running there.
class HostNotificationCenter final : public platform::NotificationCenter {
 public:
  explicit HostNotificationCenter(Journal& journal) : journal_(journal) {}

  void addObserver(const void* observer, std::string name, Handler handler) override
      EXCLUDES(mutex_);
  void removeObserver(const void* observer) override EXCLUDES(mutex_);
  void post(const platform::AppNotification& notification) override EXCLUDES(mutex_);

 private:
  struct Registration {
    const void* observer;
    std::string name;
    Handler handler;
    std::shared_ptr<platform::CallGuard> guard;  // closed by the removal
  };

  Journal& journal_;
  // A leaf lock: no handler runs and no other lock is taken while it is held.
  mutable Mutex mutex_;
  std::vector<Registration> registrations_ GUARDED_BY(mutex_);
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
