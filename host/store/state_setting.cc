#include "host/store/state_setting.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "host/store/store.h"

namespace host {

namespace {

std::string_view variable(const std::function<const char*(const char*)>& getenv, const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? std::string_view(value) : std::string_view();
}

}  // namespace

Result<StateSetting> readStateSetting(const std::function<const char*(const char*)>& getenv) {
  if (const char* named = getenv("APP_HOST_STATE"); named != nullptr) {
    const std::string_view file = named;
    if (file.empty()) {
      return fail("APP_HOST_STATE is empty: name a file, or :memory: to keep nothing");
    }
    if (file == Store::kInMemory) return StateSetting{std::string(file), false};
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) return fail("APP_HOST_STATE: " + std::string(file) + ": " + error.message());
    return StateSetting{absolute.lexically_normal().string(), false};
  }
  std::filesystem::path base;
  if (const std::string_view xdg = variable(getenv, "XDG_STATE_HOME");
      !xdg.empty() && xdg.front() == '/') {
    base = xdg;
  } else if (const std::string_view home = variable(getenv, "HOME"); !home.empty()) {
    base = std::filesystem::path(home) / ".local" / "state";
  } else {
    return fail(
        "no place for the device's state: neither HOME nor XDG_STATE_HOME is set (APP_HOST_STATE "
        "names a file, or :memory: keeps nothing)");
  }
  return StateSetting{(base / kStateFolderName / kStateFileName).lexically_normal().string(), true};
}

std::string describeStateSetting(const StateSetting& setting) {
  if (setting.file == Store::kInMemory) {
    return "keeping nothing across runs (the device's state is in memory)";
  }
  return "keeping the device's state in " + setting.file;
}

}  // namespace host
