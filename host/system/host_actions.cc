#include "host/system/host_actions.h"

#include <chrono>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "host/wire/wire.h"
#include "platform/crypto.h"

namespace host {

using platform::JsObject;
using platform::JsValue;

namespace {

constexpr std::string_view kNotRunning = "the application is not running";

// An optional argument of one JS type: absent (or null) reads as nothing; another type fails.
struct Arg {
  const JsObject& args;
  std::string error;

  template <typename T>
  std::optional<T> optional(std::string_view key, const T* (JsValue::*accessor)() const,
                            std::string_view typeName) {
    const JsValue* value = args.find(key);
    if (value == nullptr || value->isNull()) return std::nullopt;
    if (const T* typed = (value->*accessor)()) return *typed;
    if (error.empty()) error = std::string(key) + " must be " + std::string(typeName);
    return std::nullopt;
  }

  // A whole number of at least `min` (a JS number with no fraction, in the signed 64-bit range).
  std::optional<std::uint64_t> optionalCount(std::string_view key, long long min,
                                             std::string_view typeName) {
    const JsValue* value = args.find(key);
    if (value == nullptr || value->isNull()) return std::nullopt;
    if (const double* number = value->asNumber()) {
      if (auto integer = platform::exactInteger(*number); integer && *integer >= min) {
        return static_cast<std::uint64_t>(*integer);
      }
    }
    if (error.empty()) error = std::string(key) + " must be " + std::string(typeName);
    return std::nullopt;
  }

  template <typename T>
  std::optional<T> required(std::string_view key, const T* (JsValue::*accessor)() const,
                            std::string_view typeName) {
    auto value = optional(key, accessor, typeName);
    if (!value && error.empty()) error = std::string(key) + " must be " + std::string(typeName);
    return value;
  }
};

DeviceResult answer(std::optional<bool> answer) {
  if (!answer) return DeviceResult::failure(std::string(kNotRunning));
  return DeviceResult::success(JsObject{{"answer", *answer}});
}

}  // namespace

Result<JournalQuery> journalQuery(const JsObject& args) {
  Arg arg{args, {}};
  JournalQuery query;
  query.component = arg.optional("component", &JsValue::asString, "a string");
  query.text = arg.optional("text", &JsValue::asString, "a string");
  query.since = arg.optionalCount("since", 0, "a non-negative integer");
  query.before = arg.optionalCount("before", 0, "a non-negative integer");
  if (auto limit = arg.optionalCount("limit", 1, "a positive integer")) {
    query.limit = static_cast<std::size_t>(
        std::min<std::uint64_t>(*limit, std::numeric_limits<std::size_t>::max()));
  }
  if (!arg.error.empty()) return fail(arg.error);
  return query;
}

JsObject journalPageToJs(const JournalPage& page) {
  platform::JsArray entries;
  entries.reserve(page.entries.size());
  for (const std::string& text : page.entries) entries.push_back(decodeJournalEntry(text));
  return {{"entries", std::move(entries)},
          {"more", page.more},
          {"dropped", static_cast<double>(page.dropped)}};
}

HostInstance makeHostInstance() {
  std::random_device device;  // the id needs to be unique per start, not secret
  platform::Bytes bytes(16);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(device());
  std::string instance = platform::lowerHex(bytes);
  return {std::move(instance), formatJournalTime(std::chrono::system_clock::now())};
}

void addHostInfoAction(DeviceActions& actions, HostInstance instance) {
  actions.add("host.info", [instance = std::move(instance)](const JsObject&) {
    return DeviceResult::success(
        JsObject{{"instance", instance.instance}, {"startedAt", instance.startedAt}});
  });
}

void addJournalActions(DeviceActions& actions, Journal& journal) {
  actions.add("journal.read", [&journal](const JsObject& args) {
    Result<JournalQuery> query = journalQuery(args);
    if (!query) return DeviceResult::failure(query.error().message);
    Result<JournalPage> page = journal.pageOfHistory(*query);
    if (!page) return DeviceResult::failure(page.error().message);
    return DeviceResult::success(journalPageToJs(*page));
  });
  actions.add("journal.clear", [&journal](const JsObject&) {
    if (auto cleared = journal.clear(); !cleared) {
      return DeviceResult::failure(cleared.error().message);
    }
    return DeviceResult::success();
  });
}

void addAppActions(DeviceActions& actions, HostUIKit& uikit, HostAppDelegateProxy& proxy,
                   platform::NotificationCenter& notificationCenter) {
  actions.add("app.openUrl", [&uikit](const JsObject& args) {
    Arg arg{args, {}};
    auto url = arg.required("url", &JsValue::asString, "a string");
    auto options = arg.optional("options", &JsValue::asObject, "an object");
    if (!arg.error.empty()) return DeviceResult::failure(arg.error);
    return answer(uikit.openUrl(*url, options.value_or(JsObject())));
  });
  actions.add("app.continueActivity", [&uikit](const JsObject& args) {
    Arg arg{args, {}};
    auto activityType = arg.required("activityType", &JsValue::asString, "a string");
    if (!arg.error.empty()) return DeviceResult::failure(arg.error);
    return answer(uikit.continueActivity(*activityType));
  });
  actions.add("app.setProxyAnswers", [&proxy](const JsObject& args) {
    Arg arg{args, {}};
    auto openUrl = arg.optional("openUrl", &JsValue::asBoolean, "a boolean");
    auto continueActivity = arg.optional("continueActivity", &JsValue::asBoolean, "a boolean");
    if (!arg.error.empty()) return DeviceResult::failure(arg.error);
    proxy.setAnswers(openUrl, continueActivity);
    return DeviceResult::success();
  });
  actions.add("app.postDeviceToken", [&notificationCenter](const JsObject& args) {
    Arg arg{args, {}};
    auto hex = arg.optional("hex", &JsValue::asString, "a string");
    auto text = arg.optional("string", &JsValue::asString, "a string");
    if (!arg.error.empty()) return DeviceResult::failure(arg.error);
    if (hex && text) return DeviceResult::failure("give hex or string, not both");
    platform::AppNotification notification{
        std::string(platform::kRemoteNotificationRegistrationName), {}, std::nullopt};
    if (hex) {
      auto bytes = wire::bytesFromHex(*hex);
      if (!bytes) return DeviceResult::failure("hex must be an even number of hex digits");
      notification.object = std::move(*bytes);
    } else if (text) {
      notification.object = *text;
    }
    notificationCenter.post(notification);
    return DeviceResult::success();
  });
  actions.add("app.postRemoteNotification", [&notificationCenter](const JsObject& args) {
    Arg arg{args, {}};
    auto userInfo = arg.optional("userInfo", &JsValue::asObject, "an object or null");
    if (!arg.error.empty()) return DeviceResult::failure(arg.error);
    notificationCenter.post(
        {std::string(platform::kDidReceiveRemoteNotificationName), {}, std::move(userInfo)});
    return DeviceResult::success();
  });
  actions.add("app.enterBackground", [&uikit](const JsObject&) {
    return uikit.enterBackground() ? DeviceResult::success()
                                   : DeviceResult::failure(std::string(kNotRunning));
  });
  actions.add("app.enterForeground", [&uikit](const JsObject&) {
    return uikit.enterForeground() ? DeviceResult::success()
                                   : DeviceResult::failure(std::string(kNotRunning));
  });
}

}  // namespace host
