// Every device action the phone registers against what it publishes of itself: its example has
// its own argument form and is accepted on a fresh phone with the app running, and its reader
// refuses each required argument left out or of another type, naming it. So the form, the example
// and the handler's reading of its arguments cannot drift apart.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/entry.h"
#include "host/adapters/openssl_random.h"
#include "host/device/action_form.h"
#include "host/program/app_run.h"
#include "host/testing/recording_transport.h"
#include "platform/testing/fake_foundation.h"

namespace host {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// The actions whose example cannot run on a fresh phone with the app running: why, and the
// actions (with their examples) that run before it so that it can.
struct Before {
  std::string why;
  std::vector<std::string> actions;
};
const std::map<std::string, Before>& before() {
  static const std::map<std::string, Before> table = {
      {"app.launch", {"it launches an app that is not running", {"app.terminate"}}},
  };
  return table;
}

// A step the phone's main thread runs: an action by name with its arguments.
struct Step {
  std::string action;
  JsObject args;
};

// A fresh phone as the program builds it (the emulated services, the live journal, the app's
// lifecycle) with the app running on it through UIKit's application main, on this thread. `script`
// drives it from another thread, as a web layer would: `onMain` runs a task on the main thread,
// between the app's own, and waits for it. The phone stops once the script has ended.
void withFreshPhone(
    const std::function<void(Phone&, const std::function<void(std::function<void()>)>& onMain)>&
        script) {
  MainRunLoop loop;
  platform::testing::FakeStandardOutput standardOutput;
  testing::RecordingTransport* transport = nullptr;
  const SystemClock clock;
  OpenSslRandom random;
  Phone::Options options;
  options.runLoop = &loop;
  options.clock = &clock;
  options.random = &random;
  options.journalFeed = true;
  options.transport = [&transport](LineWriter&) -> Result<std::unique_ptr<Transport>> {
    auto made = std::make_unique<testing::RecordingTransport>();
    transport = made.get();
    return std::unique_ptr<Transport>(std::move(made));
  };
  options.adjust = [&standardOutput](platform::Environment& environment) {
    environment.standardOutput = &standardOutput;
  };
  std::unique_ptr<Phone> phone = Phone::build(std::move(options)).value();

  std::thread driver([&] {
    bool stuck = false;
    const auto onMain = [&](std::function<void()> task) {
      if (stuck) return;
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> ran = done->get_future();
      loop.async([task = std::move(task), done] {
        task();
        done->set_value();
      });
      // Each task waits behind the app's own; a phone that never runs it again is a fault.
      if (ran.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the main thread did not run a task within 30 s";
        stuck = true;
      }
    };
    // A web layer is connected: the journal's live feed needs one.
    onMain([&transport] { transport->handlers().onOpen(1); });
    script(*phone, onMain);
    // A task after each lifecycle step has run once the loop is live again, so this one stops
    // the run that is on now, and with it the app's runs.
    onMain([] {});
    loop.async([&loop] { loop.stop(); });
  });
  char name[] = "app";
  char* argv[] = {name, nullptr};
  AppRun::runOn(
      *phone,
      [] {
        AppRun::Options run;
        return run;
      },
      1, argv, app::run);
  driver.join();
}

// Runs `steps` in turn on a fresh phone; each result, in order.
std::vector<DeviceResult> runOnFreshPhone(const std::vector<Step>& steps) {
  std::vector<DeviceResult> results;
  withFreshPhone([&](Phone& phone, const auto& onMain) {
    for (const Step& step : steps) {
      // A lifecycle action answers once its step is over, after the task that ran it.
      auto answer = std::make_shared<std::promise<DeviceResult>>();
      std::future<DeviceResult> answered = answer->get_future();
      onMain([&] {
        phone.deviceActions().run(step.action, step.args,
                                  [answer](DeviceResult result) { answer->set_value(result); });
      });
      if (answered.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
        results.push_back(answered.get());
      } else {
        results.push_back(fail("not answered within 30 s"));
      }
      onMain([] {});  // until the loop is live again after a lifecycle step
    }
  });
  return results;
}

// What the phone publishes of its actions while the app runs.
std::vector<DeviceActionInfo> publishedActions() {
  std::vector<DeviceActionInfo> infos;
  withFreshPhone([&](Phone& phone, const auto& onMain) {
    onMain([&] { infos = phone.deviceActions().infos(); });
  });
  return infos;
}

const DeviceActionInfo* findSpec(const std::vector<DeviceActionInfo>& infos,
                                 const std::string& name) {
  for (const DeviceActionInfo& info : infos) {
    if (info.name == name) return &info;
  }
  return nullptr;
}

// A value that `form` does not take: what a reader of that argument must refuse.
JsValue valueNotOf(const JsObject& form) {
  for (JsValue candidate : {JsValue(true), JsValue(1.5), JsValue("?"), JsValue(JsArray{})}) {
    if (!form::check(candidate, form)) return candidate;
  }
  return JsValue(JsObject{});
}

class DeviceActionExamples : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { infos_ = new std::vector<DeviceActionInfo>(publishedActions()); }
  static void TearDownTestSuite() {
    delete infos_;
    infos_ = nullptr;
  }

  static std::vector<DeviceActionInfo>* infos_;
};
std::vector<DeviceActionInfo>* DeviceActionExamples::infos_ = nullptr;

TEST_F(DeviceActionExamples, EveryActionIsPublishedWithAWellFormedFormAndAnExampleOfIt) {
  ASSERT_FALSE(infos_->empty());
  for (const DeviceActionInfo& info : *infos_) {
    SCOPED_TRACE(info.name);
    const std::size_t dot = info.name.find('.');
    EXPECT_TRUE(dot != std::string::npos && dot > 0 && dot + 1 < info.name.size());
    EXPECT_FALSE(info.description.empty());
    EXPECT_EQ(info.description.find('\n'), std::string::npos) << "one line";
    Result<> wellFormed = form::checkForm(info.args);
    EXPECT_TRUE(wellFormed) << wellFormed.error().message;
    Result<> example = form::check(JsValue(info.example), info.args);
    EXPECT_TRUE(example) << example.error().message;
  }
  // The lifecycle's and the app's actions are there while the app runs.
  for (const char* name : {"app.openUrl", "app.terminate", "device.actions", "journal.subscribe"}) {
    EXPECT_NE(findSpec(*infos_, name), nullptr) << name;
  }
  for (const auto& [name, entry] : before()) {
    EXPECT_NE(findSpec(*infos_, name), nullptr) << "the table names " << name;
    for (const std::string& action : entry.actions) {
      EXPECT_NE(findSpec(*infos_, action), nullptr) << action << ", before " << name;
    }
  }
}

TEST_F(DeviceActionExamples, EachExampleIsAcceptedOnAFreshPhone) {
  for (const DeviceActionInfo& info : *infos_) {
    SCOPED_TRACE(info.name);
    std::vector<Step> steps;
    if (auto it = before().find(info.name); it != before().end()) {
      for (const std::string& action : it->second.actions) {
        steps.push_back({action, findSpec(*infos_, action)->example});
      }
    }
    steps.push_back({info.name, info.example});
    std::vector<DeviceResult> results = runOnFreshPhone(steps);
    ASSERT_EQ(results.size(), steps.size());
    for (std::size_t i = 0; i < steps.size(); ++i) {
      EXPECT_TRUE(results[i]) << steps[i].action << ": " << results[i].error().message;
    }
  }
}

// A refused action changes nothing, so that every refusal runs on one phone.
TEST_F(DeviceActionExamples, EachRequiredArgumentLeftOutOrOfAnotherTypeIsRefusedByName) {
  std::vector<Step> steps;
  std::vector<std::string> arguments;
  for (const DeviceActionInfo& info : *infos_) {
    const JsValue* required = info.args.find("required");
    const JsValue* properties = info.args.find("properties");
    if (required == nullptr || properties == nullptr) continue;
    for (const JsValue& key : *required->asArray()) {
      const std::string& name = *key.asString();
      JsObject without = info.example;
      without.erase(name);
      steps.push_back({info.name, without});
      arguments.push_back(name);
      JsObject wrong = info.example;
      wrong.set(name, valueNotOf(*properties->asObject()->find(name)->asObject()));
      steps.push_back({info.name, wrong});
      arguments.push_back(name);
    }
  }
  ASSERT_FALSE(steps.empty());
  std::vector<DeviceResult> results = runOnFreshPhone(steps);
  ASSERT_EQ(results.size(), steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (results[i]) {
      ADD_FAILURE() << steps[i].action << " took " << arguments[i] << " as given";
      continue;
    }
    EXPECT_NE(results[i].error().message.find(arguments[i]), std::string::npos)
        << steps[i].action << ": \"" << results[i].error().message << "\" does not name "
        << arguments[i];
  }
}

}  // namespace
}  // namespace host
