/*
 * Builds the emulated phone and drives the app's lifecycle on it. The constructor wires the clock,
 * random source, journal, main queue, stdout writer and notification center into the platform
 * environment; build checks the required options, then stacks the transport (an optional
 * JournalFeed inside a LinkTransport), builds the services and their REST API, and registers the
 * device actions. With a run loop, lifecycle actions call beginStep, which sets a step state,
 * holds later actions, keeps the answer and stops the loop; endStep later sets the resting state,
 * answers and releases. The destructor stops the transport first.
 */
#include "host/program/phone.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

#include "host/device/action_form.h"
#include "host/device/device_args.h"
#include "host/device/journal_actions.h"
#include "host/system/host_actions.h"
#include "host/transport/journal_feed.h"
#include "host/wire/wire.h"

namespace host {

// Members are built in their declaration order in phone.h, not this list's order; journal_ and
// standardOutputWriter_ are passed to later members, so they must be declared before them.
Phone::Phone(const Options& options, platform::MainQueue& mainQueue)
    : clock_(*options.clock),
      random_(*options.random),
      journal_(clock_, options.journal, options.journalHistory),
      mainQueue_(mainQueue),
      runLoop_(options.runLoop),
      store_(options.store),
      standardOutputWriter_(STDOUT_FILENO),
      notificationCenter_(journal_),
      standardOutput_(journal_, standardOutputWriter_) {
  // The environment points at the phone's own members, so it is valid only while the phone lives;
  // options.adjust may replace these pointers at the end of build.
  environment_.mainQueue = &mainQueue_;
  environment_.notificationCenter = &notificationCenter_;
  environment_.standardOutput = &standardOutput_;
}

Phone::~Phone() {
  // The server stops taking requests before the services its REST API reaches go.
  if (transport_) transport_->stop();
}

Result<std::unique_ptr<Phone>> Phone::build(Options options) {
  // A run loop, when given, also serves as the main queue and takes precedence over
  // options.mainQueue.
  platform::MainQueue* mainQueue = options.runLoop != nullptr ? options.runLoop : options.mainQueue;
  if (mainQueue == nullptr) return fail("a phone needs a main queue");
  if (options.clock == nullptr) return fail("a phone needs a clock");
  if (options.random == nullptr) return fail("a phone needs a random source");
  std::unique_ptr<Phone> phone(new Phone(options, *mainQueue));

  // The factory gets the stdout writer; its transport is wrapped by a JournalFeed when asked, then
  // by a LinkTransport, which transport_ owns while link_ keeps a plain pointer to it for
  // announce.
  if (options.transport) {
    Result<std::unique_ptr<Transport>> transport = options.transport(phone->standardOutputWriter_);
    // On failure the half-built phone is destroyed; transport_ is still empty then, so the
    // destructor stops nothing.
    if (!transport) return transport.error();
    phone->transport_ = std::move(*transport);
    if (options.journalFeed) {
      auto feed = std::make_unique<JournalFeed>(phone->journal_, std::move(phone->transport_));
      feed->registerActions(phone->deviceActions_);
      phone->transport_ = std::move(feed);
    }
    auto link = std::make_unique<LinkTransport>(std::move(phone->transport_));
    phone->link_ = link.get();
    phone->transport_ = std::move(link);
  }
  if (options.withServices) {
    Result<std::unique_ptr<PhoneServices>> services = PhoneServices::build(
        phone->journal_, phone->deviceActions_, phone->notificationCenter_, phone->environment_,
        options.remoteConfigFiles, options.store, phone->clock_, phone->random_);
    if (!services) return services.error();
    phone->services_ = std::move(*services);
    // The server's DeferredHttpApi gets its target only here, once the services exist; until then
    // it serves nothing.
    if (options.serviceApi != nullptr) {
      options.serviceApi->setTarget(phone->services_->restApi(std::move(options.projectId),
                                                              phone->journal_, phone->mainQueue_));
    }
  }
  // Host info and journal actions are registered on every phone, with or without services,
  // transport or run loop.
  addHostInfoAction(phone->deviceActions_, makeHostInstance(phone->clock_, phone->random_));
  addJournalActions(phone->deviceActions_, phone->journal_);
  phone->deviceActions_.journalRuns(phone->journal_);
  // Lifecycle actions need runLoop_, since beginStep stops it.
  if (phone->runLoop_ != nullptr) phone->addLifecycleActions();
  // This runs last so it can override what the constructor put in the environment, such as
  // standardOutput, after the services were already built with that environment.
  if (options.adjust) options.adjust(phone->environment_);
  return phone;
}

using platform::JsObject;

namespace {
constexpr std::string_view kNotRunning = "the app is not running";
}  // namespace

void Phone::addLifecycleActions() {
  deviceActions_.addDeferred(
      {"app.terminate",
       Journaling::kJournaled,
       form::none(),
       {},
       "The app stops as a phone stops it: pending calls are answered with APP_NOT_RUNNING and "
       "listeners end; answers once the app has gone. The phone goes on."},
      [this](const JsObject&, DeviceActions::Answer answer) {
        mainThread_.check("app.terminate");
        // Only a running app can be terminated; during a step or when stopped this refuses.
        if (appState_ != AppState::kRunning) return answer(fail(std::string(kNotRunning)));
        beginStep(AppState::kTerminating, std::move(answer));
      });
  deviceActions_.addDeferred(
      {"app.launch",
       Journaling::kJournaled,
       form::object({{"url", form::text(), form::kOptional}}),
       {{"url", "myapp://product/42"}},
       "The terminated app starts again from what the phone kept, and opens the URL when one is "
       "given; answers once the app runs."},
      [this](const JsObject& given, DeviceActions::Answer answer) {
        mainThread_.check("app.launch");
        DeviceArgs args(given);
        std::optional<std::string> url = args.optionalString("url");
        // Arguments are checked before the state, so a bad url is refused even while the app runs.
        if (Result<> read = args.done(); !read) return answer(read.error());
        if (appState_ != AppState::kNotRunning) return answer(fail("the app is already running"));
        // The URL is kept only when the launch goes ahead, for the launch step to use.
        launchUrl_ = std::move(url);
        beginStep(AppState::kLaunching, std::move(answer));
      });
  deviceActions_.addDeferred(
      {"app.reinstall",
       Journaling::kJournaled,
       form::none(),
       {},
       "The app is deleted (ended first when running) and installed again: what it and the phone "
       "kept for it is gone; it stays stopped until app.launch."},
      [this](const JsObject&, DeviceActions::Answer answer) {
        mainThread_.check("app.reinstall");
        // In any other state the reinstall is done at once and answered with empty data, without a
        // step.
        if (appState_ == AppState::kRunning) {
          // Deleting a running app ends it first.
          reinstallAtEnd_ = true;
          return beginStep(AppState::kTerminating, std::move(answer));
        }
        reinstall();
        answer(DeviceData());
      });
}

void Phone::beginStep(AppState step, DeviceActions::Answer answer) {
  mainThread_.check("Phone::beginStep");
  appState_ = step;
  // What comes after this action waits until the step is over.
  deviceActions_.hold();
  stepAnswer_ = std::move(answer);
  // Stopping the loop hands control back to whoever runs it, which carries out the step; the kept
  // answer is given later by endStep.
  runLoop_->stop();
}

void Phone::endStep(AppState state) {
  mainThread_.check("Phone::endStep");
  appState_ = state;
  // std::exchange empties stepAnswer_ before the call, so each answer is given at most once; a
  // step begun by a notification tap has none.
  if (DeviceActions::Answer answer = std::exchange(stepAnswer_, nullptr)) answer(DeviceData());
  deviceActions_.release();
}

// A tap while the app is not running keeps the response and launches the app without an answer;
// the tap is reported as taken in every state.
bool Phone::tapWhileNotRunning(const platform::NotificationResponse& response) {
  if (appState_ == AppState::kNotRunning) {
    tapped_ = response;
    beginStep(AppState::kLaunching, nullptr);
  }
  return true;
}

void Phone::reinstall() {
  mainThread_.check("Phone::reinstall");
  launchUrl_.reset();
  tapped_.reset();
  // Without a store there is nothing kept to forget, but the launch URL and the tap are still
  // cleared.
  if (store_ == nullptr) return;
  // A failure to forget is only printed to stderr; the services are still given the store again.
  if (Result<> forgotten = store_->forget(Keeper::device); !forgotten) {
    std::fprintf(stderr, "app: could not forget the app's state: %s\n",
                 forgotten.error().message.c_str());
  }
  if (services_) services_->keepIn(*store_);
}

void Phone::announce(std::string_view state) {
  // link_ is null when no transport was made, and then nothing is announced.
  if (link_ == nullptr) return;
  link_->sendToCurrent(wire::encode(JsObject{{"type", "app"}, {"state", state}}));
}

}  // namespace host
