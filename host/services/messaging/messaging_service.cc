/*
 * Implements the emulated messaging service: registration tokens, topic subscriptions, the
 * auto-init switch and the APNs token, plus device actions to steer them. Public calls journal
 * themselves first. Asynchronous operations run on worker_, where a one-shot failure injected by
 * failNext is taken before any real work. State is guarded by mutex_. Changes are persisted
 * through KeptWrite handles obtained under the lock and waited on after it is released. Token
 * topics live in a server-kept scope keyed by the token, while the token, auto-init and APNs token
 * live in the device scope. keepIn must install the store before persistence is meaningful. The
 * delegate is told of new tokens through report, which posts onto the worker.
 */
#include "host/services/messaging/messaging_service.h"

#include <array>
#include <utility>

#include "host/device/action_form.h"
#include "host/device/device_args.h"
#include "host/services/messaging/topics.h"
#include "host/wire/wire.h"
#include "platform/crypto.h"

namespace host::services::messaging {

namespace {

using platform::JsObject;
using platform::JsValue;

constexpr std::string_view kComponent = "messaging";
// The operations whose next call failNext can make fail; used both to validate the action's "op"
// and in MessagingService::failNext.
constexpr std::array<std::string_view, 4> kFailableOps = {"token", "deleteToken", "subscribe",
                                                          "unsubscribe"};

constexpr int kNoRandomBytesCode = 2;

// A registration token shaped like the service's: an installation id (22 characters), a colon and
// an opaque part (140), of the URL-safe base64 alphabet.
Result<std::string> newRegistrationToken(RandomSource& random) {
  // The alphabet has 64 characters and 256 is a multiple of 64, so reducing each random byte
  // modulo its size gives every character equally often.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // 163 bytes: 22 for the installation part, one for the separator written below, and 140 for the
  // opaque part. The whole buffer is filled with random bytes first.
  std::string token(22 + 1 + 140, '\0');
  Result<> filled = random.fill({reinterpret_cast<std::uint8_t*>(token.data()), token.size()});
  if (!filled) return filled.error();
  // The separator position is also mapped from a random byte here, then overwritten with ':'.
  for (char& c : token) c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
  token[22] = ':';
  // In place: the result's error type could also be made from a string.
  return token;
}

platform::ServiceError messagingError(int code, std::string description) {
  // The long form reads like a platform error description. For example, code 8 with "x" gives:
  // Error Domain=MessagingErrorDomain Code=8 "x" UserInfo={NSLocalizedDescription=x}. The short
  // form is the description alone.
  std::string full = "Error Domain=MessagingErrorDomain Code=" + std::to_string(code) + " \"" +
                     description + "\" UserInfo={NSLocalizedDescription=" + description + "}";
  return {std::move(description), std::move(full)};
}

// messaging.refreshToken and messaging.setNextToken: {"token": string or null}, handed to `apply`.
template <void (MessagingService::*apply)(std::optional<std::string>)>
DeviceResult withToken(MessagingService& service, const JsObject& given) {
  DeviceArgs args(given);
  std::optional<std::string> token = args.stringOrNull("token");
  // When args.done() reports a fault, the action fails before the service is touched.
  if (Result<> read = args.done(); !read) return read.error();
  (service.*apply)(std::move(token));
  return {};
}

// Unknown op names are refused by oneOf while reading, so the member's own false return is not
// reached from here.
DeviceResult failNext(MessagingService& service, const JsObject& given) {
  DeviceArgs args(given);
  std::string description = args.string("description");
  const std::string op = args.oneOf("op", kFailableOps);
  if (Result<> read = args.done(); !read) return read.error();
  service.failNext(op, std::move(description));
  return {};
}

DeviceResult state(MessagingService& service, const JsObject&) { return service.state(); }

// The string kept under `key`; nothing when none is.
std::optional<std::string> keptText(const KeptScope& kept, std::string_view key) {
  // Anything stored under the key that is not a string, including null, reads as nothing.
  std::optional<JsValue> value = kept.read(key);
  return value && value->isString() ? std::optional<std::string>(*value->asString()) : std::nullopt;
}

}  // namespace

MessagingService::MessagingService(Journal& journal, RandomSource& random)
    : journal_(journal), random_(random) {}

// Draining the worker first runs any posted task before the members those tasks use are destroyed.
MessagingService::~MessagingService() { worker_.drain(); }

void MessagingService::setAutoInitEnabled(bool enabled) {
  journal_.append(std::string(kComponent), "setAutoInitEnabled", {{"enabled", enabled}});
  KeptWrite kept;
  {
    // The write handle is taken under the lock, so the stored order matches the in-memory order,
    // and is waited on only after the lock is released.
    MutexLock lock(mutex_);
    autoInitEnabled_ = enabled;
    kept = kept_.write("autoInitEnabled", enabled);
  }
  kept.wait();
}

void MessagingService::token(TokenCompletion completion) {
  journal_.append(std::string(kComponent), "token");
  // The whole request runs on the worker, so it is ordered with the other token and subscription
  // operations.
  worker_.post([this, completion = std::move(completion)] {
    if (auto error = takeFailure("token")) {
      completion(std::nullopt, std::move(error));
      return;
    }
    std::optional<std::string> token;
    bool replaced = false;
    bool chosen = false;  // setNextToken decides what requests yield
    KeptWrite kept;
    {
      MutexLock lock(mutex_);
      // nextToken_ is not cleared here, so a chosen answer repeats for every later request until
      // refreshToken resets it. An inner null makes the request complete with neither a token nor
      // an error, and leaves token_ unchanged.
      if (nextToken_) {
        chosen = true;
        if (*nextToken_) {
          // A change counts as replaced only when a different token was already held; setting the
          // first token does not trigger a report.
          replaced = token_.has_value() && *token_ != **nextToken_;
          token_ = **nextToken_;
          kept = keepToken();
        }
        token = token_.has_value() && *nextToken_ ? token_ : std::nullopt;
      }
    }
    kept.wait();
    if (!chosen) {
      // Without a chosen answer, the held token is returned or a new one is made. This fails only
      // when the random source gives no bytes.
      Result<std::string> held = heldOrNewToken();
      if (!held) {
        completion(std::nullopt, messagingError(kNoRandomBytesCode, std::string(kNoRandomBytes)));
        return;
      }
      token = std::move(*held);
    }
    completion(token, std::nullopt);
    // report posts to the worker, so the delegate hears of the new token after this completion has
    // returned.
    if (replaced) report(token);
  });
}

void MessagingService::deleteToken(ErrorCompletion completion) {
  journal_.append(std::string(kComponent), "deleteToken");
  worker_.post([this, completion = std::move(completion)] {
    // An injected failure leaves the token and topics untouched.
    if (auto error = takeFailure("deleteToken")) {
      completion(std::move(error));
      return;
    }
    KeptWrite kept;
    {
      MutexLock lock(mutex_);
      // Subscriptions belong to the registration: they go with its token.
      if (token_) (void)server_.erase(*token_);  // kept before the token's change, waited for below
      // Clearing the token also drops the in-memory topics. keepToken then persists the token as
      // null.
      token_.reset();
      topics_.clear();
      kept = keepToken();
    }
    kept.wait();
    completion(std::nullopt);
  });
}

void MessagingService::subscribe(std::string topic, ErrorCompletion completion) {
  changeSubscription("subscribe", std::move(topic), std::move(completion));
}

void MessagingService::unsubscribe(std::string topic, ErrorCompletion completion) {
  changeSubscription("unsubscribe", std::move(topic), std::move(completion));
}

void MessagingService::changeSubscription(std::string op, std::string topic,
                                          ErrorCompletion completion) {
  journal_.append(std::string(kComponent), op, {{"topic", topic}});
  worker_.post(
      [this, op = std::move(op), topic = std::move(topic), completion = std::move(completion)] {
        // The injected failure is checked before topic validity, so it wins even for an invalid
        // name.
        if (auto error = takeFailure(op)) {
          completion(std::move(error));
          return;
        }
        if (!services::messaging::isValidTopicName(topic)) {
          // An invalid topic name completes with messaging error code 8.
          completion(messagingError(8, std::string(kInvalidTopic)));
          return;
        }
        // Subscribing needs a registration; the service makes one when the app has none yet.
        if (op == "subscribe" && !heldOrNewToken()) {
          completion(messagingError(kNoRandomBytesCode, std::string(kNoRandomBytes)));
          return;
        }
        KeptWrite kept;
        {
          MutexLock lock(mutex_);
          // Inserting an existing topic or erasing a missing one still succeeds.
          if (op == "subscribe") {
            topics_.insert(topic);
          } else {
            topics_.erase(topic);
          }
          // With no token, keepTopics writes nothing, so the change stays in memory only.
          kept = keepTopics();
        }
        kept.wait();
        completion(std::nullopt);
      });
}

void MessagingService::setDelegate(std::weak_ptr<platform::MessagingDelegate> delegate) {
  journal_.append(std::string(kComponent), "setDelegate");
  MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

void MessagingService::setApnsToken(platform::Bytes deviceToken) {
  journal_.append(std::string(kComponent), "setApnsToken",
                  {{"token", platform::lowerHex(deviceToken)}});
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    // Stored as lowercase hex. keepIn turns it back into bytes, and keptRules only accepts strings
    // that do so.
    kept = kept_.write("apnsToken", platform::lowerHex(deviceToken));
    apnsToken_ = std::move(deviceToken);
  }
  kept.wait();
}

void MessagingService::appDidReceiveMessage(const platform::UserInfo& userInfo) {
  journal_.append(std::string(kComponent), "messageReceived", {{"userInfo", userInfo}});
}

void MessagingService::refreshToken(std::optional<std::string> token) {
  if (token) {
    KeptWrite kept;
    {
      MutexLock lock(mutex_);
      // A console-given token replaces the held one outright and ends any setNextToken answer.
      token_ = token;
      nextToken_.reset();
      (void)keepToken();  // before the topics' change, waited for with it
      // The current topics are written under the new token's key in the server scope.
      kept = keepTopics();
    }
    kept.wait();
  }
  // The delegate is told even for a null token, which changes nothing stored.
  report(std::move(token));
}

void MessagingService::setNextToken(std::optional<std::string> token) {
  MutexLock lock(mutex_);
  nextToken_ = std::move(token);
}

bool MessagingService::failNext(std::string_view op, std::string description) {
  bool known = false;
  // A linear scan over the four failable ops. An unknown op returns false and records nothing.
  for (auto candidate : kFailableOps) known = known || candidate == op;
  if (!known) return false;
  MutexLock lock(mutex_);
  // A second failNext for the same op replaces the pending description; only one is queued per op.
  failures_[std::string(op)] = std::move(description);
  return true;
}

KeptWrite MessagingService::keepToken() {
  // With no token, null is stored rather than the key being removed.
  return kept_.write("token", token_ ? JsValue(*token_) : JsValue());
}

KeptWrite MessagingService::keepTopics() {
  // Topics are kept per token, so without a token there is no key to write under and an empty
  // handle is returned.
  if (!token_) return {};
  return server_.write(*token_, platform::JsArray(topics_.begin(), topics_.end()));
}

void MessagingService::keepIn(Store& store) {
  // Read before the lock is taken: the store is not reached under it.
  const KeptScope kept(&store, Keeper::device, std::string(kComponent));
  const KeptScope server(&store, Keeper::server, "messaging.topics");
  std::optional<std::string> token = keptText(kept, "token");
  std::optional<JsValue> autoInit = kept.read("autoInitEnabled");
  std::optional<platform::Bytes> apnsToken;
  // A stored value that is not valid hex yields no APNs token.
  if (auto hex = keptText(kept, "apnsToken")) apnsToken = wire::bytesFromHex(*hex);
  std::set<std::string> topics;
  if (token) {
    // Only the held token's topic list is loaded. Non-string entries in it are skipped.
    if (std::optional<JsValue> list = server.read(*token); list && list->isArray()) {
      for (const JsValue& topic : *list->asArray()) {
        if (topic.isString()) topics.insert(*topic.asString());
      }
    }
  }
  MutexLock lock(mutex_);
  kept_ = kept;
  server_ = server;
  token_ = std::move(token);
  // Auto-init defaults to on when nothing is stored or the stored value is not a boolean.
  autoInitEnabled_ = !autoInit || !autoInit->isBoolean() || *autoInit->asBoolean();
  apnsToken_ = std::move(apnsToken);
  topics_ = std::move(topics);
}

std::vector<KeptScopeRule> MessagingService::keptRules() {
  return {
      {Keeper::device, std::string(kComponent),
       keptKeys({
           {"token", "a string or null",
            [](const JsValue& value) { return value.isString() || value.isNull(); }},
           {"autoInitEnabled", "a boolean", [](const JsValue& value) { return value.isBoolean(); }},
           {"apnsToken", "a string of hex digits",
            [](const JsValue& value) {
              // Hex is accepted only if it decodes, as keepIn will decode it.
              return value.isString() && wire::bytesFromHex(*value.asString()).has_value();
            }},
       })},
      // Each registration token's topics.
      {Keeper::server, "messaging.topics",
       [](std::string_view, const JsValue& value) -> std::optional<std::string> {
         // Server entries are keyed by token and any key is accepted; only the value is checked.
         if (isArrayOfStrings(value)) return std::nullopt;
         return mustBe("an array of strings", value);
       }},
  };
}

std::optional<std::string> MessagingService::currentToken() const {
  MutexLock lock(mutex_);
  return token_;
}

bool MessagingService::isSubscribed(const std::string& topic) const {
  MutexLock lock(mutex_);
  return topics_.contains(topic);
}

bool MessagingService::setSubscribedByServer(const std::string& topic, bool subscribed) {
  bool changed = true;
  KeptWrite kept;
  {
    MutexLock lock(mutex_);
    if (!subscribed) {
      topics_.erase(topic);
    } else if (topics_.size() >= kMaxTopicsPerInstance && !topics_.contains(topic)) {
      changed = false;
    } else {
      topics_.insert(topic);
    }
    // The server keeps what its API changed as it keeps the app's own subscribe.
    if (changed) kept = keepTopics();
  }
  kept.wait();
  // Journaled after the write completes, with whether anything changed.
  journal_.append(std::string(kComponent), "serverTopic",
                  {{"topic", topic}, {"subscribed", subscribed}, {"changed", changed}});
  return changed;
}

std::optional<platform::ServiceError> MessagingService::takeFailure(const std::string& op) {
  MutexLock lock(mutex_);
  auto it = failures_.find(op);
  // A failure is one-shot: it is removed as it is taken, and always reported with code 1.
  if (it == failures_.end()) return std::nullopt;
  auto error = messagingError(1, std::move(it->second));
  failures_.erase(it);
  return error;
}

Result<std::string> MessagingService::heldOrNewToken() {
  {
    MutexLock lock(mutex_);
    if (token_) return *token_;
  }
  // Made outside the lock, on the worker: only the worker makes tokens, so none appears meanwhile
  // unless the device channel sets one, which then wins.
  worker_.checkOn("MessagingService::heldOrNewToken");
  Result<std::string> made = newRegistrationToken(random_);
  if (!made) return made;
  KeptWrite kept;
  std::string token;
  {
    MutexLock lock(mutex_);
    // If a token appeared while this one was being made, the new one is dropped and the existing
    // token is returned.
    if (!token_) {
      token_ = std::move(*made);
      kept = keepToken();
    }
    token = *token_;
  }
  kept.wait();
  return token;
}

void MessagingService::report(std::optional<std::string> token) {
  // The delegate is looked up when the posted task runs. The lock is released before the callback,
  // and an expired delegate is skipped.
  worker_.post([this, token = std::move(token)] {
    std::shared_ptr<platform::MessagingDelegate> delegate;
    {
      MutexLock lock(mutex_);
      delegate = delegate_.lock();
    }
    if (delegate) delegate->didReceiveRegistrationToken(token);
  });
}

// A snapshot for the "messaging.state" action: a null token or APNs token is shown as JSON null,
// and topics in set order.
JsObject MessagingService::state() const {
  MutexLock lock(mutex_);
  return {{"autoInitEnabled", autoInitEnabled_},
          {"token", token_ ? JsValue(*token_) : JsValue()},
          {"topics", platform::JsArray(topics_.begin(), topics_.end())},
          {"apnsToken", apnsToken_ ? JsValue(platform::lowerHex(*apnsToken_)) : JsValue()}};
}

void MessagingService::registerActions(DeviceActions& actions) {
  // One form, a nullable text "token", is shared by refreshToken and setNextToken.
  const platform::JsObject token = form::object({{"token", form::nullable(form::text())}});
  // Each entry gives a name, whether calls are journaled, the argument form, sample arguments and
  // a description, then the handler that receives the service and the arguments.
  actions.add(
      *this,
      {{{"messaging.refreshToken",
         Journaling::kJournaled,
         token,
         {{"token", "console-token-2"}},
         "The service reports a new registration token to its delegate (\"tokenReceived\")."},
        withToken<&MessagingService::refreshToken>},
       {{"messaging.setNextToken",
         Journaling::kJournaled,
         token,
         {{"token", "next-token"}},
         "What the next token requests yield; null: neither a token nor an error."},
        withToken<&MessagingService::setNextToken>},
       {{"messaging.failNext",
         Journaling::kJournaled,
         form::object({{"op", form::choice(kFailableOps)}, {"description", form::text()}}),
         {{"op", "token"}, {"description", "The network is down"}},
         "The next such operation completes with an error of that description."},
        messaging::failNext},
       {{"messaging.state",
         Journaling::kQuiet,
         form::none(),
         {},
         "The service's auto-init switch, registration token, topics and APNs token."},
        messaging::state}});
}

}  // namespace host::services::messaging
