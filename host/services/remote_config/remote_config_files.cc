#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host/services/common/document.h"
#include "host/services/remote_config/emulated_remote_config.h"
#include "host/wire/wire.h"

namespace host {

namespace {

// Files are the developer's own, so they may be larger than a wire message; the member limit
// still bounds the work of building ordered objects.
constexpr wire::Limits kFileLimits{16 * 1024 * 1024, 64, 10000};

// Reads and parses the JSON file `path`; on failure yields nothing and sets `error`.
std::optional<platform::JsValue> readJsonFile(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot be opened";
    return std::nullopt;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    error = "cannot be read";
    return std::nullopt;
  }
  wire::Decoded decoded = wire::decode(text.str(), kFileLimits);
  if (!decoded.value) error = "is not valid JSON: " + decoded.error;
  return std::move(decoded.value);
}

// Reads the file named by `variable`, if set, with `parse`, and hands the values to `apply`.
template <typename Parse, typename Apply>
std::optional<std::string> loadFile(const char* variable, Parse parse, Apply apply) {
  const char* path = std::getenv(variable);
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::string error;
  std::optional<platform::JsValue> json = readJsonFile(path, error);
  std::optional<RemoteConfigValues> values;
  if (json) values = parse(*json, error);
  if (!values) {
    return std::string(variable) + ": the file \"" + path + "\" " +
           (json ? "is not in its format: " : "") + error;
  }
  apply(std::move(*values));
  return std::nullopt;
}

}  // namespace

std::optional<std::string> loadRemoteConfigFiles(EmulatedRemoteConfig& service) {
  if (auto error = loadFile(kRemoteConfigDefaultsVariable, parseRemoteConfigDefaults,
                            [&](RemoteConfigValues values) { service.setDefaults(values); })) {
    return error;
  }
  // The template goes to the template server, read as the REST API reads a publish: a syntax
  // error tells its line and column, a rule its place.
  const char* path = std::getenv(kRemoteConfigTemplateVariable);
  if (path == nullptr || *path == '\0') return std::nullopt;
  const auto fault = [&](const std::string& what) {
    return std::string(kRemoteConfigTemplateVariable) + ": the file \"" + path + "\" " + what;
  };
  std::ifstream file(path, std::ios::binary);
  if (!file) return fault("cannot be opened");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return fault("cannot be read");
  auto document = services::decodeDocument(text.str());
  if (!document) return fault("is not valid JSON: " + document.error().message);
  auto served =
      service.serveTemplate(*document, services::remote_config::UpdateOrigin::kUnspecified);
  if (!served) return fault("is not in its format: " + served.error().message);
  return std::nullopt;
}

}  // namespace host
