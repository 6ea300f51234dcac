// The emulated services' own REST APIs, as the loopback server serves them to a developer's
// backend or script:
//
//   GET  /v1/projects/{project}/remoteConfig[?versionNumber=N]      the template, with ETag
//   PUT  /v1/projects/{project}/remoteConfig[?validateOnly=true]    publish, with If-Match
//   GET  /v1/projects/{project}/remoteConfig:listVersions           pageSize, pageToken, ...
//   POST /v1/projects/{project}/remoteConfig:rollback               {"versionNumber": "N"}
//   POST /v1/projects/{project}/messages:send                       {"message", "validateOnly"?}
//   POST /iid/v1:batchAdd, /iid/v1:batchRemove                      {"to", "registration_tokens"}
//
// Each request runs on the main queue, in arrival order with the device actions, through the
// same service code they use; but those that read a whole template (a publish, a rollback, a kept
// version) run where the options' templateWork puts them, so that the other requests are not held
// behind them. Errors have the services' body {"error": {"code", "message", "status",
// "details"}}. Every request is journaled under "rest" with its outcome: those it answers as
// {"method", "path", "status", "error"?, "field"?}, those the server refused as the server
// asks (a request without the token with no path, and the count of those left out as
// {"refused": N}).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "host/device/journal.h"
#include "host/services/messaging/push_service.h"
#include "host/services/remote_config/template_server.h"
#include "host/transport/http_api.h"
#include "platform/foundation.h"

namespace host::services {

// The project id served when none is set (APP_HOST_PROJECT_ID).
inline constexpr std::string_view kDefaultProjectId = "demo-app";

struct ServiceApiOptions {
  std::string project{kDefaultProjectId};
  // The largest template a publish may send: the service's limits written with escapes.
  std::size_t maxTemplateBytes = 16 * 1024 * 1024;
  // The largest body of the other requests that have one.
  std::size_t maxRequestBytes = 1024 * 1024;
  // Runs the requests that read a whole template, off the main queue (the remote-config
  // service's server thread); none: on the main queue with the rest.
  std::function<void(std::function<void()>)> templateWork;
};

class ServiceApi final : public HttpApi {
 public:
  // The references must outlive the API and every request it was given.
  ServiceApi(ServiceApiOptions options, Journal& journal, platform::MainQueue& mainQueue,
             remote_config::TemplateServer& templates, messaging::PushService& push);

  bool serves(std::string_view path) const override;
  std::size_t maxBodyBytes(std::string_view method, std::string_view path) const override;
  HttpApiResponse refused(const HttpApiRequest& head, unsigned status,
                          std::string message) override;
  void journalRefusal(const HttpApiRefusal& refusal) override;
  void journalRefusalsLeftOut(std::uint64_t count) override;
  void handle(HttpApiRequest request, std::function<void(HttpApiResponse)> answer) override;

  // Answers `request` at once: on the main thread, or for a request that reads a whole template
  // on any thread.
  HttpApiResponse answer(const HttpApiRequest& request);
  // Whether `request` reads a whole template (and goes to templateWork).
  bool readsTemplate(const HttpApiRequest& request) const;

 private:
  HttpApiResponse route(const HttpApiRequest& request);
  HttpApiResponse remoteConfig(const HttpApiRequest& request, std::string_view method,
                               std::string_view action);
  HttpApiResponse send(const HttpApiRequest& request);
  HttpApiResponse topicBatch(const HttpApiRequest& request, bool subscribe);
  void journal(const HttpApiRequest& request, const HttpApiResponse& response);

  const ServiceApiOptions options_;
  Journal& journal_;
  platform::MainQueue& mainQueue_;
  remote_config::TemplateServer& templates_;
  messaging::PushService& push_;
  // The main thread: the first that asks for an answer.
};

}  // namespace host::services
