// The remote-config service's server side: the published template with its ETag, publishing
// with a precondition, validation alone, the kept versions and rolling back. What the REST API,
// the device actions and the dev console publish all goes through here, so that each accepts and
// refuses exactly the same templates. The versions are kept in a TemplateHistory.
//
// Any thread may call it. What costs in proportion to a template (reading and checking one,
// compiling its patterns) runs on the caller's thread without a lock held, so that a costly publish
// on one thread holds no cheap request (the template served, the list of versions) on another;
// publishes and rollbacks take effect one at a time, each against the template served then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/clock.h"
#include "host/base/thread_annotations.h"
#include "host/services/common/rest_error.h"
#include "host/services/common/time_zones.h"
#include "host/services/remote_config/template.h"
#include "platform/crypto.h"
#include "platform/js_value.h"

namespace host::services::remote_config {

// Where the published versions are kept: each version with its template in the REST form (JSON
// text). Called by one thread at a time (the server's lock is held), but for waitKept(). A history
// on disk queues its changes and never waits for the disk under the server's lock: the server
// waits for them with waitKept() once it has let go.
class TemplateHistory {
 public:
  TemplateHistory() = default;
  virtual ~TemplateHistory() = default;
  TemplateHistory(const TemplateHistory&) = delete;
  TemplateHistory& operator=(const TemplateHistory&) = delete;

  // Keeps `version` (newer than every kept one) with its template's text.
  virtual void add(const Version& version, std::string document) = 0;
  // Forgets the versions beyond the newest `keep` and those updated before `oldest`, but never
  // the newest one (the template served). A version without an update time is not forgotten
  // for its age.
  virtual void prune(std::size_t keep, Instant oldest) = 0;
  // The kept versions, newest first.
  virtual std::vector<Version> versions() const = 0;
  // The template text of the kept version `number`; none when it is not kept.
  virtual std::optional<std::string> document(std::int64_t number) const = 0;
  // Returns once every change made before is kept. Any thread, with no lock held.
  virtual void waitKept() {}
};

// How many of `count` kept versions, oldest first, prune(`keep`, ...) forgets: those beyond the
// newest `keep`, then the oldest for as long as `expired(i)` holds for them; never the newest.
std::size_t versionsToForget(std::size_t count, std::size_t keep,
                             const std::function<bool(std::size_t)>& expired);

// A history in memory, for a host without a store on disk and for tests.
class MemoryTemplateHistory final : public TemplateHistory {
 public:
  void add(const Version& version, std::string document) override;
  void prune(std::size_t keep, Instant oldest) override;
  std::vector<Version> versions() const override;
  std::optional<std::string> document(std::int64_t number) const override;

 private:
  struct Kept {
    Version version;
    std::string document;
  };
  std::deque<Kept> kept_;  // oldest first
};

// A template as served: the model and its ETag.
struct ServedTemplate {
  std::shared_ptr<const Template> tmpl;
  std::string etag;
};

// Who publishes, as the version records it.
struct Publisher {
  UpdateOrigin origin = UpdateOrigin::kRestApi;
  std::string email;  // empty: none
  // Whether the listeners are told (a real-time update to the app); off for a template a test
  // sets up to be fetched later.
  bool announce = true;
  // Whether a template like the one served (its version aside, but for its description) is
  // published all the same; off for the start-up file, which a restart would publish again.
  bool again = true;
};

// The query of listVersions; absent fields are not limits.
struct VersionQuery {
  std::optional<std::size_t> pageSize = std::nullopt;    // 1 to kKeptVersions; default: all
  std::optional<std::int64_t> pageToken = std::nullopt;  // continue with versions up to this number
  std::optional<std::int64_t> endVersionNumber = std::nullopt;  // the newest version listed
  std::optional<Instant> startTime = std::nullopt;              // versions updated at or after it
  std::optional<Instant> endTime = std::nullopt;                // versions updated before it
};

class TemplateServer {
 public:
  // Told of each template that becomes the one served, after the server's lock is let go.
  using PublishListener = std::function<void(const ServedTemplate&)>;

  // Serves the newest version `history` keeps, or version 0 (no parameters, no conditions) when
  // it keeps none. The versions past the newest kKeptVersions or older than kKeptVersionDays by
  // `clock` are pruned now and at each publish. The arguments must outlive the server.
  TemplateServer(TemplateHistory& history, const TimeZones& zones, platform::Sha256& sha256,
                 const Clock& clock);

  // The template served now.
  ServedTemplate current() const EXCLUDES(mutex_);
  // Calls `listener` for every template served from now on by a publisher that announces it, on
  // the publisher's thread, in the order of the publishes. Before the first publish.
  void onPublish(PublishListener listener);

  // The template of version `number` (the current when none); 404 when it is not kept.
  RestResult<ServedTemplate> get(std::optional<std::int64_t> number) const EXCLUDES(mutex_);
  // Publishes `document` as the next version when `ifMatch` is the current ETag (an incremental
  // update) or "*" (a forced one); 412 for a missing or stale one, 400 naming the place for a
  // template that breaks a rule. With `validateOnly` only checks: the answer is the template as
  // it would be stored, and nothing changes.
  RestResult<ServedTemplate> publish(const platform::JsValue& document,
                                     std::optional<std::string_view> ifMatch, bool validateOnly,
                                     const Publisher& publisher) EXCLUDES(publishing_, mutex_);
  // Publishes the kept version `number`, older than the current, as the next version; 404 when
  // there is no such version.
  RestResult<ServedTemplate> rollback(std::int64_t number, const Publisher& publisher)
      EXCLUDES(publishing_, mutex_);
  // {"versions": [...newest first], "nextPageToken"?}.
  RestResult<platform::JsObject> listVersions(const VersionQuery& query) const EXCLUDES(mutex_);

 private:
  // The text of the kept version `number` with its version; none when it is not kept.
  std::optional<std::pair<Version, std::string>> kept(std::int64_t number) const EXCLUDES(mutex_);
  // The version that follows `served`'s, by `publisher`.
  Version nextVersion(const ServedTemplate& served, UpdateType type,
                      const Publisher& publisher) const;
  // Makes `tmpl` (with its version set) the one served and keeps it; with `announce` tells the
  // listeners.
  ServedTemplate store(Template tmpl, bool announce) REQUIRES(publishing_) EXCLUDES(mutex_);
  // Forgets the versions the service no longer keeps.
  void pruneLocked() REQUIRES(mutex_);

  TemplateHistory& history_;  // under mutex_
  const TimeZones& zones_;
  platform::Sha256& sha256_;
  const Clock& clock_;
  std::vector<PublishListener> listeners_;  // set before the first publish, then only read
  // Held by a publish or a rollback from its check against the template served until its
  // listeners were told: one takes effect at a time. Not while a template is read.
  Mutex publishing_ ACQUIRED_BEFORE(mutex_);
  mutable Mutex mutex_;  // a leaf lock: held for the history and the template served
  ServedTemplate current_ GUARDED_BY(mutex_);
};

}  // namespace host::services::remote_config
