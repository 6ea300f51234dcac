// The error a platform service reports to a completion, as the platform's error objects carry it.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class Bridge;

struct ServiceError {
  // The short text meant for people; what a plugin passes on as a reject message.
  std::string localizedDescription;
  // The full textual form (domain, code and details); what a log line shows.
  std::string description;

  friend bool operator==(const ServiceError&, const ServiceError&) = default;
};

// Writes a plugin's log line for a service error through the bridge log: the items "[", the
// plugin's log tag, "] " and the error's full textual form, joined by one blank and ended by a
// line feed. Does nothing when the plugin has no bridge. Any thread.
void logServiceError(Bridge* bridge, std::string_view logTag, const ServiceError& error);

}  // namespace platform
