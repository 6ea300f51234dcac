/*
 * Finds a header by scanning the fields in order; the first case-blind name match wins, else
 * nothing.
 */
#include "host/transport/http_api.h"

#include "host/base/ascii.h"

namespace host {

std::optional<std::string_view> HttpApiRequest::header(std::string_view name) const {
  for (const auto& [field, value] : headers) {
    if (ascii::equalsCaseBlind(field, name)) return std::string_view(value);
  }
  return std::nullopt;
}

}  // namespace host
