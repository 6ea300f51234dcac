/*
 * Maps each status to its canonical name and HTTP code through one switch, and writes a RestError
 * as the REST error body. body copies the caller's details and, when there are field violations,
 * appends a single BadRequest detail listing them all, so a service's own details come first. The
 * two factories fill the struct in member order: status, message, details, violations.
 */
#include "host/services/common/rest_error.h"

#include <utility>

namespace host::services {

namespace {

struct StatusText {
  std::string_view name;
  int http;
};

StatusText textOf(Status status) {
  switch (status) {
    case Status::kInvalidArgument:
      return {"INVALID_ARGUMENT", 400};
    case Status::kUnauthenticated:
      return {"UNAUTHENTICATED", 401};
    case Status::kPermissionDenied:
      return {"PERMISSION_DENIED", 403};
    case Status::kNotFound:
      return {"NOT_FOUND", 404};
    case Status::kFailedPrecondition:
      return {"FAILED_PRECONDITION", 412};
    case Status::kResourceExhausted:
      return {"RESOURCE_EXHAUSTED", 429};
    case Status::kInternal:
      return {"INTERNAL", 500};
    case Status::kUnavailable:
      return {"UNAVAILABLE", 503};
  }
  // Reached only for a value outside the enumerators, which the switch names none of; it answers
  // as an internal error.
  return {"INTERNAL", 500};
}

constexpr std::string_view kBadRequestType = "type.googleapis.com/google.rpc.BadRequest";

}  // namespace

std::string_view statusName(Status status) { return textOf(status).name; }

int httpStatus(Status status) { return textOf(status).http; }

platform::JsObject RestError::body() const {
  // A copy, so body stays const and the stored details are left as they are.
  platform::JsArray allDetails = details;
  if (!fieldViolations.empty()) {
    platform::JsArray violations;
    violations.reserve(fieldViolations.size());
    for (const auto& violation : fieldViolations) {
      violations.push_back(
          platform::JsObject{{"field", violation.field}, {"description", violation.description}});
    }
    allDetails.push_back(
        platform::JsObject{{"@type", kBadRequestType}, {"fieldViolations", std::move(violations)}});
  }
  return {{"error", platform::JsObject{{"code", httpStatus()},
                                       {"message", message},
                                       {"status", statusName(status)},
                                       {"details", std::move(allDetails)}}}};
}

RestError RestError::of(Status status, std::string message) {
  return {status, std::move(message), {}, {}};
}

RestError RestError::invalidField(std::string field, std::string description) {
  // The message is built before field is moved into the violation; moving first would leave the
  // message without its field.
  std::string message = field + ": " + description;
  return {Status::kInvalidArgument,
          std::move(message),
          {},
          {{std::move(field), std::move(description)}}};
}

}  // namespace host::services
