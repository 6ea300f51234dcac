/*
 * Tests the device action registry through its public calls: registering, replacing and running
 * actions, the failure for an unknown name, journaling, the published list, deferred answers and
 * holding. probe() builds published info for test actions with a form that takes any object.
 * Handlers record what ran in local vectors, or in a journal driven by a manual clock. Assertions
 * compare the order of those records.
 */
#include "host/device/device_actions.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "host/device/action_form.h"
#include "host/device/journal.h"
#include "host/testing/manual_clock.h"

namespace host {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// Journaled by default, so a probe's successful runs are journaled once journalRuns is called,
// unless the test passes kQuiet.
DeviceActionInfo probe(std::string name, Journaling journaling = Journaling::kJournaled) {
  return {std::move(name), journaling, form::anyObject(), {}, "A probe."};
}

TEST(DeviceActions, RunsTheActionWithItsArgumentsAndNamesAnUnknownOne) {
  DeviceActions actions;
  // Returns its arguments as data, so the answer shows they reached the handler unchanged.
  actions.add(probe("probe.echo"), [](const JsObject& args) { return DeviceResult(args); });
  DeviceResult echoed = actions.run("probe.echo", {{"x", 1}});
  EXPECT_TRUE(echoed.has_value());
  EXPECT_EQ(echoed.value(), (JsObject{{"x", 1}}));

  DeviceResult unknown = actions.run("probe.missing", {});
  EXPECT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message, "unknown action \"probe.missing\"");
}

TEST(DeviceActions, ASecondRegistrationReplacesTheFirst) {
  DeviceActions actions;
  actions.add(probe("probe.which"), [](const JsObject&) { return DeviceResult(fail("first")); });
  // Same name with a new handler and quiet journaling; the next lines check that both were
  // replaced.
  actions.add(probe("probe.which", Journaling::kQuiet),
              [](const JsObject&) { return DeviceResult(fail("second")); });
  EXPECT_EQ(actions.run("probe.which", {}).error().message, "second");
  // back() is the last by name; probe.which sorts after the device.actions that the constructor
  // registers.
  EXPECT_EQ(actions.infos().back().journaling, Journaling::kQuiet);
}

// A handler given anew keeps what is published of its action; an action never registered stays
// unknown.
TEST(DeviceActions, ReplacingAHandlerKeepsTheActionsPublication) {
  DeviceActions actions;
  DeviceActionInfo info = probe("probe.swap", Journaling::kQuiet);
  info.example = {{"x", 1}};
  actions.add(info, [](const JsObject&) { return DeviceResult(fail("before")); });
  // An empty DeviceResult is a success without data.
  EXPECT_TRUE(actions.replace("probe.swap", [](const JsObject&) { return DeviceResult(); }));
  EXPECT_TRUE(actions.run("probe.swap", {}).has_value());
  EXPECT_EQ(actions.infos().back().example, info.example);
  EXPECT_EQ(actions.infos().back().journaling, Journaling::kQuiet);

  EXPECT_FALSE(actions.replace("probe.none", [](const JsObject&) { return DeviceResult(); }));
  // replace returned false and registered nothing, so the name still fails as unknown.
  EXPECT_FALSE(actions.run("probe.none", {}).has_value());
}

// A handler runs outside the registry's lock: it may register actions and run others.
TEST(DeviceActions, AHandlerMayUseTheRegistry) {
  DeviceActions actions;
  actions.add(probe("probe.inner"), [](const JsObject&) { return DeviceResult(); });
  // The outer handler adds and runs actions while it is itself running; this would deadlock if
  // handlers ran under the registry's lock.
  actions.add(probe("probe.outer"), [&actions](const JsObject&) {
    actions.add(probe("probe.later"), [](const JsObject&) { return DeviceResult(); });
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
  // Appends its effect before succeeding, so the order of entries shows whether the device entry
  // comes after what the run caused.
  actions.add(probe("probe.act"), [&journal](const JsObject& args) {
    if (!args.contains("ok")) return DeviceResult(fail("ok must be a boolean"));
    journal.append("service", "effect");
    return DeviceResult();
  });
  actions.add(probe("probe.read", Journaling::kQuiet),
              [](const JsObject&) { return DeviceResult(JsObject{}); });
  // Before journalRuns, the effect is journaled but the run itself is not.
  ASSERT_TRUE(actions.run("probe.act", {{"ok", true}}).has_value());
  actions.journalRuns(journal);
  // Succeeds with ok false, since the handler checks only that ok is present; this is the one run
  // journaled under device.
  ASSERT_TRUE(actions.run("probe.act", {{"ok", false}}).has_value());
  // Fails before appending, so it leaves neither an effect nor a device entry.
  ASSERT_FALSE(actions.run("probe.act", {}).has_value());
  // Both this and device.actions are quiet, so neither adds an entry.
  ASSERT_TRUE(actions.run("probe.read", {}).has_value());
  ASSERT_TRUE(actions.run("device.actions", {}).has_value());

  std::vector<std::string> seen;
  for (const JournalEntry& entry : journal.read()) seen.push_back(entry.component + " " + entry.op);
  EXPECT_EQ(seen,
            (std::vector<std::string>{"service effect", "service effect", "device probe.act"}));
  // The device entry carries the arguments as given.
  EXPECT_EQ(journal.read("device").at(0).args, (JsObject{{"ok", false}}));
}

// "device.actions" lists every action, itself too, sorted by name, each with what is published
// of it.
TEST(DeviceActions, ListsEveryActionSortedByName) {
  DeviceActions actions;
  actions.add({"probe.zeta",
               Journaling::kJournaled,
               form::object({{"n", form::integer()}}),
               {{"n", 1}},
               "Counts."},
              [](const JsObject&) { return DeviceResult(); });
  actions.add(probe("probe.alpha", Journaling::kQuiet),
              [](const JsObject&) { return DeviceResult(); });

  DeviceResult listed = actions.run("device.actions", {});
  // A success with data: both the outer result and the inner optional must be set.
  ASSERT_TRUE(listed.has_value() && listed.value().has_value());
  const JsValue* list = listed.value()->find("actions");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(list->isArray());
  std::vector<std::string> names;
  for (const JsValue& item : *list->asArray()) {
    names.push_back(*item.asObject()->find("name")->asString());
  }
  // device.actions is listed too, and sorts first by name.
  EXPECT_EQ(names, (std::vector<std::string>{"device.actions", "probe.alpha", "probe.zeta"}));
  EXPECT_EQ(list->asArray()->back(),
            JsValue(JsObject{{"name", "probe.zeta"},
                             {"journaled", true},
                             {"args", form::object({{"n", form::integer()}})},
                             {"example", JsObject{{"n", 1}}},
                             {"description", "Counts."}}));
  // Index 1 is probe.alpha, registered quiet.
  EXPECT_EQ(*list->asArray()->at(1).asObject()->find("journaled"), JsValue(false));
}

// A deferred action answers later, from another thread: run() returns at once, the answer comes
// when the action gives it, and the run is journaled only then, after what it caused; the waiting
// run() gets the same answer.
TEST(DeviceActions, ADeferredActionAnswersLaterAndIsJournaledWhenItDoes) {
  testing::ManualClock clock;
  Journal journal(clock);
  DeviceActions actions;
  // Keeps the answer so that the test decides when the deferred action answers.
  DeviceActions::Answer held;
  actions.addDeferred(probe("probe.later"), [&held](const JsObject&, DeviceActions::Answer answer) {
    held = std::move(answer);
  });
  actions.journalRuns(journal);
  std::optional<DeviceResult> answered;
  actions.run("probe.later", {{"n", 1}}, [&answered](DeviceResult result) { answered = result; });
  // run() returned without an answer, and the journal is still empty: journaling waits for the
  // answer.
  EXPECT_FALSE(answered);
  EXPECT_TRUE(journal.read("device").empty());

  // An effect appended before answering must come before the device entry.
  journal.append("service", "effect");
  held(DeviceResult(JsObject{{"done", true}}));
  ASSERT_TRUE(answered && answered->has_value());
  EXPECT_EQ(answered->value(), (JsObject{{"done", true}}));
  std::vector<std::string> seen;
  for (const JournalEntry& entry : journal.read()) seen.push_back(entry.component + " " + entry.op);
  EXPECT_EQ(seen, (std::vector<std::string>{"service effect", "device probe.later"}));

  std::thread answering;
  actions.addDeferred(
      probe("probe.elsewhere"), [&answering](const JsObject& args, DeviceActions::Answer answer) {
        // Answers from a separate thread; the blocking run() below waits until that answer
        // arrives.
        answering = std::thread([args, answer = std::move(answer)] { answer(DeviceResult(args)); });
      });
  EXPECT_EQ(actions.run("probe.elsewhere", {{"x", 2}}).value(), (JsObject{{"x", 2}}));
  // Joined only after run() returns, because the thread may still be leaving the answer callback.
  answering.join();
}

// While held, actions wait with their answers; a release runs them in arrival order until one of
// them holds again, and what comes after waits behind the rest. One that throws is answered with
// the failure and does not stop the others.
TEST(DeviceActions, HeldActionsRunInArrivalOrderOnceReleasedAndAStepHoldsTheRestAgain) {
  DeviceActions actions;
  std::vector<std::string> ran;
  actions.add(probe("probe.note"), [&ran](const JsObject& args) {
    ran.push_back(*args.find("n")->asString());
    return DeviceResult();
  });
  // Calls hold() from inside release(), so release stops after this action and what follows stays
  // queued.
  actions.add(probe("probe.step"), [&ran, &actions](const JsObject&) {
    ran.push_back("step");
    actions.hold();
    return DeviceResult();
  });
  // Throws instead of answering; release() catches it and answers with a failure that names the
  // action.
  actions.add(probe("probe.throws"),
              [](const JsObject&) -> DeviceResult { throw std::runtime_error("boom"); });
  std::vector<std::string> answered;
  auto run = [&](std::string action, std::string n) {
    // Records each answer tagged with n, plus the error text when the run fails.
    actions.run(action, {{"n", n}}, [&answered, n](DeviceResult result) {
      answered.push_back(n + (result ? "" : ": " + result.error().message));
    });
  };

  actions.hold();
  run("probe.note", "1");
  run("probe.throws", "2");
  run("probe.step", "3");
  run("probe.note", "4");
  // While holding, run() queued all four calls: no handler ran and nothing was answered.
  EXPECT_TRUE(ran.empty());
  EXPECT_TRUE(answered.empty());

  actions.release();
  // 1 ran, 2 threw without touching `ran`, and step held again, so 4 stayed queued.
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "step"}));
  EXPECT_EQ(answered,
            (std::vector<std::string>{"1", "2: the action \"probe.throws\" failed: boom", "3"}));
  // holding_ is set again and held_ is not empty, so 5 queues behind 4.
  run("probe.note", "5");
  EXPECT_EQ(ran.size(), 2u) << "a new action waits behind the ones still held";

  actions.release();
  // The second release runs 4 and then 5, in arrival order.
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "step", "4", "5"}));
  run("probe.note", "6");
  // Nothing held and not holding, so run() goes straight to runNow.
  EXPECT_EQ(ran.back(), "6") << "nothing held: an action runs at once";
  // Each call was answered once: 1 to 3 on the first release, 4 and 5 on the second, and 6 at
  // once.
  EXPECT_EQ(answered.size(), 6u);
}

}  // namespace
}  // namespace host
