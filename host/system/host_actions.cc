#include "host/system/host_actions.h"

#include <optional>
#include <string>

#include "host/base/time_text.h"
#include "host/device/action_form.h"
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
  // A key left out is passed as nullopt; the tests show such a key keeps the answer it had.
  proxy.setAnswers(openUrl, continueActivity);
  return {};
}

DeviceResult postDeviceToken(platform::NotificationCenter& center, const JsObject& given) {
  DeviceArgs args(given);
  const std::optional<std::string> hex = args.optionalString("hex");
  const std::optional<std::string> text = args.optionalString("string");
  // Both given is marked as a failure on args, so done() reports it before anything is posted.
  if (hex && text) args.fail("give hex or string, not both");
  if (Result<> read = args.done(); !read) return read.error();
  platform::AppNotification notification{
      std::string(platform::kRemoteNotificationRegistrationName), {}, std::nullopt};
  if (hex) {
    std::optional<platform::Bytes> bytes = wire::bytesFromHex(*hex);
    // An odd count of digits, such as "abc", is refused; in the tests "00fFa1" decodes to the
    // bytes 00 ff a1, so digits of either case are taken.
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
  // A null userInfo, like an absent one, posts with no user info (nullopt); any other value that
  // is not an object is refused.
  std::optional<DeviceArgs> userInfo = args.optionalObject("userInfo", "an object or null");
  if (Result<> read = args.done(); !read) return read.error();
  center.post({std::string(platform::kDidReceiveRemoteNotificationName),
               {},
               userInfo ? std::optional(userInfo->members()) : std::nullopt});
  return {};
}

}  // namespace

Result<HostInstance> makeHostInstance(const Clock& clock, RandomSource& random) {
  // 16 random bytes become the 32 lower-case hex digits of the instance.
  platform::Bytes bytes(16);
  if (Result<> filled = random.fill(bytes); !filled) {
    // The source's message is kept after the prefix, e.g. "no entropy" gives "no host instance id
    // could be made: no entropy".
    return fail("no host instance id could be made: " + filled.error().message);
  }
  return HostInstance{platform::lowerHex(bytes), formatRfc3339(clock.now())};
}

void addHostInfoAction(DeviceActions& actions, Result<HostInstance> instance) {
  actions.add(
      {"host.info",
       Journaling::kQuiet,
       form::none(),
       {},
       "Which host process answers: {\"instance\", \"startedAt\"}, made once per "
       "process start."},
      [instance = std::move(instance)](const JsObject&) -> DeviceResult {
        // The instance is captured once, so every call answers the same id and start time, or the
        // same error.
        if (!instance) return instance.error();
        return JsObject{{"instance", instance->instance}, {"startedAt", instance->startedAt}};
      });
}

void addAppActionsWithoutApp(DeviceActions& actions) {
  // Only these five are replaced; the two posting actions are not in this list.
  for (const char* name : {"app.openUrl", "app.continueActivity", "app.enterBackground",
                           "app.enterForeground", "app.setProxyAnswers"}) {
    actions.replace(name,
                    [](const JsObject&) -> DeviceResult { return fail(std::string(kNotRunning)); });
  }
}

void addAppActions(DeviceActions& actions, HostUIKit& uikit, HostAppDelegateProxy& proxy,
                   platform::NotificationCenter& notificationCenter) {
  using form::kOptional;
  // The four actions that drive the application are registered against uikit, the next against the
  // proxy and the posting ones against the notification centre, matching the object each handler
  // takes.
  actions.add(uikit,
              {{{"app.openUrl",
                 Journaling::kJournaled,
                 form::object({{"url", form::text()}, {"options", form::anyObject(), kOptional}}),
                 {{"url", "myapp://product/42?ref=console"}, {"options", JsObject{}}},
                 "The system asks the application to open a URL; answers {\"answer\": bool}."},
                openUrl},
               {{"app.continueActivity",
                 Journaling::kJournaled,
                 form::object({{"activityType", form::text()}}),
                 {{"activityType", "NSUserActivityTypeBrowsingWeb"}},
                 "The system asks the application to continue a user activity; answers "
                 "{\"answer\": bool}."},
                continueActivity},
               {{"app.enterBackground",
                 Journaling::kJournaled,
                 form::none(),
                 {},
                 "The application resigns active and enters the background."},
                enterBackground},
               {{"app.enterForeground",
                 Journaling::kJournaled,
                 form::none(),
                 {},
                 "The application enters the foreground and becomes active."},
                enterForeground}});
  // The example leaves continueActivity out, so only the openUrl answer changes.
  actions.add(proxy, {{{"app.setProxyAnswers",
                        Journaling::kJournaled,
                        form::object({{"openUrl", form::boolean(), kOptional},
                                      {"continueActivity", form::boolean(), kOptional}}),
                        {{"openUrl", false}},
                        "What the app-delegate proxy answers from now on (both true at start)."},
                       setProxyAnswers}});
  // The form takes one of hex or string, or no arguments at all; postDeviceToken still refuses
  // both itself.
  actions.add(
      notificationCenter,
      {{{"app.postDeviceToken",
         Journaling::kJournaled,
         form::oneOf({form::object({{"hex", form::text()}}),
                      form::object({{"string", form::text()}}), form::none()}),
         {{"hex", "0a1b2c3d"}},
         "Posts the remote-notification registration with a byte buffer (hex), a text or "
         "nothing."},
        postDeviceToken},
       {{"app.postRemoteNotification",
         Journaling::kJournaled,
         form::object({{"userInfo", form::nullable(form::anyObject()), kOptional}}),
         {{"userInfo", JsObject{{"aps", JsObject{{"content-available", 1}}}, {"story", "42"}}}},
         "Posts \"didReceiveRemoteNotification\" application-wide with that user info."},
        postRemoteNotification}});
}

}  // namespace host
