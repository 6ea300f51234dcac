// The template server's versions kept in the state file: each published version survives a restart
// of the program, so that the numbering, listVersions, get and rollback go on where they were. The
// version records are also held in memory (they are small); a template's text is read from the
// file when it is asked for.
#pragma once

#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.h"
#include "host/services/remote_config/template_server.h"
#include "host/store/store.h"

namespace host::services::remote_config {

class KeptTemplateHistory final : public TemplateHistory {
 public:
  // Takes up the versions `store` keeps; `store` outlives the history. Versions whose record
  // cannot be read are passed over (check() refuses such a file at start).
  explicit KeptTemplateHistory(Store& store);

  void add(const Version& version, std::string document) override;
  void prune(std::size_t keep, Instant oldest) override;
  std::vector<Version> versions() const override;
  std::optional<std::string> document(std::int64_t number) const override;
  void waitKept() override;

  // Whether every kept version is one this program wrote: its record a version of its own number,
  // its template a JSON object. The first that is not is an error that names the file as damaged
  // ("<file> is damaged: the kept template version 7 ...").
  static Result<> check(Store& store);

 private:
  // Queues `work` for the store's writer, its failure reported as `what`.
  void queue(StoreWriter::Work work, std::string_view what);

  Store& store_;
  std::deque<Version> versions_;                // oldest first
  std::atomic<StoreWriter::Ticket> queued_{0};  // the last change queued
};

}  // namespace host::services::remote_config
