// The error of the services' REST APIs: an HTTP status, a canonical status, a message and details,
// written as the body {"error": {"code", "message", "status", "details": [...]}}. The message is
// also what a device action reports when it refuses the same document, so a field's error names
// the field first ("message.data[\"from\"]: a reserved key").
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "platform/js_value.h"

namespace host::services {

// The canonical statuses that the services answer with, and the HTTP status of each.
enum class Status {
  kInvalidArgument,     // 400
  kUnauthenticated,     // 401
  kPermissionDenied,    // 403
  kNotFound,            // 404
  kFailedPrecondition,  // 412 here: the remote-config service's stale If-Match
  kResourceExhausted,   // 429
  kInternal,            // 500
  kUnavailable,         // 503
};

std::string_view statusName(Status status);  // "INVALID_ARGUMENT"
int httpStatus(Status status);               // 400

// A field at fault, as the BadRequest detail lists it.
struct FieldViolation {
  std::string field;  // where, in the document: `parameters["a"].defaultValue`
  std::string description;

  friend bool operator==(const FieldViolation&, const FieldViolation&) = default;
};

struct RestError {
  Status status = Status::kInternal;
  std::string message;
  // Details written before the BadRequest one (a service's own detail, such as its error code).
  platform::JsArray details;
  std::vector<FieldViolation> fieldViolations;

  int httpStatus() const { return services::httpStatus(status); }
  // {"error": {"code", "message", "status", "details": [...details, BadRequest when a field]}}.
  platform::JsObject body() const;

  // An error of `status` with `message` and no details.
  static RestError of(Status status, std::string message);
  // 400 INVALID_ARGUMENT for one field: the message "<field>: <description>" and its violation.
  static RestError invalidField(std::string field, std::string description);
};

// Reached only when a caller reads the value of a failed result without testing it first.
[[noreturn]] inline void throw_exception_from_error(const RestError& error,
                                                    const boost::source_location&) {
  throw std::logic_error("read the value of a failed result: " + error.message);
}

// The result type of the services' document rules.
template <class T>
using RestResult = host::Result<T, RestError>;

}  // namespace host::services
