#include "host/device/device_actions.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using platform::JsObject;

TEST(DeviceActions, RunsTheActionWithItsArgumentsAndNamesAnUnknownOne) {
  DeviceActions actions;
  actions.add("probe.echo", [](const JsObject& args) { return DeviceResult(args); });
  DeviceResult echoed = actions.run("probe.echo", {{"x", 1}});
  EXPECT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed.value(), (JsObject{{"x", 1}}));

  DeviceResult unknown = actions.run("probe.missing", {});
  EXPECT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown action \"probe.missing\"");
}

TEST(DeviceActions, ASecondRegistrationReplacesTheFirst) {
  DeviceActions actions;
  actions.add("probe.which", [](const JsObject&) { return DeviceResult(fail("first")); });
  actions.add("probe.which", [](const JsObject&) { return DeviceResult(fail("second")); });
  EXPECT_EQ(actions.run("probe.which", {}).error().message, "second");
}

// A handler runs outside the registry's lock: it may register actions and run others.
TEST(DeviceActions, AHandlerMayUseTheRegistry) {
  DeviceActions actions;
  actions.add("probe.inner", [](const JsObject&) { return DeviceResult(); });
  actions.add("probe.outer", [&actions](const JsObject&) {
    actions.add("probe.later", [](const JsObject&) { return DeviceResult(); });
    return actions.run("probe.inner", {});
  });
  EXPECT_TRUE(actions.run("probe.outer", {}).has_value());
  EXPECT_TRUE(actions.run("probe.later", {}).has_value());
}

}  // namespace
}  // namespace host
