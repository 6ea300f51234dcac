#include "host/services/remote_config/remote_config_files.h"

#include <optional>

#include "host/services/common/document.h"
#include "host/wire/wire.h"

namespace host::services::remote_config {

namespace {

// The values of the file `path` named by `variable`, read with `parse`; none when no file is named.
template <typename Parse>
Result<std::optional<RemoteConfigValues>> readFile(const char* variable,
                                                   const std::filesystem::path& path, Parse parse) {
  if (path.empty()) return std::optional<RemoteConfigValues>();
  const auto fault = [&](const std::string& what) {
    return fail(std::string(variable) + ": the file \"" + path.string() + "\" " + what);
  };
  Result<std::optional<platform::JsValue>> json = wire::readJsonFile(path);
  if (!json) return fault(json.error().message);
  if (!*json) return fault("does not exist");
  Result<RemoteConfigValues> values = parse(**json);
  if (!values) return fault("is not in its format: " + values.error().message);
  return std::optional(std::move(*values));
}

}  // namespace

Result<> loadRemoteConfigFiles(RemoteConfigService& service, const RemoteConfigFiles& files) {
  // Both are read before either is applied, so that a fault in one changes nothing.
  auto defaults =
      readFile(kRemoteConfigDefaultsVariable, files.defaults, parseRemoteConfigDefaults);
  if (!defaults) return defaults.error();
  // The template goes to the template server, checked by the rules of a publish.
  if (!files.serverTemplate.empty()) {
    const auto fault = [&](const std::string& what) {
      return fail(std::string(kRemoteConfigTemplateVariable) + ": the file \"" +
                  files.serverTemplate.string() + "\" " + what);
    };
    // Read as a publish reads its body: a repeated member is refused, a fault names its line.
    Result<std::optional<std::string>> text = wire::readTextFile(files.serverTemplate);
    if (!text) return fault(text.error().message);
    if (!*text) return fault("does not exist");
    auto json = services::decodeDocument(**text);
    if (!json) return fault("is not valid JSON: " + json.error().message);
    // Published only when it is not the template served: a restart adds no version.
    auto served = service.serveTemplate(*json, UpdateOrigin::kUnspecified, false);
    if (!served) return fault("is not in its format: " + served.error().message);
  }
  if (*defaults) service.setDefaults(std::move(**defaults));
  return {};
}

}  // namespace host::services::remote_config
