// The remote-config service's costly work held on its thread by a test hook, in the whole app in
// one process: the device channel and the REST API answer meanwhile, on the main queue, and what
// waits for the held evaluation answers once it is let go.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/in_process_app.h"
#include "host/base/thread_annotations.h"

namespace e2e {
namespace {

using platform::JsObject;

// Holds whoever enters it until it is opened.
class Gate {
 public:
  void enter() {
    host::MutexLock lock(mutex_);
    entered_ = true;
    changed_.notifyAll();
    while (!open_) changed_.wait(lock);
  }
  void waitUntilEntered() {
    host::MutexLock lock(mutex_);
    while (!entered_) changed_.wait(lock);
  }
  void open() {
    host::MutexLock lock(mutex_);
    open_ = true;
    changed_.notifyAll();
  }

 private:
  host::Mutex mutex_;
  host::CondVar changed_;
  bool entered_ GUARDED_BY(mutex_) = false;
  bool open_ GUARDED_BY(mutex_) = false;
};

JsObject device(const std::string& id, const std::string& action, JsObject args = {}) {
  return {{"type", "device"}, {"id", id}, {"action", action}, {"args", std::move(args)}};
}

// The ids of the device results among `sent`.
std::vector<std::string> answered(const std::vector<Sent>& sent) {
  std::vector<std::string> ids;
  for (const Sent& message : sent) {
    if (message.type == "device-result" && message.id) ids.push_back(*message.id);
  }
  return ids;
}

TEST(HeldEvaluationTest, TheDeviceChannelAndTheRestApiAnswerWhileAnEvaluationIsHeld) {
  InProcessApp app;
  app.open(1);
  const JsObject tmpl{
      {"conditions",
       platform::JsArray{JsObject{{"name", "gold"},
                                  {"expression", "app.userProperty['tier'].matches(['^go'])"}}}},
      {"parameters", JsObject{{"k", JsObject{{"defaultValue", JsObject{{"value", "v"}}}}}}}};
  app.send(1, device("set", "remoteConfig.setServerTemplate", {{"template", tmpl}}));
  app.settle();
  ASSERT_EQ(answered(app.take(1)), std::vector<std::string>{"set"});

  Gate gate;
  app.remoteConfig().setEvaluationHook([&gate] { gate.enter(); });
  app.send(1, device("held", "remoteConfig.state"));
  gate.waitUntilEntered();

  // The evaluation is held on the server's thread: a device action and REST requests are
  // answered all the same.
  app.send(1, device("quick", "device.facts"));
  const std::shared_ptr<host::services::ServiceApi> api = app.restApi();
  std::vector<unsigned> statuses;
  for (const std::string target :
       {"/v1/projects/demo-app/remoteConfig", "/v1/projects/demo-app/remoteConfig:listVersions"}) {
    api->handle({"GET", target, {}, ""}, [&statuses](host::HttpApiResponse response) {
      statuses.push_back(response.status);
    });
  }
  app.runMainQueue();
  EXPECT_EQ(answered(app.take(1)), std::vector<std::string>{"quick"});
  EXPECT_EQ(statuses, (std::vector<unsigned>{200, 200}));

  gate.open();
  app.settle();
  const std::vector<Sent> later = app.take(1);
  ASSERT_EQ(answered(later), std::vector<std::string>{"held"});
  const platform::JsValue* data = later.front().message.find("data");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*data->asObject()->find("serverTemplate"), platform::JsValue(JsObject{{"k", "v"}}));
  app.remoteConfig().setEvaluationHook(nullptr);
}

}  // namespace
}  // namespace e2e
