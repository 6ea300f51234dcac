/*
 * Routes the loopback REST requests for the template server and the push service, and turns each
 * one into an HttpApiResponse with a JSON body. handle picks where a request runs: requests that
 * read a whole template go to templateWork, and all others go to the main queue. answer then calls
 * route under a catch-all that turns exceptions into internal errors, and journals the outcome
 * under "rest". route splits the path into topic batches, send, and the remoteConfig actions,
 * checking the project against options_.project; the query helpers parse and range-check
 * parameters and return a RestError for the caller to reply with. Refusals the server makes itself
 * are shaped by refused and journaled by journalRefusal, with query tokens dropped from the path.
 */
#include "host/services/rest/service_api.h"

#include <array>
#include <optional>
#include <utility>

#include "host/base/ascii.h"
#include "host/services/common/document.h"
#include "host/transport/http_security.h"
#include "host/wire/wire.h"

namespace host::services {

namespace {

using platform::JsObject;
using platform::JsValue;
using remote_config::ServedTemplate;

constexpr std::string_view kProjectsPrefix = "/v1/projects/";
constexpr std::string_view kBatchAddPath = "/iid/v1:batchAdd";
constexpr std::string_view kBatchRemovePath = "/iid/v1:batchRemove";
// Matched as the whole rest of a project path for the template itself, or as the prefix of
// ":listVersions" and ":rollback".
constexpr std::string_view kRemoteConfig = "remoteConfig";
constexpr std::string_view kSend = "messages:send";
// Component name under which every journal entry from this file is appended.
constexpr char kComponent[] = "rest";

// "/v1/projects/{project}/{rest}" split; nothing for another path.
struct ProjectPath {
  std::string_view project;
  std::string_view rest;
};

// For "/v1/projects/demo-app/remoteConfig:rollback" this yields project "demo-app" and rest
// "remoteConfig:rollback". Both views point into `path`, so the caller's string must outlive the
// result.
std::optional<ProjectPath> projectPath(std::string_view path) {
  if (!path.starts_with(kProjectsPrefix)) return std::nullopt;
  path.remove_prefix(kProjectsPrefix.size());
  const std::size_t slash = path.find('/');
  // An empty project ("/v1/projects//x") or a path with no segment after the project
  // ("/v1/projects/demo-app") is not a project path.
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  return ProjectPath{path.substr(0, slash), path.substr(slash + 1)};
}

HttpApiResponse reply(unsigned status, const JsObject& body) {
  // The body is the encoded object and the response has no headers; callers add any they need.
  return {status, wire::encode(body), {}};
}

HttpApiResponse reply(const RestError& error) {
  return reply(static_cast<unsigned>(error.httpStatus()), error.body());
}

// Dereferences served.tmpl, so a served template must hold one. The ETag header is what a client
// sends back as If-Match to publish over this version.
HttpApiResponse reply(const ServedTemplate& served) {
  HttpApiResponse response = reply(200, remote_config::templateToJs(*served.tmpl));
  response.headers.emplace_back("ETag", served.etag);
  return response;
}

// A query parameter in lowerCamelCase or snake_case, as the services' JSON mapping allows.
std::optional<std::string> query(const HttpApiRequest& request, std::string_view camel,
                                 std::string_view snake = {}) {
  // The camelCase spelling wins when both are given; the snake_case one is consulted only when the
  // first is absent and a second name was passed.
  if (auto value = queryParameter(request.target, camel)) return value;
  if (!snake.empty()) return queryParameter(request.target, snake);
  return std::nullopt;
}

// An absent parameter is an empty optional, not an error. Text that is not decimal or lies outside
// [min, max] gives invalidField under the camel name, even when the snake spelling was used; for
// example, pageSize=0 with min 1 is rejected as pageSize.
RestResult<std::optional<std::int64_t>> numberQuery(const HttpApiRequest& request,
                                                    std::string_view camel, std::string_view snake,
                                                    std::int64_t min, std::int64_t max) {
  const std::optional<std::string> text = query(request, camel, snake);
  if (!text) return std::optional<std::int64_t>();
  const std::optional<std::int64_t> value = ascii::readDecimal<std::int64_t>(*text);
  if (!value || *value < min || *value > max) {
    return RestError::invalidField(std::string(camel), "must be a whole number from " +
                                                           std::to_string(min) + " to " +
                                                           grouped(static_cast<std::size_t>(max)));
  }
  return value;
}

RestResult<std::optional<Instant>> timeQuery(const HttpApiRequest& request, std::string_view camel,
                                             std::string_view snake) {
  const std::optional<std::string> text = query(request, camel, snake);
  if (!text) return std::optional<Instant>();
  // For example, "yesterday" does not parse and is reported under the camel name.
  std::optional<Instant> time = parseRfc3339(*text);
  if (!time) return RestError::invalidField(std::string(camel), "must be an RFC 3339 time");
  return time;
}

RestResult<bool> flagQuery(const HttpApiRequest& request, std::string_view camel,
                           std::string_view snake) {
  const std::optional<std::string> text = query(request, camel, snake);
  // An absent flag and "false" both mean false; "true" and an empty value mean true; anything
  // else, such as "maybe", is an error.
  if (!text || *text == "false") return false;
  if (*text == "true" || text->empty()) return true;
  return RestError::invalidField(std::string(camel), "must be true or false");
}

// A version number as the API writes it, a string holding an integer (or the integer itself).
std::optional<std::int64_t> versionNumber(const JsValue* value) {
  // Accepts the string "3" or the number 3. A number with a fraction fails exactExactInteger's
  // check, non-decimal text fails, any other JSON type fails, and a missing member is null and
  // fails too.
  if (value == nullptr) return std::nullopt;
  std::int64_t number = 0;
  if (const std::string* text = value->asString()) {
    const std::optional<std::int64_t> read = ascii::readDecimal<std::int64_t>(*text);
    if (!read) return std::nullopt;
    number = *read;
  } else if (const double* given = value->asNumber()) {
    const std::optional<long long> integer = platform::exactInteger(*given);
    if (!integer) return std::nullopt;
    number = *integer;
  } else {
    return std::nullopt;
  }
  // Zero and negative numbers are not version numbers, so {"versionNumber": "0"} is rejected like
  // garbage.
  if (number < 1) return std::nullopt;
  return number;
}

RestError noMethod(std::string_view method, std::string_view path) {
  // Reported as 404, naming both the method and the path, for a known path used with the wrong
  // method.
  return RestError::of(Status::kNotFound,
                       "the API has no method " + std::string(method) + " " + std::string(path));
}

// The target as the journal shows it: a token that a client put in the query (where the API
// never reads it) is left out.
std::string journaledTarget(std::string_view target) {
  // Rebuilds the path and keeps the query pairs in their order, dropping only pairs named token or
  // access_token. The first kept pair gets '?' and later ones get '&'. For example,
  // "?token=secret&versionNumber=x&access_token=secret" becomes "?versionNumber=x", and a query
  // holding only tokens leaves no '?' at all.
  std::string out(targetPath(target));
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return out;
  std::string_view query = target.substr(question + 1);
  char separator = '?';
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // The name ends at the first '=' or at the end of the pair, so a bare "token" with no value is
    // dropped too.
    const std::string_view name = pair.substr(0, pair.find('='));
    if (name != "token" && name != "access_token") {
      out += separator;
      out += pair;
      separator = '&';
    }
    // Stopping here is required: with amp at npos, remove_prefix(amp + 1) would not mean the end
    // of the query.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// The field of the first BadRequest violation among an error's details, if any.
const JsValue* firstViolatedField(const JsObject& error) {
  // Goes through the details in order and returns the "field" of the first violation in the first
  // detail whose fieldViolations is a non-empty array. A detail whose first violation is not an
  // object is passed over. The result is null when no such field is found.
  const JsValue* details = error.find("details");
  if (details == nullptr || !details->isArray()) return nullptr;
  for (const JsValue& detail : *details->asArray()) {
    const JsObject* object = detail.asObject();
    const JsValue* violations = object != nullptr ? object->find("fieldViolations") : nullptr;
    if (violations == nullptr || !violations->isArray() || violations->asArray()->empty()) continue;
    const JsObject* first = violations->asArray()->front().asObject();
    if (first != nullptr) return first->find("field");
  }
  return nullptr;
}

// The canonical status that an HTTP status the server refused with stands for.
std::string_view refusalStatus(unsigned status) {
  switch (status) {
    case 401:
      return "UNAUTHENTICATED";
    case 403:
      return "PERMISSION_DENIED";
    case 404:
      return "NOT_FOUND";
    case 501:
      return "UNIMPLEMENTED";
    default:
      // Statuses without their own case split at 500: 413 gives INVALID_ARGUMENT, and 500 and 503
      // give INTERNAL.
      return status < 500 ? "INVALID_ARGUMENT" : "INTERNAL";
  }
}

}  // namespace

ServiceApi::ServiceApi(ServiceApiOptions options, Journal& journal, platform::MainQueue& mainQueue,
                       remote_config::TemplateServer& templates, messaging::PushService& push)
    : options_(std::move(options)),
      journal_(journal),
      mainQueue_(mainQueue),
      templates_(templates),
      push_(push) {}

bool ServiceApi::serves(std::string_view path) const {
  // Every path under the projects prefix is claimed, even an unknown one, so route answers it with
  // a 404 in the services' error shape.
  return path.starts_with(kProjectsPrefix) || path == kBatchAddPath || path == kBatchRemovePath;
}

std::size_t ServiceApi::maxBodyBytes(std::string_view method, std::string_view path) const {
  // GET and HEAD take no body. Only the exact template path (the publish) gets the template limit;
  // rollback, listVersions and send use maxRequestBytes.
  if (method == "GET" || method == "HEAD") return 0;
  const std::optional<ProjectPath> parts = projectPath(path);
  if (parts && parts->rest == kRemoteConfig) return options_.maxTemplateBytes;
  return options_.maxRequestBytes;
}

HttpApiResponse ServiceApi::refused(const HttpApiRequest&, unsigned status, std::string message) {
  // The same error shape as the services' own errors, with an empty details array and the code
  // written as a number. The request head is not used.
  return reply(status, JsObject{{"error", JsObject{{"code", static_cast<double>(status)},
                                                   {"message", std::move(message)},
                                                   {"status", refusalStatus(status)},
                                                   {"details", platform::JsArray()}}}});
}

void ServiceApi::journalRefusal(const HttpApiRefusal& refusal) {
  JsObject args;
  // A refusal without a method leaves "method" out, and one without a target leaves "path" out; a
  // target that is present is journaled without its query tokens.
  if (!refusal.method.empty()) args.set("method", refusal.method);
  if (refusal.target) args.set("path", journaledTarget(*refusal.target));
  args.set("status", static_cast<double>(refusal.status));
  args.set("error", refusal.message);
  journal_.append(kComponent, "request", std::move(args));
}

void ServiceApi::journalRefusalsLeftOut(std::uint64_t count) {
  journal_.append(kComponent, "refused", JsObject{{"refused", static_cast<double>(count)}});
}

void ServiceApi::handle(HttpApiRequest request, std::function<void(HttpApiResponse)> answer) {
  // Decided before `request` is moved into the task, which is why this line comes first. An empty
  // templateWork keeps even template reads on the main queue.
  const bool offMain = options_.templateWork && readsTemplate(request);
  // The task captures `this`, so the API must outlive every queued task, and `answer` is called on
  // whichever thread runs it.
  auto task = [this, request = std::move(request), answer = std::move(answer)] {
    answer(this->answer(request));
  };
  if (offMain) {
    options_.templateWork(std::move(task));
  } else {
    mainQueue_.async(std::move(task));
  }
}

bool ServiceApi::readsTemplate(const HttpApiRequest& request) const {
  const std::optional<ProjectPath> parts = projectPath(targetPath(request.target));
  // Only the served project counts: a request for another project stays on the main queue and gets
  // its 404 there.
  if (!parts || parts->project != options_.project) return false;
  if (parts->rest == kRemoteConfig) {
    // A PUT counts whether or not validateOnly is set, and a GET counts only when it asks for a
    // kept version in either spelling. A plain GET and listVersions stay on the main queue.
    return request.method == "PUT" ||
           (request.method == "GET" &&
            (query(request, "versionNumber") || query(request, "version_number")));
  }
  return parts->rest == std::string(kRemoteConfig) + ":rollback" && request.method == "POST";
}

HttpApiResponse ServiceApi::answer(const HttpApiRequest& request) {
  HttpApiResponse response;
  // Only std::exception is caught; anything else thrown propagates out of the task.
  try {
    response = route(request);
  } catch (const std::exception& e) {
    response =
        reply(RestError::of(Status::kInternal, std::string("the request failed: ") + e.what()));
  }
  // Journaled after the response is complete, including the internal-error case, because journal
  // reads the error back from the body.
  journal(request, response);
  return response;
}

HttpApiResponse ServiceApi::route(const HttpApiRequest& request) {
  const std::string_view path = targetPath(request.target);
  const std::string_view method = request.method;
  // The batch paths have no project prefix, so they are matched first. Any method other than POST
  // gets noMethod's 404.
  if (path == kBatchAddPath || path == kBatchRemovePath) {
    if (method != "POST") return reply(noMethod(method, path));
    return topicBatch(request, path == kBatchAddPath);
  }
  const std::optional<ProjectPath> parts = projectPath(path);
  if (parts && parts->rest == kSend) {
    if (method != "POST") return reply(noMethod(method, path));
    // The method is checked before the project. A send to another project gets the messaging
    // service's sender-mismatch failure, which the tests expect as 403, rather than a 404.
    if (parts->project != options_.project) {
      return reply(messaging::sendFailure(
          messaging::SendErrorCode::kSenderIdMismatch,
          "the project \"" + std::string(parts->project) + "\" is not the one this host serves"));
    }
    return send(request);
  }
  // Any rest that starts with remoteConfig enters here, and action is what follows it: "" for the
  // template, or ":listVersions" or ":rollback". Other remainders fall through to noMethod.
  if (parts && parts->rest.starts_with(kRemoteConfig)) {
    const std::string_view action = parts->rest.substr(kRemoteConfig.size());
    if (parts->project != options_.project) {
      return reply(RestError::of(Status::kNotFound, "the project \"" + std::string(parts->project) +
                                                        "\" is not the one this host serves"));
    }
    return remoteConfig(request, method, action);
  }
  // Reached, for example, by "/v1/projects/demo-app/elsewhere" and by a project path with no
  // segment after the project.
  return reply(RestError::of(Status::kNotFound, "nothing is served at " + std::string(path)));
}

HttpApiResponse ServiceApi::remoteConfig(const HttpApiRequest& request, std::string_view method,
                                         std::string_view action) {
  // Every change made through this API is attributed to the REST origin, with an empty second
  // publisher field.
  const remote_config::Publisher publisher{remote_config::UpdateOrigin::kRestApi, ""};
  const std::string_view path = targetPath(request.target);
  if (action.empty() && method == "GET") {
    // The optional number is passed on as is, so an absent versionNumber is handed to
    // templates_.get as an empty optional.
    auto number = numberQuery(request, "versionNumber", "version_number", 1, INT64_MAX);
    if (!number) return reply(number.error());
    auto served = templates_.get(*number);
    return served ? reply(*served) : reply(served.error());
  }
  if (action.empty() && method == "PUT") {
    // The flag is checked before the body is decoded, so a bad flag is reported even when the body
    // is also bad.
    auto validateOnly = flagQuery(request, "validateOnly", "validate_only");
    if (!validateOnly) return reply(validateOnly.error());
    auto document = decodeDocument(request.body);
    if (!document) return reply(document.error());
    auto served =
        templates_.publish(*document, request.header("If-Match"), *validateOnly, publisher);
    return served ? reply(*served) : reply(served.error());
  }
  if (action == ":listVersions" && method == "GET") {
    remote_config::VersionQuery versions;
    // A page size must lie between 1 and the number of kept versions. When it is absent,
    // versions.pageSize keeps its default.
    auto pageSize = numberQuery(request, "pageSize", "page_size", 1,
                                static_cast<std::int64_t>(remote_config::kKeptVersions));
    if (!pageSize) return reply(pageSize.error());
    if (*pageSize) versions.pageSize = static_cast<std::size_t>(**pageSize);
    // Unlike the other numbers, a page token may be 0.
    auto pageToken = numberQuery(request, "pageToken", "page_token", 0, INT64_MAX);
    if (!pageToken) return reply(pageToken.error());
    versions.pageToken = *pageToken;
    auto end = numberQuery(request, "endVersionNumber", "end_version_number", 1, INT64_MAX);
    if (!end) return reply(end.error());
    versions.endVersionNumber = *end;
    auto startTime = timeQuery(request, "startTime", "start_time");
    if (!startTime) return reply(startTime.error());
    versions.startTime = *startTime;
    auto endTime = timeQuery(request, "endTime", "end_time");
    if (!endTime) return reply(endTime.error());
    versions.endTime = *endTime;
    auto listed = templates_.listVersions(versions);
    return listed ? reply(200, *listed) : reply(listed.error());
  }
  if (action == ":rollback" && method == "POST") {
    auto document = decodeDocument(request.body);
    if (!document) return reply(document.error());
    // The only member named to Fields::read for a rollback body.
    static constexpr std::array<std::string_view, 1> kFields = {"versionNumber"};
    const Place root = Place::document("request");
    auto fields = Fields::read(*document, root, kFields);
    if (!fields) return reply(fields.error());
    // A missing member gives null here, so it fails with the same "must be a version number" error
    // at the versionNumber place.
    const std::optional<std::int64_t> number = versionNumber(fields->get("versionNumber"));
    if (!number) return reply(fields->place("versionNumber").error("must be a version number"));
    auto served = templates_.rollback(*number, publisher);
    return served ? reply(*served) : reply(served.error());
  }
  return reply(noMethod(method, path));
}

HttpApiResponse ServiceApi::send(const HttpApiRequest& request) {
  auto document = decodeDocument(request.body);
  // A body that fails to decode is wrapped with the send error detail, so send errors carry their
  // messaging error code.
  if (!document) return reply(messaging::withSendErrorDetail(document.error()));
  auto sendRequest = messaging::readSendRequest(*document);
  if (!sendRequest) return reply(sendRequest.error());
  auto sent = push_.send(sendRequest->message, sendRequest->validateOnly);
  // Failures from the push service go through withQuotaFailure with the project; the tests show a
  // quota failure naming "projects/demo-app" only for quota errors.
  if (!sent) return reply(messaging::withQuotaFailure(sent.error(), options_.project));
  return reply(200, messaging::sendAnswer(options_.project, sent->messageId));
}

HttpApiResponse ServiceApi::topicBatch(const HttpApiRequest& request, bool subscribe) {
  auto document = decodeDocument(request.body);
  if (!document) return reply(document.error());
  auto batch = messaging::readTopicBatch(*document);
  if (!batch) return reply(batch.error());
  // There is one result per token, and the reply is 200 even when some tokens fail; those failures
  // appear inside the results.
  const std::vector<messaging::TopicResult> results = push_.changeTopic(*batch, subscribe);
  return reply(200, messaging::topicBatchAnswer(results));
}

void ServiceApi::journal(const HttpApiRequest& request, const HttpApiResponse& response) {
  JsObject args{{"method", request.method},
                {"path", journaledTarget(request.target)},
                {"status", static_cast<double>(response.status)}};
  // A body that does not decode, or that has no "error" object, leaves only method, path and
  // status in the entry.
  if (response.status >= 400) {
    // The error's message and, for a field, the field: read back from the body just written.
    const auto body = wire::decode(response.body);
    const JsObject* object = body ? body->asObject() : nullptr;
    const JsValue* error = object != nullptr ? object->find("error") : nullptr;
    if (error != nullptr && error->isObject()) {
      if (const JsValue* message = error->asObject()->find("message")) args.set("error", *message);
      // For example, a rejected template key journals field parameters["dash-key"].
      if (const JsValue* field = firstViolatedField(*error->asObject())) args.set("field", *field);
    }
  }
  journal_.append(kComponent, "request", std::move(args));
}

}  // namespace host::services
