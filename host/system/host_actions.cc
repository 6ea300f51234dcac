#include "host/system/host_actions.h"

#include <optional>
#include <string>

#include "host/base/time_text.h"
#include "host/device/device_args.h"
#include "host/wire/wire.h"
#include "platform/crypto.h"

namespace host {

using platform::JsObject;
using platform::JsValue;

namespace {

constexpr std::string_view kNotRunning = "the application is not running";

DeviceResult answer(std::optional<bool> answer) {
  if (!answer) return fail(std::string(kNotRunning));
  return JsObject{{"answer", *answer}};
}

DeviceResult ran(bool running) {
  if (!running) return fail(std::string(kNotRunning));
  return {};
}

// ---- The app.* actions.

DeviceResult openUrl(HostUIKit& uikit, const JsObject& given) {
  DeviceArgs args(given);
  const std::string url = args.string("url");
  std::optional<DeviceArgs> options = args.optionalObject("options");
  if (Result<> read = args.done(); !read) return read.error();
  return answer(uikit.openUrl(url, options ? options->members() : JsObject()));
}

DeviceResult continueActivity(HostUIKit& uikit, const JsObject& given) {
  DeviceArgs args(given);
  const std::string activityType = args.string("activityType");
  if (Result<> read = args.done(); !read) return read.error();
  return answer(uikit.continueActivity(activityType));
}

DeviceResult enterBackground(HostUIKit& uikit, const JsObject&) {
  return ran(uikit.enterBackground());
}

DeviceResult enterForeground(HostUIKit& uikit, const JsObject&) {
  return ran(uikit.enterForeground());
}

DeviceResult setProxyAnswers(HostAppDelegateProxy& proxy, const JsObject& given) {
  DeviceArgs args(given);
  const std::optional<bool> openUrl = args.optionalBoolean("openUrl");
  const std::optional<bool> continueActivity = args.optionalBoolean("continueActivity");
  if (Result<> read = args.done(); !read) return read.error();
  proxy.setAnswers(openUrl, continueActivity);
  return {};
}

DeviceResult postDeviceToken(platform::NotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  const std::optional<std::string> hex = args.optionalString("hex");
  const std::optional<std::string> text = args.optionalString("string");
  if (hex && text) args.fail("give hex or string, not both");
  if (Result<> read = args.done(); !read) return read.error();
  platform::AppNotification notification{
      std::string(platform::kRemoteNotificationRegistrationName), {}, std::nullopt};
  if (hex) {
    std::optional<platform::Bytes> bytes = wire::bytesFromHex(*hex);
    if (!bytes) return fail("hex must be an even number of hex digits");
    notification.object = std::move(*bytes);
  } else if (text) {
    notification.object = *text;
  }
  center.post(notification);
  return {};
}

DeviceResult postRemoteNotification(platform::NotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  std::optional<DeviceArgs> userInfo = args.optionalObject("userInfo", "an object or null");
  if (Result<> read = args.done(); !read) return read.error();
  center.post({std::string(platform::kDidReceiveRemoteNotificationName),
               {},
               userInfo ? std::optional(userInfo->members()) : std::nullopt});
  return {};
}

}  // namespace

Result<HostInstance> makeHostInstance(const Clock& clock, RandomSource& random) {
  platform::Bytes bytes(16);
  if (Result<> filled = random.fill(bytes); !filled) {
    return fail("no host instance id could be made: " + filled.error().message);
  }
  return HostInstance{platform::lowerHex(bytes), formatRfc3339(clock.now())};
}

void addHostInfoAction(DeviceActions& actions, Result<HostInstance> instance) {
  actions.add("host.info", [instance = std::move(instance)](const JsObject&) -> DeviceResult {
    if (!instance) return instance.error();
    return JsObject{{"instance", instance->instance}, {"startedAt", instance->startedAt}};
  });
}

void addAppActionsWithoutApp(DeviceActions& actions) {
  for (const char* name : {"app.openUrl", "app.continueActivity", "app.enterBackground",
                           "app.enterForeground", "app.setProxyAnswers"}) {
    actions.add(name,
                [](const JsObject&) -> DeviceResult { return fail(std::string(kNotRunning)); });
  }
}

void addAppActions(DeviceActions& actions, HostUIKit& uikit, HostAppDelegateProxy& proxy,
                   platform::NotificationCenter& notificationCenter) {
  actions.add(uikit, {{"app.openUrl", openUrl},
                      {"app.continueActivity", continueActivity},
                      {"app.enterBackground", enterBackground},
                      {"app.enterForeground", enterForeground}});
  actions.add(proxy, {{"app.setProxyAnswers", setProxyAnswers}});
  actions.add(notificationCenter, {{"app.postDeviceToken", postDeviceToken},
                                   {"app.postRemoteNotification", postRemoteNotification}});
}

}  // namespace host
