#include "host/device/device_actions.h"

#include <gtest/gtest.h>

namespace host {
namespace {

using platform::JsObject;

TEST(DeviceActions, RunsTheActionWithItsArgumentsAndNamesAnUnknownOne) {
  DeviceActions actions;
  actions.add("probe.echo", [](const JsObject& args) { return DeviceResult::success(args); });
  DeviceResult echoed = actions.run("probe.echo", {{"x", 1}});
  EXPECT_TRUE(echoed.ok);
  EXPECT_EQ(echoed.data, (JsObject{{"x", 1}}));

  DeviceResult unknown = actions.run("probe.missing", {});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.message, "unknown action \"probe.missing\"");
}

TEST(DeviceActions, ASecondRegistrationReplacesTheFirst) {
  DeviceActions actions;
  actions.add("probe.which", [](const JsObject&) { return DeviceResult::failure("first"); });
  actions.add("probe.which", [](const JsObject&) { return DeviceResult::failure("second"); });
  EXPECT_EQ(actions.run("probe.which", {}).message, "second");
}

// A handler runs outside the registry's lock: it may register actions and run others.
TEST(DeviceActions, AHandlerMayUseTheRegistry) {
  DeviceActions actions;
  actions.add("probe.inner", [](const JsObject&) { return DeviceResult::success(); });
  actions.add("probe.outer", [&actions](const JsObject&) {
    actions.add("probe.later", [](const JsObject&) { return DeviceResult::success(); });
    return actions.run("probe.inner", {});
  });
  EXPECT_TRUE(actions.run("probe.outer", {}).ok);
  EXPECT_TRUE(actions.run("probe.later", {}).ok);
}

}  // namespace
}  // namespace host
