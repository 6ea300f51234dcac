// The environment the messaging plugin's tests run in: fakes of every service the plugin reaches,
// a fake bridge, and helpers to call a method and read how it ended.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>

#include "platform/testing/fake_bridge.h"
#include "platform/testing/fake_environment.h"
#include "platform/testing/recording_call.h"
#include "plugins/messaging/messaging_plugin.h"

namespace plugins::testing {

using platform::CallAnswer;
using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// Each test gets a fresh fixture. fakes_ is declared first, so the fake environment is in place
// before bridge_ and plugin_ exist and is torn down after them.
class MessagingPluginTest : public ::testing::Test {
 protected:
  // Creates and loads the plugin with the bridge's current settings.
  MessagingPlugin& loaded() {
    // An earlier plugin is destroyed when the new one is assigned, before the new one loads. This
    // lets a test change a setting and call loaded() again.
    plugin_ = std::make_unique<MessagingPlugin>(&bridge_);
    plugin_->load();
    return *plugin_;
  }

  // Invokes `method` and returns the record of its answers.
  std::shared_ptr<platform::testing::CallRecord> call(const std::string& method,
                                                      JsObject options = {}) {
    // Every call uses the callback id "c1".
    auto [call, record] = platform::testing::makeCall(method, std::move(options), "c1");
    // An unregistered method fails the test without aborting it, and the record is returned either
    // way.
    EXPECT_TRUE(plugin_->invoke(method, call)) << method;
    return record;
  }

  // Invokes `method`, runs every held service completion and returns the one answer.
  std::optional<CallAnswer> settle(const std::string& method, JsObject options = {}) {
    auto record = call(method, std::move(options));
    // The fakes hold service completions until these run, so an answer that waits on either
    // service is recorded before the single answer is read.
    messaging_.complete();
    notifications_.complete();
    return record->only();
  }

  // Must be called before loaded(), because the plugin reads this setting only during load.
  void setPresentationOptions(JsValue value) {
    bridge_.setSetting("FirebaseMessaging", "presentationOptions", std::move(value));
  }

  // Builds a notification with the given identifier and content fields. The last content field is
  // left empty.
  static platform::Notification notification(std::string id, std::string title = "",
                                             std::string subtitle = "", std::string body = "",
                                             JsObject userInfo = {}) {
    return {{std::move(id),
             {std::move(title), std::move(subtitle), std::move(body), std::move(userInfo), ""}}};
  }

  platform::testing::ScopedFakeEnvironment fakes_;
  platform::testing::FakeNotificationCenter& center_ = fakes_.notificationCenter;
  platform::testing::FakeStandardOutput& output_ = fakes_.standardOutput;
  platform::testing::FakeUIKit& uikit_ = fakes_.uikit;
  platform::testing::FakeAppCore& appCore_ = fakes_.appCore;
  platform::testing::FakeMessagingService& messaging_ = fakes_.messaging;
  platform::testing::FakeUserNotificationCenter& notifications_ = fakes_.userNotifications;
  platform::Environment& environment_ = fakes_.environment;
  platform::testing::FakeBridge bridge_;
  // Null until loaded() runs. call() dereferences it, so a test must load first.
  std::unique_ptr<MessagingPlugin> plugin_;
};

// A resolve carries optional data and no message.
inline CallAnswer resolved(std::optional<JsObject> data = std::nullopt) {
  return {CallAnswer::Kind::kResolve, std::move(data), {}};
}
// A reject carries a message and no data.
inline CallAnswer rejected(std::string message) {
  return {CallAnswer::Kind::kReject, std::nullopt, std::move(message)};
}

}  // namespace plugins::testing

namespace platform {

// Lets gtest compare answers and print answers and values readably.
inline bool operator==(const CallAnswer& a, const CallAnswer& b) {
  // Field-by-field equality, so a resolve with an empty object differs from a resolve with no
  // data.
  return a.kind == b.kind && a.data == b.data && a.message == b.message;
}

// Compact, JSON-like text for failure messages. Strings and keys are quoted without escaping.
inline std::string toText(const JsValue& value) {
  switch (value.type()) {
    case JsValue::Type::kNull:
      return "null";
    case JsValue::Type::kBoolean:
      return *value.asBoolean() ? "true" : "false";
    case JsValue::Type::kNumber: {
      std::ostringstream out;
      out << *value.asNumber();
      return out.str();
    }
    case JsValue::Type::kString:
      return "\"" + *value.asString() + "\"";
    case JsValue::Type::kArray: {
      std::string text = "[";
      for (const auto& item : *value.asArray()) {
        // A size above one means something follows the opening bracket, so a comma goes before
        // every item but the first.
        if (text.size() > 1) text += ',';
        text += toText(item);
      }
      return text + "]";
    }
    case JsValue::Type::kObject: {
      std::string text = "{";
      for (const auto& [key, item] : *value.asObject()) {
        if (text.size() > 1) text += ',';
        text += "\"" + key + "\":";
        text += toText(item);
      }
      return text + "}";
    }
  }
  // Reached only for a type value outside the cases above.
  return "?";
}

inline void PrintTo(const JsValue& value, std::ostream* out) { *out << toText(value); }
inline void PrintTo(const JsObject& value, std::ostream* out) { *out << toText(value); }
inline void PrintTo(const CallAnswer& answer, std::ostream* out) {
  // Indexed by the underlying value of Kind, relying on resolve, reject and unimplemented being 0,
  // 1 and 2 in that order.
  static constexpr const char* kKinds[] = {"resolve", "reject", "unimplemented"};
  *out << kKinds[static_cast<int>(answer.kind)];
  if (answer.data) *out << " " << toText(*answer.data);
  // An empty message is left out of the printed answer.
  if (!answer.message.empty()) *out << " \"" << answer.message << "\"";
}

}  // namespace platform
