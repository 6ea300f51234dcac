// The error a platform service reports to a completion, as the platform's error objects carry it.
#pragma once

#include <string>

namespace platform {

struct ServiceError {
  // The short text meant for people; what a plugin passes on as a reject message.
  std::string localizedDescription;
  // The full textual form (domain, code and details); what a log line shows.
  std::string description;

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

}  // namespace platform
