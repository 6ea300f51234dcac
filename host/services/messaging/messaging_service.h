// The messaging service on Linux: automatic initialisation, a registration token that stays the
// same until it is deleted or replaced, topic subscriptions checked against the service's naming
// rule, the device token and message receipt. Every operation is journaled under "messaging";
// completions and delegate reports run on the service's own worker thread. The device channel
// steers it through the "messaging.*" actions.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/random_source.h"
#include "host/base/result.h"
#include "host/base/thread_annotations.h"
#include "host/base/worker_thread.h"
#include "host/device/device_actions.h"
#include "host/device/journal.h"
#include "host/store/kept_check.h"
#include "host/store/kept_scope.h"
#include "platform/messaging_service.h"

namespace host::services::messaging {

class MessagingService final : public platform::MessagingService {
 public:
  // The localized description of the error for a topic name that breaks the rule
  // (services::messaging::isValidTopicName).
  static constexpr std::string_view kInvalidTopic = "Invalid topic name";
  // The localized description of the error of a token request (or a subscription, which needs a
  // token) when no random bytes can be had for a new token.
  static constexpr std::string_view kNoRandomBytes =
      "The registration token could not be made: no random bytes are available";

  // `random` makes registration tokens, on the worker.
  // Both must outlive the service.
  MessagingService(Journal& journal, RandomSource& random);
  // Runs the completions already posted, then stops the worker.
  ~MessagingService() override;

  void setAutoInitEnabled(bool enabled) override EXCLUDES(mutex_);
  void token(TokenCompletion completion) override;
  void deleteToken(ErrorCompletion completion) override;
  void subscribe(std::string topic, ErrorCompletion completion) override;
  void unsubscribe(std::string topic, ErrorCompletion completion) override;
  void setDelegate(std::weak_ptr<platform::MessagingDelegate> delegate) override EXCLUDES(mutex_);
  void setApnsToken(platform::Bytes deviceToken) override EXCLUDES(mutex_);
  void appDidReceiveMessage(const platform::UserInfo& userInfo) override;

  // Keeps what a phone keeps across launches in `store` from now on (the registration token, the
  // APNs token and the auto-init flag; at the server, each token's topic subscriptions), after
  // taking up what it kept before. Call before the service is used, and again after the store
  // forgot the device. `store` outlives the service.
  void keepIn(Store& store) EXCLUDES(mutex_);
  // What the values it keeps must be, on the device and at the server: checked when the state
  // file is opened.
  static std::vector<KeptScopeRule> keptRules();

  // Registers "messaging.refreshToken", "messaging.setNextToken", "messaging.failNext" and
  // "messaging.state".
  void registerActions(DeviceActions& actions);

  // The service reports `token` (a new one, or none) to its delegate, on the worker; a present
  // token becomes the one the service holds and later requests yield. Any thread.
  void refreshToken(std::optional<std::string> token) EXCLUDES(mutex_);
  // What token requests yield from now on: that token (replacing the one held, which is then
  // reported to the delegate as new), or, for none, neither a token nor an error. Any thread.
  void setNextToken(std::optional<std::string> token) EXCLUDES(mutex_);
  // The next operation `op` ("token", "deleteToken", "subscribe", "unsubscribe") completes with
  // an error of that localized description. False for another op. Any thread.
  bool failNext(std::string_view op, std::string description) EXCLUDES(mutex_);

  // The token the service holds, if any, and whether the app is subscribed to `topic`: what a
  // push addressed to this device is matched against. Any thread.
  std::optional<std::string> currentToken() const EXCLUDES(mutex_);
  bool isSubscribed(const std::string& topic) const EXCLUDES(mutex_);
  // What the device channel's "messaging.state" answers: {"autoInitEnabled", "token" (or null),
  // "topics", "apnsToken" (hex, or null)}. Any thread.
  platform::JsObject state() const EXCLUDES(mutex_);

  // The messaging server subscribes (or unsubscribes) this app instance to `topic` through the
  // topic management API; false, changing nothing, when a subscription would go over
  // kMaxTopicsPerInstance. Journaled as "serverTopic". Any thread.
  bool setSubscribedByServer(const std::string& topic, bool subscribed) EXCLUDES(mutex_);

  // Blocks until every completion posted before has run. Not from the worker.
  std::uint64_t drain() { return worker_.drain(); }

 private:
  // The error for a failure injected into `op`, taken once; none when there is none.
  std::optional<platform::ServiceError> takeFailure(const std::string& op) EXCLUDES(mutex_);
  // "subscribe" or "unsubscribe": journals the operation and completes it on the worker.
  void changeSubscription(std::string op, std::string topic, ErrorCompletion completion);
  void report(std::optional<std::string> token) EXCLUDES(mutex_);
  // The token held, made now when there is none (and kept once this returns); an error when it
  // cannot be made. On the worker, which alone makes tokens.
  Result<std::string> heldOrNewToken() EXCLUDES(mutex_);

  // Keeps the token held, and the server the topics of that token.
  [[nodiscard]] KeptWrite keepToken() REQUIRES(mutex_);
  [[nodiscard]] KeptWrite keepTopics() REQUIRES(mutex_);

  Journal& journal_;
  RandomSource& random_;
  // Changes are queued with the store's writer under it, so that what is kept follows their
  // order; each waits for its commit once it has let go, before it is answered.
  mutable Mutex mutex_ ACQUIRED_BEFORE(kept_.writerLock());
  KeptScope kept_ GUARDED_BY(mutex_){nullptr, Keeper::device, "messaging"};
  // The server's subscriptions: the topics of each token.
  KeptScope server_ GUARDED_BY(mutex_){nullptr, Keeper::server, "messaging.topics"};
  bool autoInitEnabled_ GUARDED_BY(mutex_) = true;
  std::optional<std::string> token_ GUARDED_BY(mutex_);
  // Set by setNextToken: the token requests yield (an inner none: neither token nor error).
  std::optional<std::optional<std::string>> nextToken_ GUARDED_BY(mutex_);
  std::map<std::string, std::string, std::less<>> failures_ GUARDED_BY(mutex_);
  std::set<std::string> topics_ GUARDED_BY(mutex_);
  std::optional<platform::Bytes> apnsToken_ GUARDED_BY(mutex_);
  std::weak_ptr<platform::MessagingDelegate> delegate_ GUARDED_BY(mutex_);
  WorkerThread worker_{"messaging"};  // last: stops before the state above goes
};

}  // namespace host::services::messaging
