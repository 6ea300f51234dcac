#include "host/program/app_run.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "host/adapters/openssl_random.h"
#include "host/testing/manual_clock.h"
#include "host/testing/recording_transport.h"
#include "platform/testing/fake_foundation.h"

namespace host {
namespace {

// A phone with the emulated services, a recording transport and a main queue the test runs.
class AppRunTest : public ::testing::Test {
 protected:
  AppRunTest() {
    Phone::Options options;
    options.mainQueue = &mainQueue_;
    options.clock = &clock_;
    options.random = &random_;
    options.transport = [this](LineWriter&) -> Result<std::unique_ptr<Transport>> {
      auto made = std::make_unique<testing::RecordingTransport>();
      transport_ = made.get();
      return std::unique_ptr<Transport>(std::move(made));
    };
    phone_ = Phone::build(std::move(options)).value();
  }

  static platform::Notification notification() { return {{"n1", {"title", "", "", {}, ""}}}; }

  platform::testing::FakeMainQueue mainQueue_;
  testing::ManualClock clock_;
  OpenSslRandom random_;
  testing::RecordingTransport* transport_ = nullptr;
  std::unique_ptr<Phone> phone_;
};

TEST_F(AppRunTest, ARunInstallsThePhonesServicesAndPutsTheEnvironmentBackWhenItEnds) {
  ASSERT_NE(phone_->services(), nullptr);
  platform::Environment before;
  platform::ScopedEnvironment installed(before);
  {
    AppRun run(*phone_, {});
    EXPECT_EQ(platform::env().analytics, &phone_->services()->analytics);
    EXPECT_EQ(platform::env().mainQueue, &mainQueue_);
    // Without the application main loop there is no UIKit stand-in.
    EXPECT_EQ(platform::env().uikit, nullptr);
  }
  EXPECT_EQ(&platform::env(), &before);
}

// The notification centre lives as long as the phone, the bridge only as long as a run: once the
// run has ended the centre reaches no bridge (under ASan, a stale route would be a use after
// free), and the next run's bridge gets the callbacks.
TEST_F(AppRunTest, TheNotificationCentreReachesOnlyTheBridgeOfTheCurrentRun) {
  services::messaging::UserNotificationCenter& centre = phone_->services()->messaging.notifications;
  {
    AppRun run(*phone_, {});
    run.startBridge();
    ASSERT_NE(run.bridge().plugin("FirebaseMessaging"), nullptr);
    EXPECT_NE(centre.present(notification()), 0);  // the plugin's default presentation
  }
  EXPECT_EQ(centre.present(notification()), 0);

  AppRun next(*phone_, {});
  next.startBridge();
  EXPECT_NE(centre.present(notification()), 0);
}

// The centre outlives the run, so a permission request still waiting for the user when the run
// ends is answered then, while the run's plugin and bridge can still take the answer (under ASan
// and UBSan an answer after them would be a use after their end), and only once.
TEST_F(AppRunTest, ARequestWaitingForTheUserIsAnsweredOnceWhenTheRunEnds) {
  services::messaging::UserNotificationCenter& centre = phone_->services()->messaging.notifications;
  centre.setPrompting(true);
  {
    AppRun run(*phone_, {});
    run.startBridge();
    transport_->handlers().onOpen(1);
    transport_->handlers().onMessage(1, R"({"type":"call","id":"p","plugin":"FirebaseMessaging",)"
                                        R"("method":"requestPermissions","options":{}})");
    while (centre.pendingPrompts().empty()) {
      run.bridge().waitForDispatch();
      mainQueue_.runAll();
    }
  }
  mainQueue_.runAll();
  EXPECT_TRUE(centre.pendingPrompts().empty());
  int answers = 0;
  for (const std::string& message : transport_->take(1)) {
    if (message.find(R"("id":"p")") != std::string::npos) ++answers;
  }
  EXPECT_EQ(answers, 1);
}

}  // namespace
}  // namespace host
