#include "host/device/device_actions.h"

#include <gtest/gtest.h>

#include "host/device/journal.h"
#include "host/testing/manual_clock.h"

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

// What a person or a test did stands in the journal after what it caused; a refused run, a quiet
// action and a run before journalRuns leave nothing.
TEST(DeviceActions, JournalsTheRunsThatSucceedExceptQuietOnes) {
  testing::ManualClock clock;
  Journal journal(clock);
  DeviceActions actions;
  actions.add("probe.act", [&journal](const JsObject& args) {
    if (!args.contains("ok")) return DeviceResult(fail("ok must be a boolean"));
    journal.append("service", "effect");
    return DeviceResult();
  });
  actions.add("probe.read", [](const JsObject&) { return DeviceResult(JsObject{}); });
  ASSERT_TRUE(actions.run("probe.act", {{"ok", true}}).has_value());
  actions.journalRuns(journal, {"probe.read"});
  ASSERT_TRUE(actions.run("probe.act", {{"ok", false}}).has_value());
  ASSERT_FALSE(actions.run("probe.act", {}).has_value());
  ASSERT_TRUE(actions.run("probe.read", {}).has_value());

  std::vector<std::string> seen;
  for (const JournalEntry& entry : journal.read()) seen.push_back(entry.component + " " + entry.op);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"service effect", "service effect", "device probe.act"}));
  EXPECT_EQ(journal.read("device").at(0).args, (JsObject{{"ok", false}}));
}

}  // namespace
}  // namespace host
