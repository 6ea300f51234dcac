/*
 * Tests for the user-notification centre, which drive it both by direct calls and through the
 * device actions that the fixture registers. They check the authorization status, the answers to
 * requests (including requests held in prompting mode), the delivered list, presentation and
 * responses through a recording router, and the journal entries. Completions run on the centre's
 * worker thread, so every helper calls drain() before it reads what a completion wrote. A few
 * tests build their own centre so that they control when it is destroyed.
 */
#include "host/services/messaging/user_notification_center.h"
#include "host/testing/manual_clock.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace host::services::messaging {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// Stands in for the bridge's router with one handler that records and answers fixed flags.
struct RecordingRouter {
  // With these flags the centre lists a presented notification as delivered; the test below shows
  // that 3 does not.
  platform::PresentationOptions flags = 7;
  // Every notification that reached willPresent, in order of arrival.
  std::vector<platform::Notification> presented;
  std::vector<platform::NotificationResponse> responses;

  // The lambdas capture this, so the router must outlive every call that the centre makes through
  // the routing; appAbsent is left false.
  NotificationRouting routing() {
    return {
        [this](const platform::Notification& n) -> std::optional<platform::PresentationOptions> {
          presented.push_back(n);
          // This handler never returns nullopt, so present() returns exactly these flags.
          return flags;
        },
        [this](const platform::NotificationResponse& r) {
          responses.push_back(r);
          // Always claims the response, so routed responses report handled as true.
          return true;
        }};
  }
};

// Records the answers of authorization requests, each in its own slot, with the thread it came on.
struct AuthorizationAnswers {
  // One per request. calls counts how many times its completion ran, which catches a request that
  // is answered twice or never.
  struct Answer {
    int calls = 0;
    bool granted = false;
    std::optional<platform::ServiceError> error;
    std::thread::id thread;
  };
  // Completions write from the worker while the test reads, so every access goes through this
  // lock.
  std::mutex mutex;
  std::vector<Answer> answers;
  // Checks the oldest-first order in which waiting requests are settled.
  std::vector<std::size_t> order;  // slots in the order answered

  // Asks `center`; the answer lands in the returned slot.
  std::size_t request(UserNotificationCenter& center, platform::AuthorizationOptions options) {
    // The slot is reserved under the lock before the request is made. The completion may run on
    // the worker before requestAuthorization returns, and it must find its slot already there; the
    // lock also covers the reallocation that emplace_back can cause.
    std::size_t slot;
    {
      std::lock_guard lock(mutex);
      slot = answers.size();
      answers.emplace_back();
    }
    center.requestAuthorization(options, [this, slot](bool granted, auto error) {
      std::lock_guard lock(mutex);
      Answer& answer = answers[slot];
      ++answer.calls;
      answer.granted = granted;
      answer.error = std::move(error);
      // Lets a test prove that the completion did not run on the calling thread.
      answer.thread = std::this_thread::get_id();
      order.push_back(slot);
    });
    return slot;
  }
  // Reads under the lock, because a completion may still be writing on the worker.
  int calls(std::size_t slot) {
    std::lock_guard lock(mutex);
    return answers[slot].calls;
  }
};

class UserNotificationCenterTest : public ::testing::Test {
 protected:
  // Registering here lets every test steer the centre through actions_.run just as the device
  // channel does.
  UserNotificationCenterTest() { center_.registerActions(actions_); }

  // Meant only for requests that are answered at once. drain() makes sure the completion has
  // filled answer before it returns. A held request leaves the default {false, nullopt}, and its
  // completion would later write to a dead local.
  std::pair<bool, std::optional<platform::ServiceError>> request(
      platform::AuthorizationOptions options) {
    std::pair<bool, std::optional<platform::ServiceError>> answer;
    center_.requestAuthorization(options, [&answer](bool granted, auto error) {
      answer = {granted, std::move(error)};
    });
    center_.drain();
    return answer;
  }

  platform::AuthorizationStatus status() {
    // Any value that no test expects works here, so a completion that never ran shows up as a
    // mismatch.
    platform::AuthorizationStatus status = -100;
    center_.getNotificationSettings(
        [&status](auto settings) { status = settings.authorizationStatus; });
    center_.drain();
    return status;
  }

  // Collects only the identifiers, in list order. Like every read, this adds a getDelivered entry
  // to the journal.
  std::vector<std::string> deliveredIds() {
    std::vector<std::string> ids;
    center_.getDeliveredNotifications([&ids](std::vector<platform::Notification> list) {
      for (const auto& n : list) ids.push_back(n.request.identifier);
    });
    center_.drain();
    return ids;
  }

  // The smallest notification object that the actions accept: an identifier with no content.
  static JsObject note(const std::string& id) { return {{"id", id}}; }

  // Declaration order matters here. The centre is built last and destroyed first, so its
  // destructor can still run completions while the journal it references is alive.
  testing::ManualClock clock_;
  Journal journal_{clock_};
  DeviceActions actions_;
  UserNotificationCenter center_{journal_};
};

// Walks through the status. It starts not determined, and a request with no preset and no
// prompting is granted, making it authorized. A preset decline makes it denied. A preset error
// wins over granted:true and leaves it denied. A direct set accepts any integer.
TEST_F(UserNotificationCenterTest, AuthorizationFollowsTheUsersAnswer) {
  EXPECT_EQ(status(), platform::kAuthorizationNotDetermined);
  EXPECT_EQ(request(7).first, true);
  EXPECT_EQ(status(), platform::kAuthorizationAuthorized);

  // run() returns a value when the action accepts its arguments and an error otherwise.
  ASSERT_TRUE(actions_.run("notifications.answerAuthorization", {{"granted", false}}).has_value());
  EXPECT_EQ(request(7), std::make_pair(false, std::optional<platform::ServiceError>{}));
  EXPECT_EQ(status(), platform::kAuthorizationDenied);

  ASSERT_TRUE(actions_
                  .run("notifications.answerAuthorization",
                       {{"granted", true}, {"error", "Notifications are not allowed"}})
                  .has_value());
  const auto [granted, error] = request(23);
  EXPECT_FALSE(granted);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedDescription, "Notifications are not allowed");
  // The status is still denied from the decline above, because an error answer applies no status.
  EXPECT_EQ(status(), platform::kAuthorizationDenied) << "an error changes nothing";

  // 9 is not a named status, and the action stores it unchanged.
  ASSERT_TRUE(actions_.run("notifications.setAuthorizationStatus", {{"status", 9}}).has_value());
  EXPECT_EQ(status(), 9);
  // Entry 0 is the getSettings made by the first status() call; entry 1 is the first request with
  // its options.
  const auto entries = journal_.read("notifications");
  ASSERT_GE(entries.size(), 2u);
  EXPECT_EQ(entries[0].op, "getSettings");
  EXPECT_EQ(entries[1].component, "notifications");
  EXPECT_EQ(entries[1].op, "requestAuthorization");
  EXPECT_EQ(entries[1].args, (JsObject{{"options", 7}}));
}

// With prompting on and no preset, requests wait until answerPrompt settles all of them at once,
// oldest first, and later requests wait again.
TEST_F(UserNotificationCenterTest, PromptingHoldsRequestsUntilTheUserAnswersInOrder) {
  ASSERT_TRUE(actions_.run("notifications.setPrompting", {{"enabled", true}}).has_value());
  AuthorizationAnswers answers;
  const std::size_t first = answers.request(center_, 7);
  const std::size_t second = answers.request(center_, 23);
  // Draining first means any answer wrongly posted would already have run before the counts are
  // checked.
  center_.drain();
  EXPECT_EQ(answers.calls(first), 0);
  EXPECT_EQ(answers.calls(second), 0);
  EXPECT_EQ(actions_.run("notifications.pendingPrompts", {}).value(),
            (JsObject{{"prompting", true},
                      {"requests", JsArray{JsObject{{"options", 7}}, JsObject{{"options", 23}}}}}));
  // Only the two requests are journaled: neither the held completions nor the pendingPrompts
  // action add entries.
  EXPECT_EQ(journal_.read("notifications").size(), 2u) << "both requests are journaled";
  EXPECT_EQ(status(), platform::kAuthorizationNotDetermined);

  // A non-boolean answer is rejected before anything is settled.
  EXPECT_FALSE(actions_.run("notifications.answerPrompt", {{"granted", "yes"}}).has_value());
  center_.drain();
  EXPECT_EQ(answers.calls(first), 0) << "a bad answer answers nothing";

  EXPECT_EQ(actions_.run("notifications.answerPrompt", {{"granted", true}}).value(),
            (JsObject{{"answered", 2}}));
  center_.drain();
  // Slot order proves that the deque is settled front to back.
  EXPECT_EQ(answers.order, (std::vector<std::size_t>{first, second}));
  for (const auto& answer : answers.answers) {
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.granted);
    EXPECT_FALSE(answer.error);
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << "completions run on the worker";
  }
  EXPECT_EQ(status(), platform::kAuthorizationAuthorized);
  EXPECT_EQ(actions_.run("notifications.pendingPrompts", {}).value(),
            (JsObject{{"prompting", true}, {"requests", JsArray{}}}));

  // The next request asks again; nothing waiting is answered twice.
  const std::size_t third = answers.request(center_, 4);
  EXPECT_EQ(actions_.run("notifications.answerPrompt", {{"granted", false}}).value(),
            (JsObject{{"answered", 1}}));
  EXPECT_EQ(actions_.run("notifications.answerPrompt", {{"granted", true}}).value(),
            (JsObject{{"answered", 0}}));
  center_.drain();
  // The first request still has exactly one call after two more answerPrompt calls.
  EXPECT_EQ(answers.calls(first), 1);
  EXPECT_EQ(answers.calls(third), 1);
  EXPECT_FALSE(answers.answers[third].granted);
  EXPECT_EQ(status(), platform::kAuthorizationDenied);
}

// Each way a held request can end is checked: the completion runs exactly once, with the expected
// grant, error description and resulting status.
TEST(UserNotificationCenterPrompting, EveryWayAWaitEndsAnswersTheRequestOnce) {
  using Center = UserNotificationCenter;
  struct Case {
    std::string name;
    std::function<void(Center&)> end;
    bool granted;
    std::optional<std::string> error;
    platform::AuthorizationStatus status;
  };
  // The columns are how the wait ends, then the expected granted, error text and status. A preset
  // error keeps the status at not determined.
  const std::vector<Case> cases = {
      {"the user allows", [](Center& c) { c.answerPrompt(true); }, true, std::nullopt,
       platform::kAuthorizationAuthorized},
      {"the user declines", [](Center& c) { c.answerPrompt(false); }, false, std::nullopt,
       platform::kAuthorizationDenied},
      {"prompting goes off with nothing preset", [](Center& c) { c.setPrompting(false); }, true,
       std::nullopt, platform::kAuthorizationAuthorized},
      {"an answer is preset", [](Center& c) { c.answerAuthorization(false, std::nullopt); }, false,
       std::nullopt, platform::kAuthorizationDenied},
      {"an error is preset", [](Center& c) { c.answerAuthorization(true, "Not allowed"); }, false,
       "Not allowed", platform::kAuthorizationNotDetermined},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh clock, journal and centre, so no state carries between cases; they
    // are destroyed in reverse order at the end of each iteration.
    testing::ManualClock clock;
    Journal journal(clock);
    Center center(journal);
    center.setPrompting(true);
    AuthorizationAnswers answers;
    const std::size_t slot = answers.request(center, 7);
    center.drain();
    // The request must really be waiting before the case ends it.
    ASSERT_EQ(answers.calls(slot), 0);
    c.end(center);
    center.drain();
    ASSERT_EQ(answers.calls(slot), 1);
    EXPECT_EQ(answers.answers[slot].granted, c.granted);
    // Only the error's description is compared, with a missing error written as nullopt.
    EXPECT_EQ(answers.answers[slot].error
                  ? std::optional(answers.answers[slot].error->localizedDescription)
                  : std::nullopt,
              c.error);
    platform::AuthorizationStatus status = -1;
    center.getNotificationSettings(
        [&status](auto settings) { status = settings.authorizationStatus; });
    center.drain();
    EXPECT_EQ(status, c.status);
    // No way of ending leaves anything waiting.
    EXPECT_TRUE(center.pendingPrompts().empty());
  }
}

// A preset answer bypasses the prompt. Clearing it makes requests wait again, and turning
// prompting off then settles the waiting one as granted, because nothing is preset.
TEST_F(UserNotificationCenterTest, APresetAnswerIsGivenAtOnceEvenWhilePrompting) {
  ASSERT_TRUE(actions_.run("notifications.setPrompting", {{"enabled", true}}).has_value());
  ASSERT_TRUE(actions_.run("notifications.answerAuthorization", {{"granted", false}}).has_value());
  EXPECT_EQ(request(7), std::make_pair(false, std::optional<platform::ServiceError>{}));
  // The preset request was never queued.
  EXPECT_TRUE(center_.pendingPrompts().empty());

  // Forgetting the preset makes the user answer again.
  ASSERT_TRUE(actions_.run("notifications.clearAuthorizationAnswer", {}).has_value());
  AuthorizationAnswers answers;
  const std::size_t slot = answers.request(center_, 7);
  center_.drain();
  EXPECT_EQ(answers.calls(slot), 0);
  EXPECT_EQ(center_.pendingPrompts(), std::vector<platform::AuthorizationOptions>{7});

  // Without prompting and without a preset, requests are granted at once, as at start.
  EXPECT_EQ(actions_.run("notifications.setPrompting", {{"enabled", false}}).value(),
            (JsObject{{"answered", 1}}));
  // Back at the start behaviour: granted immediately.
  EXPECT_EQ(request(7), std::make_pair(true, std::optional<platform::ServiceError>{}));
}

// Destroying the centre settles a held request with an error.
TEST(UserNotificationCenterPrompting, ARequestStillWaitingWhenTheCentreGoesGetsAnError) {
  testing::ManualClock clock;
  Journal journal(clock);
  auto center = std::make_unique<UserNotificationCenter>(journal);
  center->setPrompting(true);
  AuthorizationAnswers answers;
  const std::size_t slot = answers.request(*center, 7);
  // No drain() is called: the destructor itself runs the failing completion before it returns, so
  // the count is 1 immediately after reset.
  center.reset();
  ASSERT_EQ(answers.calls(slot), 1);
  EXPECT_FALSE(answers.answers[slot].granted);
  ASSERT_TRUE(answers.answers[slot].error);
  EXPECT_EQ(answers.answers[slot].error->localizedDescription,
            "The notification centre stopped before the user answered");
}

// Removal ignores unknown identifiers and repeats and keeps the order of what remains; an empty
// list removes nothing.
TEST_F(UserNotificationCenterTest, DeliveredListAndRemoval) {
  ASSERT_TRUE(actions_
                  .run("notifications.setDelivered",
                       {{"notifications", JsArray{note("a"), note("b"), note("c"), note("d")}}})
                  .has_value());
  EXPECT_EQ(deliveredIds(), (std::vector<std::string>{"a", "b", "c", "d"}));
  // The two copies of c and the unknown identifier are harmless: only a and c go.
  center_.removeDeliveredNotifications({"c", "a", "c", "unknown"});
  EXPECT_EQ(deliveredIds(), (std::vector<std::string>{"b", "d"}));
  center_.removeDeliveredNotifications({});
  EXPECT_EQ(deliveredIds().size(), 2u);
  center_.removeAllDeliveredNotifications();
  EXPECT_TRUE(deliveredIds().empty());

  std::vector<std::string> ops;
  // setDelivered arrives through an action and is not in this list; only the plugin-facing calls
  // are journaled.
  for (const auto& entry : journal_.read("notifications")) ops.push_back(entry.op);
  EXPECT_EQ(ops, (std::vector<std::string>{"getDelivered", "removeDelivered", "getDelivered",
                                           "removeDelivered", "getDelivered", "removeAllDelivered",
                                           "getDelivered"}));
  // The journal keeps the identifiers exactly as passed, repeats included.
  EXPECT_EQ(journal_.read("notifications")[1].args,
            (JsObject{{"identifiers", JsArray{"c", "a", "c", "unknown"}}}));
}

// A presented notification is listed as delivered only when the router's flags include the alert.
// Without routing, present returns 0 flags and lists nothing.
TEST_F(UserNotificationCenterTest, PresentedNotificationsAreListedOnlyWhenShown) {
  EXPECT_EQ(actions_.run("notifications.present", {{"notification", note("unrouted")}}).value(),
            (JsObject{{"flags", 0}}));
  RecordingRouter router;
  // Routing is connected only after the unrouted present, which therefore never reaches the
  // router.
  center_.setRouting(router.routing());
  router.flags = 3;  // badge and sound, no alert
  // An aggregate notification with the identifier quiet and empty content.
  center_.present({{"quiet", {}}});
  router.flags = 7;
  const auto result = actions_.run("notifications.present",
                                   {{"notification", JsObject{{"id", "shown"},
                                                              {"title", "T"},
                                                              {"subtitle", "S"},
                                                              {"body", "B"},
                                                              {"userInfo", JsObject{{"k", "v"}}},
                                                              {"categoryId", "cat"}}}});
  EXPECT_EQ(result.value(), (JsObject{{"flags", 7}}));
  EXPECT_EQ(deliveredIds(), std::vector<std::string>{"shown"});
  // The router saw quiet and shown; the notification sent before routing was connected is absent.
  ASSERT_EQ(router.presented.size(), 2u);
  const auto& content = router.presented[1].request.content;
  EXPECT_EQ(content.title, "T");
  EXPECT_EQ(content.subtitle, "S");
  EXPECT_EQ(content.body, "B");
  EXPECT_EQ(content.userInfo, (JsObject{{"k", "v"}}));
  EXPECT_EQ(content.categoryIdentifier, "cat");

  // Content given positionally: title again, with the other fields empty.
  center_.deliver({{"shown", {"again", "", "", {}, ""}}});
  ASSERT_EQ(center_.delivered().size(), 1u) << "the same identifier replaces";
  EXPECT_EQ(center_.delivered()[0].request.content.title, "again");
}

// Without routing, nobody handles a response. With routing, "default" and "dismiss" map to the
// platform's identifiers, any other string passes through as the action identifier, and text
// becomes userText.
TEST_F(UserNotificationCenterTest, RespondMapsTheActionAndTheText) {
  EXPECT_EQ(
      actions_.run("notifications.respond", {{"notification", note("n")}, {"action", "default"}})
          .value(),
      (JsObject{{"handled", false}}));
  RecordingRouter router;
  center_.setRouting(router.routing());
  const std::vector<std::pair<JsObject, std::pair<std::string, std::optional<std::string>>>> cases{
      {{{"action", "default"}}, {std::string(platform::kDefaultActionIdentifier), std::nullopt}},
      {{{"action", "dismiss"}}, {std::string(platform::kDismissActionIdentifier), std::nullopt}},
      {{{"action", "archive"}}, {"archive", std::nullopt}},
      {{{"action", "reply"}, {"text", "hi"}}, {"reply", "hi"}},
  };
  // The cases are copied by value, so set() changes only this iteration's copy.
  for (auto [args, expected] : cases) {
    args.set("notification", note("n"));
    EXPECT_EQ(actions_.run("notifications.respond", args).value(), (JsObject{{"handled", true}}));
    ASSERT_FALSE(router.responses.empty());
    EXPECT_EQ(router.responses.back().actionIdentifier, expected.first);
    EXPECT_EQ(router.responses.back().userText, expected.second);
  }
}

// Each malformed argument set is rejected with its exact message, and nothing takes effect. A
// setDelivered whose first element is valid still changes nothing.
TEST_F(UserNotificationCenterTest, DeviceActionsRejectArgsOfTheWrongShape) {
  RecordingRouter router;
  center_.setRouting(router.routing());
  const std::vector<std::tuple<std::string, JsObject, std::string>> cases = {
      {"notifications.setAuthorizationStatus", {{"status", 1.5}}, "status must be an integer"},
      {"notifications.setAuthorizationStatus", {}, "status must be an integer"},
      {"notifications.answerAuthorization", {{"granted", "yes"}}, "granted must be a boolean"},
      {"notifications.answerAuthorization",
       {{"granted", true}, {"error", 1}},
       "error must be a string"},
      {"notifications.setPrompting", {}, "enabled must be a boolean"},
      {"notifications.setPrompting", {{"enabled", 1}}, "enabled must be a boolean"},
      {"notifications.answerPrompt", {}, "granted must be a boolean"},
      {"notifications.answerPrompt", {{"granted", nullptr}}, "granted must be a boolean"},
      {"notifications.setDelivered",
       {{"notifications", JsObject{}}},
       "notifications must be an array of objects"},
      {"notifications.setDelivered",
       {{"notifications", JsArray{note("ok"), JsObject{{"id", 3}}}}},
       "notifications[1].id must be a string"},
      {"notifications.setDelivered",
       {{"notifications", JsArray{note("ok"), "x"}}},
       "notifications[1] must be an object"},
      {"notifications.present", {}, "notification must be an object"},
      {"notifications.present",
       {{"notification", JsObject{{"id", "x"}, {"title", 1}}}},
       "notification.title must be a string"},
      {"notifications.present",
       {{"notification", JsObject{{"id", "x"}, {"userInfo", "s"}}}},
       "notification.userInfo must be an object or null"},
      {"notifications.respond",
       {{"notification", note("n")}},
       R"(action must be "default", "dismiss" or an action identifier)"},
      {"notifications.respond",
       {{"notification", note("n")}, {"action", "default"}, {"text", 2}},
       "text must be a string"},
  };
  // The action name is attached to each failure, so a failing row is identifiable.
  for (const auto& [action, args, message] : cases) {
    const auto result = actions_.run(action, args);
    ASSERT_FALSE(result.has_value()) << action;
    EXPECT_EQ(result.error().message, message) << action;
  }
  // Rejected actions reached neither the router, the delivered list nor the prompting flag.
  EXPECT_TRUE(router.presented.empty());
  EXPECT_TRUE(router.responses.empty());
  EXPECT_TRUE(center_.delivered().empty());
  EXPECT_FALSE(center_.prompting());
}

}  // namespace
}  // namespace host::services::messaging
