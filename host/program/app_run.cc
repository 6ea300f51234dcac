#include "host/program/app_run.h"

#include <memory>
#include <string>
#include <utility>

#include "host/system/host_actions.h"

namespace host {

AppRun::AppRun(Phone& phone, Options options)
    : phone_(phone),
      appDelegateProxy_(phone.journal_),
      application_(phone.journal_, phone.mainQueue_, phone.notificationCenter_, phone.random_),
      bridge_(phone.journal_, phone.mainQueue_, phone.deviceActions_,
              {.pluginSettings = std::move(options.pluginSettings),
               .plugins = std::move(options.plugins),
               .onInputEnded = std::move(options.onInputEnded),
               .limits = options.limits,
               .bounds = options.bounds,
               .lateAnswers = phone.transport_.get()}),
      environment_(phone.environment_) {
  phone.mainThread_.check("AppRun::AppRun");
  if (phone.store_ != nullptr) application_.keepIn(*phone.store_);
  if (phone.runLoop_ != nullptr) {
    uikit_.emplace(phone.journal_, *phone.runLoop_, classes_, application_, [this] {
      return std::make_shared<BridgeViewController>([this] { startBridge(); });
    });
    addAppActions(phone.deviceActions_, *uikit_, appDelegateProxy_, phone.notificationCenter_);
    environment_.uikit = &*uikit_;
    environment_.classes = &classes_;
    environment_.appDelegateProxy = &appDelegateProxy_;
  }
  if (phone.services_) phone.services_->connect(&bridge_);
  installed_.emplace(environment_);
}

AppRun::~AppRun() {
  phone_.mainThread_.check("AppRun::~AppRun");
  if (uikit_) addAppActionsWithoutApp(phone_.deviceActions_);  // they would reach this run
  // A permission request still waiting for the user is answered while its bridge can send it.
  if (phone_.services_) phone_.services_->messaging.notifications.endRequests();
  bridge_.shutdown();  // the plugins go before the services they use
  if (phone_.services_) {
    phone_.services_->endRun();
    phone_.services_->connect(nullptr);
  }
  installed_.reset();
}

int AppRun::main(int argc, char** argv, const std::function<int(int, char**)>& entry) {
  return entry(argc, argv);
}

void AppRun::startBridge() { bridge_.start(*phone_.transport_); }

void AppRun::terminate() {
  phone_.mainThread_.check("AppRun::terminate");
  MainRunLoop* loop = phone_.runLoop_;
  PhoneServices* services = phone_.services_.get();
  bridge_.terminate([loop, services] {
    if (loop != nullptr) loop->runQueued();
    if (services != nullptr) services->endRun();
  });
}

int AppRun::runOn(Phone& phone, const std::function<Options()>& options, int argc, char** argv,
                  const std::function<int(int, char**)>& entry) {
  MainRunLoop& loop = *phone.runLoop_;
  bool relaunched = false;
  for (;;) {
    int status = 0;
    {
      AppRun run(phone, options());
      // After the launch steps, which run before the main loop does: what launched the app. It
      // ends the launch, so that the actions held during it run in a running app.
      loop.async([&phone, relaunched, url = std::exchange(phone.launchUrl_, std::nullopt),
                  tapped = std::exchange(phone.tapped_, std::nullopt), &run] {
        if (url && run.uikit_) run.uikit_->openUrl(*url, {});
        if (tapped && phone.services_) phone.services_->messaging.notifications.respond(*tapped);
        // After the response is held for the first listener, which the page may then add.
        if (relaunched) phone.announce("running");
        phone.endStep(Phone::AppState::kRunning);
      });
      status = run.main(argc, argv, entry);
      if (phone.appState_ != Phone::AppState::kTerminating) return status;
      run.terminate();
    }
    if (std::exchange(phone.reinstallAtEnd_, false)) phone.reinstall();
    phone.announce("terminated");
    if (!loop.resume()) return status;
    {
      // The phone without the app: the device channel, and an error for every call.
      Options made = options();
      BridgeRuntime bridge(phone.journal_, phone.mainQueue_, phone.deviceActions_,
                           {.pluginSettings = {},
                            .plugins = {},
                            .onInputEnded = std::move(made.onInputEnded),
                            .limits = made.limits,
                            .bounds = made.bounds,
                            .appRunning = false,
                            .lateAnswers = phone.transport_.get()});
      if (phone.services_) {
        phone.services_->connectWithoutApp([&phone](const platform::NotificationResponse& r) {
          return phone.tapWhileNotRunning(r);
        });
      }
      // The terminate is answered, and what waited for it runs: a tap among it launches the app.
      phone.endStep(Phone::AppState::kNotRunning);
      if (phone.appState_ == Phone::AppState::kNotRunning) {
        if (phone.transport_) bridge.start(*phone.transport_);
        loop.run();
        bridge.terminate([&loop] { loop.runQueued(); });
      }
      if (phone.services_) phone.services_->connect(nullptr);
    }
    if (phone.appState_ != Phone::AppState::kLaunching || !loop.resume()) return status;
    relaunched = true;
  }
}

}  // namespace host
