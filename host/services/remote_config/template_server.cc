/*
 * Keeps published template versions and serves the newest. MemoryTemplateHistory holds them oldest
 * first in a deque, and versionsToForget chooses how many to drop from its front. TemplateServer
 * reads the newest kept text at construction. A publish or rollback parses its template with no
 * lock held, then under publishing_ builds the next version and hands it to store. store writes
 * the REST text to the history, prunes and swaps current_ under mutex_, waits for the history with
 * no lock, then tells the listeners. Older versions are served by parsing their kept text again
 * through readKept.
 */
#include "host/services/remote_config/template_server.h"

#include <algorithm>
#include <utility>

#include "host/services/common/document.h"
#include "host/wire/wire.h"

namespace host::services::remote_config {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

void MemoryTemplateHistory::add(const Version& version, std::string document) {
  kept_.push_back({version, std::move(document)});
}

std::size_t versionsToForget(std::size_t count, std::size_t keep,
                             const std::function<bool(std::size_t)>& expired) {
  // Example: count 5, keep 3 gives first 2; if expired holds for indexes 2, 3 and 4, first reaches
  // 5, and the clamp below brings it back to 4. The loop stops at the first index that has not
  // expired, so a newer expired version behind it stays.
  std::size_t first = count > keep ? count - keep : 0;
  while (first < count && expired(first)) ++first;
  if (count > 0) first = std::min(first, count - 1);  // the newest stays
  return first;
}

void MemoryTemplateHistory::prune(std::size_t keep, Instant oldest) {
  const std::size_t first = versionsToForget(kept_.size(), keep, [&](std::size_t i) {
    // A version with no update time never counts as expired, and one updated exactly at `oldest`
    // is kept.
    return kept_[i].version.updateTime && *kept_[i].version.updateTime < oldest;
  });
  kept_.erase(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(first));
}

std::vector<Version> MemoryTemplateHistory::versions() const {
  std::vector<Version> out;
  out.reserve(kept_.size());
  // The deque is oldest first, so it is walked backwards to give newest first.
  for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) out.push_back(it->version);
  return out;
}

std::optional<std::string> MemoryTemplateHistory::document(std::int64_t number) const {
  for (const Kept& kept : kept_) {
    if (kept.version.number == number) return kept.document;
  }
  return std::nullopt;
}

namespace {

// A kept version's text read back as it was stored, with its version.
RestResult<Template> readKept(const Version& version, const std::string& text,
                              const TimeZones& zones) {
  // The text was written by store, so a failure here is reported as 500, not as a client's 400.
  RestResult<JsValue> document = decodeDocument(text);
  if (!document) return RestError::of(Status::kInternal, "a kept version cannot be read");
  RestResult<Template> tmpl = readTemplate(*document, zones);
  if (!tmpl) return RestError::of(Status::kInternal, "a kept version cannot be read");
  // readTemplate reads only the description of the version, so the number, time, user and origin
  // come from the kept Version.
  tmpl->version = version;
  return tmpl;
}

}  // namespace

TemplateServer::TemplateServer(TemplateHistory& history, const TimeZones& zones,
                               platform::Sha256& sha256, const Clock& clock)
    : history_(history), zones_(zones), sha256_(sha256), clock_(clock) {
  std::optional<std::pair<Version, std::string>> newest;
  {
    // Pruning happens before the newest is chosen. Pruning never drops the newest, so the choice
    // is the same either way.
    MutexLock lock(mutex_);
    pruneLocked();
    const std::vector<Version> versions = history_.versions();
    if (!versions.empty()) {
      newest.emplace(versions.front(), history_.document(versions.front().number).value_or(""));
    }
  }
  // Waits with no lock held, as waitKept requires, so the prune queued above is kept before
  // anything is served.
  history_.waitKept();
  Template served;
  if (newest) {
    RestResult<Template> read = readKept(newest->first, newest->second, zones_);
    // A newest version that cannot be read leaves no template, but the numbering goes on.
    served = read ? std::move(*read) : Template{};
    // The version is set even when the read failed, so the next publish still gets the newest
    // number plus one.
    served.version = newest->first;
  }
  std::string etag = templateEtag(served, sha256_);
  MutexLock lock(mutex_);
  current_ = {std::make_shared<const Template>(std::move(served)), std::move(etag)};
}

ServedTemplate TemplateServer::current() const {
  MutexLock lock(mutex_);
  // Copies the shared_ptr, so the template stays alive for the caller after a later publish
  // replaces current_.
  return current_;
}

void TemplateServer::onPublish(PublishListener listener) {
  listeners_.push_back(std::move(listener));
}

std::optional<std::pair<Version, std::string>> TemplateServer::kept(std::int64_t number) const {
  MutexLock lock(mutex_);
  // Both history calls run under one lock, so a prune cannot drop the text between finding the
  // version and reading it.
  for (Version& version : history_.versions()) {
    if (version.number != number) continue;
    std::optional<std::string> text = history_.document(number);
    if (!text) return std::nullopt;
    return std::pair(std::move(version), std::move(*text));
  }
  return std::nullopt;
}

RestResult<ServedTemplate> TemplateServer::get(std::optional<std::int64_t> number) const {
  ServedTemplate served = current();
  // Example: with version 7 served, get(7) and get() return it without parsing. get(5) parses the
  // kept text and computes a fresh ETag.
  if (!number || *number == served.tmpl->version.number) return served;
  const std::optional<std::pair<Version, std::string>> version = kept(*number);
  if (!version) {
    return RestError::of(Status::kNotFound, "version " + std::to_string(*number) +
                                                " of the template does not exist or is not kept");
  }
  RestResult<Template> tmpl = readKept(version->first, version->second, zones_);
  if (!tmpl) return tmpl.error();
  std::string etag = templateEtag(*tmpl, sha256_);
  return ServedTemplate{std::make_shared<const Template>(std::move(*tmpl)), std::move(etag)};
}

namespace {

// Whether `tmpl`, with the version description `description`, holds what `served` holds.
bool sameContent(const Template& tmpl, const std::string& description, const Template& served) {
  // Each side is encoded with its version reduced to the description. Number, time and user are
  // therefore ignored, but a changed description counts as a change.
  const auto content = [](const Template& t, const std::string& text) {
    JsObject js = templateToJs(t);
    js.set("version", JsObject{{"description", text}});
    return wire::encode(js);
  };
  return content(tmpl, description) == content(served, served.version.description);
}

// The refusal of a publish whose If-Match is not `etag`'s; none when it is, or is "*".
std::optional<RestError> preconditionFailure(std::optional<std::string_view> ifMatch,
                                             const std::string& etag) {
  // The message gives the current ETag so the client can retry with it.
  if (!ifMatch) {
    return RestError::of(Status::kFailedPrecondition,
                         "a publish needs the header If-Match: the ETag of the template it "
                         "replaces (now \"" +
                             etag + "\"), or \"*\" to replace any");
  }
  if (*ifMatch != "*" && *ifMatch != etag) {
    return RestError::of(Status::kFailedPrecondition,
                         "the template has changed: If-Match \"" + std::string(*ifMatch) +
                             "\" is not the ETag of the current template, \"" + etag + "\"");
  }
  return std::nullopt;
}

}  // namespace

Version TemplateServer::nextVersion(const ServedTemplate& served, UpdateType type,
                                    const Publisher& publisher) const {
  Version version;
  // Example: an empty history serves version 0, so the first publish becomes version 1.
  // rollbackSource and isLegacy keep their defaults here.
  version.number = served.tmpl->version.number + 1;
  version.updateTime = clock_.now();
  version.updateUserEmail = publisher.email;
  version.updateOrigin = publisher.origin;
  version.updateType = type;
  return version;
}

RestResult<ServedTemplate> TemplateServer::publish(const JsValue& document,
                                                   std::optional<std::string_view> ifMatch,
                                                   bool validateOnly, const Publisher& publisher) {
  // Refused at once when it cannot hold, before the template is read...
  if (auto failure = preconditionFailure(ifMatch, current().etag)) return *failure;
  RestResult<Template> tmpl = readTemplate(document, zones_);
  if (!tmpl) return tmpl.error();
  // Dereferencing is sound here because the check above refused a missing If-Match.
  const UpdateType type =
      *ifMatch == "*" ? UpdateType::kForcedUpdate : UpdateType::kIncrementalUpdate;
  // Taken out before the version is replaced by nextVersion below, then set back on the new
  // version.
  const std::string description = std::move(tmpl->version.description);
  // A validation takes no publishing_ lock and stores nothing. It answers with the ETag of the
  // template served now, not one for the checked template.
  if (validateOnly) {
    const ServedTemplate served = current();
    tmpl->version = nextVersion(served, type, publisher);
    tmpl->version.description = description;
    return ServedTemplate{std::make_shared<const Template>(std::move(*tmpl)), served.etag};
  }
  MutexLock publishing(publishing_);
  // ...and again against the template served when it takes effect: another publish may have
  // taken effect while this one was read.
  const ServedTemplate served = current();
  if (auto failure = preconditionFailure(ifMatch, served.etag)) return *failure;
  // With `again` off, an unchanged template returns the served one and uses no new version number.
  if (!publisher.again && sameContent(*tmpl, description, *served.tmpl)) return served;
  tmpl->version = nextVersion(served, type, publisher);
  tmpl->version.description = description;
  return store(std::move(*tmpl), publisher.announce);
}

RestResult<ServedTemplate> TemplateServer::rollback(std::int64_t number,
                                                    const Publisher& publisher) {
  const std::optional<std::pair<Version, std::string>> version =
      number < current().tmpl->version.number ? kept(number) : std::nullopt;
  if (!version) {
    return RestError::of(Status::kNotFound,
                         "version " + std::to_string(number) +
                             " cannot be rolled back to: it is not an older version that is kept");
  }
  RestResult<Template> tmpl = readKept(version->first, version->second, zones_);
  if (!tmpl) return tmpl.error();
  MutexLock publishing(publishing_);
  // The number comes from the template served while publishing_ is held. No If-Match applies, so
  // there is no second check.
  tmpl->version = nextVersion(current(), UpdateType::kRollback, publisher);
  tmpl->version.rollbackSource = number;
  return store(std::move(*tmpl), publisher.announce);
}

RestResult<JsObject> TemplateServer::listVersions(const VersionQuery& query) const {
  std::vector<Version> versions;
  {
    MutexLock lock(mutex_);
    versions = history_.versions();
  }
  JsArray listed;
  std::optional<std::int64_t> next;
  // With no page size, up to kKeptVersions are listed, which is every version the history keeps
  // after pruning.
  const std::size_t pageSize = query.pageSize.value_or(kKeptVersions);
  for (const Version& version : versions) {
    // The token is inclusive, so the page it starts begins at that version.
    if (query.pageToken && version.number > *query.pageToken) continue;
    if (query.endVersionNumber && version.number > *query.endVersionNumber) continue;
    // A version without an update time is filtered as if updated at Instant{}.
    const Instant time = version.updateTime.value_or(Instant{});
    if (query.startTime && time < *query.startTime) continue;
    if (query.endTime && time >= *query.endTime) continue;
    // Example: pageSize 2 and versions 9, 8, 7 list 9 and 8 with token "7". Only a further match
    // sets a token, so a page that ends the list gets none.
    if (listed.size() == pageSize) {
      next = version.number;
      break;
    }
    listed.push_back(versionToJs(version));
  }
  JsObject answer{{"versions", std::move(listed)}};
  if (next) answer.append("nextPageToken", std::to_string(*next));
  return answer;
}

void TemplateServer::pruneLocked() {
  history_.prune(kKeptVersions, clock_.now() - kKeptVersionDays);
}

ServedTemplate TemplateServer::store(Template tmpl, bool announce) {
  // Encoding and hashing are done before mutex_ is taken, so reads of the served template are not
  // held up by them.
  std::string document = wire::encode(templateToJs(tmpl));
  std::string etag = templateEtag(tmpl, sha256_);
  ServedTemplate served{std::make_shared<const Template>(std::move(tmpl)), std::move(etag)};
  {
    MutexLock lock(mutex_);
    // The new version is added before pruning, so it is the newest and survives the prune.
    history_.add(served.tmpl->version, std::move(document));
    pruneLocked();
    current_ = served;
  }
  history_.waitKept();  // published once it is kept
  if (announce) {
    // The caller still holds publishing_, so listeners are told in publish order.
    for (const PublishListener& listener : listeners_) listener(served);
  }
  return served;
}

}  // namespace host::services::remote_config
