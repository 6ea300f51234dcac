/*
 * Writes a service error's full textual form to the bridge log under a bracketed tag.
 */
#include "platform/service_error.h"

#include "platform/bridge.h"

namespace platform {

void logServiceError(Bridge* bridge, std::string_view logTag, const ServiceError& error) {
  if (bridge == nullptr) return;
  bridge->log({"[", std::string(logTag), "] ", error.description}, " ", "\n");
}

}  // namespace platform
