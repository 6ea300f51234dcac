/*
 * Tests that registration keeps the method table in order, that invoke runs only a named table
 * entry, and that the base removeAllListeners goes through the bridge when there is one and
 * resolves the call otherwise. EchoPlugin registers two methods with addMethod directly.
 */
#include "platform/plugin.h"

#include <gtest/gtest.h>

#include "platform/testing/fake_bridge.h"
#include "platform/testing/recording_call.h"

namespace platform {
namespace {

class EchoPlugin final : public Plugin {
 public:
  explicit EchoPlugin(Bridge* bridge) : Plugin(bridge) {
    setRegistration("EchoPlugin", "Echo");
    addMethod("echo", ReturnKind::kPromise,
              [](const PluginCallPtr& call) { call->resolve(call->options()); });
    addMethod("watch", ReturnKind::kCallback,
              [](const PluginCallPtr& call) { call->setKeepAlive(true); });
  }
};

TEST(PluginTest, RegistrationKeepsTheMethodTableInOrder) {
  // Registration and dispatch need no bridge.
  EchoPlugin plugin(nullptr);
  EXPECT_EQ(plugin.identifier(), "EchoPlugin");
  EXPECT_EQ(plugin.webName(), "Echo");
  ASSERT_EQ(plugin.methods().size(), 2u);
  EXPECT_EQ(plugin.methods()[0].name, "echo");
  EXPECT_EQ(returnKindText(plugin.methods()[0].returnKind), "promise");
  EXPECT_EQ(returnKindText(plugin.methods()[1].returnKind), "callback");
}

TEST(PluginTest, InvokeRunsTheNamedMethodOnly) {
  EchoPlugin plugin(nullptr);
  auto [call, record] = testing::makeCall("echo", JsObject{{"a", 1}});
  EXPECT_TRUE(plugin.invoke("echo", call));
  ASSERT_TRUE(record->only());
  EXPECT_EQ(record->only()->data, (JsObject{{"a", 1}}));

  auto [other, otherRecord] = testing::makeCall("nope");
  EXPECT_FALSE(plugin.invoke("nope", other));
  // removeAllListeners is a virtual member, not a table entry, so invoke does not find it and the
  // call gets no answer.
  EXPECT_FALSE(plugin.invoke("removeAllListeners", other));
  EXPECT_TRUE(otherRecord->answers().empty());
}

TEST(PluginTest, BaseRemoveAllListenersGoesThroughTheBridge) {
  testing::FakeBridge bridge;
  EchoPlugin plugin(&bridge);
  auto [call, record] = testing::makeCall("removeAllListeners");
  plugin.removeAllListeners(call);
  // The fake bridge is expected to have recorded a single removeAllListeners, for the plugin's web
  // name "Echo" rather than its identifier.
  EXPECT_EQ(bridge.removeAllListenersCalls(), std::vector<std::string>{"Echo"});
  EXPECT_TRUE(record->only());
}

TEST(PluginTest, BaseRemoveAllListenersWithoutBridgeResolves) {
  EchoPlugin plugin(nullptr);
  auto [call, record] = testing::makeCall("removeAllListeners");
  plugin.removeAllListeners(call);
  ASSERT_TRUE(record->only());
  EXPECT_EQ(record->only()->kind, CallAnswer::Kind::kResolve);
}

}  // namespace
}  // namespace platform
