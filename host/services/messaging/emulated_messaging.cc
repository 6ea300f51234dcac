/*
 * Emulates the messaging client on the device: its registration token, topic subscriptions, the
 * APNs device token, and the delegate that hears of token changes. The app-facing calls write to
 * the journal before doing anything else. Calls that complete later post their work to worker_.
 * All shared state sits under mutex_, which is held only for short steps and is released before
 * any completion or delegate call. Through registerActions, the device channel can push a token,
 * choose what later token requests yield, arm a one-time failure for an operation, and read the
 * state back.
 */
#include "host/services/messaging/emulated_messaging.h"

#include <openssl/rand.h>

#include <array>
#include <utility>

#include "host/services/messaging/topics.h"
#include "platform/crypto.h"

namespace host {

namespace {

using platform::JsObject;
using platform::JsValue;

constexpr std::string_view kComponent = "messaging";
// These are the only operations failNext accepts. Each one checks takeFailure at the start of its
// posted work, so an armed failure takes precedence over every other outcome of that call.
constexpr std::array<std::string_view, 4> kFailableOps = {"token", "deleteToken", "subscribe",
                                                          "unsubscribe"};

// The code given whenever a registration token cannot be made because the random source failed.
constexpr int kNoRandomBytesCode = 2;

// A registration token shaped like the service's: an installation id (22 characters), a colon and
// an opaque part (140), of the URL-safe base64 alphabet.
Result<std::string> newRegistrationToken(const EmulatedMessagingService::RandomSource& random) {
  // The alphabet has 64 characters, so a random byte taken modulo 64 maps all 256 byte values
  // evenly, four values to each character.
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  // 22 + 1 + 140 = 163 characters. The buffer is filled with random bytes, then each byte is
  // mapped into the alphabet, and only then is index 22 overwritten with the colon.
  std::string token(22 + 1 + 140, '\0');
  Result<> filled = random({reinterpret_cast<unsigned char*>(token.data()), token.size()});
  // If the random source fails, its error is returned and no partial token is kept.
  if (!filled) return filled.error();
  for (char& c : token) c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
  token[22] = ':';
  // In place: the result's error type could also be made from a string.
  return token;
}

platform::ServiceError messagingError(int code, std::string description) {
  // The full text is built before description is moved out, because it uses description twice. For
  // example, code 8 and "x" give: Error Domain=MessagingErrorDomain Code=8 "x"
  // UserInfo={NSLocalizedDescription=x}.
  std::string full = "Error Domain=MessagingErrorDomain Code=" + std::to_string(code) + " \"" +
                     description + "\" UserInfo={NSLocalizedDescription=" + description + "}";
  return {std::move(description), std::move(full)};
}

// Reads `key` of `args` as a string or null into `out`; false when missing or of another type.
bool readStringOrNull(const JsObject& args, std::string_view key, std::optional<std::string>& out) {
  const JsValue* value = args.find(key);
  if (value == nullptr) return false;
  // Null is accepted and clears out. A missing key or any other type leaves out untouched and
  // returns false.
  if (value->isNull()) {
    out.reset();
    return true;
  }
  if (!value->isString()) return false;
  out = *value->asString();
  return true;
}

}  // namespace

bool isValidTopicName(std::string_view topic) {
  // A valid topic has 1 to 900 characters, each a letter, a digit or one of -_.~%. For example,
  // "news-2" passes and "a b" fails on the space.
  if (topic.empty() || topic.size() > 900) return false;
  for (char c : topic) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && std::string_view("-_.~%").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

Result<> EmulatedMessagingService::systemRandom(std::span<unsigned char> bytes) {
  // RAND_bytes signals success with 1. The span's size is narrowed to int for the call.
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return fail("the system's random generator gave no bytes");
  }
  return {};
}

EmulatedMessagingService::EmulatedMessagingService(Journal& journal, RandomSource random)
    : journal_(journal), random_(std::move(random)) {}

// Posted tasks capture this, so the worker is drained before any member goes away.
EmulatedMessagingService::~EmulatedMessagingService() { worker_.drain(); }

void EmulatedMessagingService::setAutoInitEnabled(bool enabled) {
  journal_.append(std::string(kComponent), "setAutoInitEnabled", {{"enabled", enabled}});
  MutexLock lock(mutex_);
  autoInitEnabled_ = enabled;
}

void EmulatedMessagingService::token(TokenCompletion completion) {
  journal_.append(std::string(kComponent), "token");
  worker_.post([this, completion = std::move(completion)] {
    if (auto error = takeFailure("token")) {
      completion(std::nullopt, std::move(error));
      return;
    }
    std::optional<std::string> token;
    bool replaced = false;
    bool chosen = false;  // setNextToken decides what requests yield
    {
      MutexLock lock(mutex_);
      // nextToken_ has three states. Unset means the normal path. Set but empty means every
      // request yields no token and token_ is left alone. Set to a string means token_ takes that
      // string and requests yield it. It is not cleared here, so the choice holds for later
      // requests until refreshToken or setNextToken changes it.
      if (nextToken_) {
        chosen = true;
        if (*nextToken_) {
          // Only a change from one held token to a different one counts as replaced. A first
          // token, or the same token again, is not reported to the delegate.
          replaced = token_.has_value() && *token_ != **nextToken_;
          token_ = **nextToken_;
        }
        token = token_.has_value() && *nextToken_ ? token_ : std::nullopt;
      }
    }
    if (!chosen) {
      Result<std::string> held = heldOrNewToken();
      if (!held) {
        completion(std::nullopt, messagingError(kNoRandomBytesCode, std::string(kNoRandomBytes)));
        return;
      }
      token = std::move(*held);
    }
    completion(token, std::nullopt);
    // The completion runs first. report posts a further task, so the delegate hears of the new
    // token only after this completion has returned.
    if (replaced) report(token);
  });
}

void EmulatedMessagingService::deleteToken(ErrorCompletion completion) {
  journal_.append(std::string(kComponent), "deleteToken");
  worker_.post([this, completion = std::move(completion)] {
    if (auto error = takeFailure("deleteToken")) {
      completion(std::move(error));
      return;
    }
    {
      MutexLock lock(mutex_);
      // Subscriptions belong to the registration: they go with its token.
      token_.reset();
      // Clearing token_ also means the next token request or subscribe makes a fresh token through
      // heldOrNewToken.
      topics_.clear();
    }
    completion(std::nullopt);
  });
}

void EmulatedMessagingService::subscribe(std::string topic, ErrorCompletion completion) {
  changeSubscription("subscribe", std::move(topic), std::move(completion));
}

void EmulatedMessagingService::unsubscribe(std::string topic, ErrorCompletion completion) {
  changeSubscription("unsubscribe", std::move(topic), std::move(completion));
}

void EmulatedMessagingService::changeSubscription(std::string op, std::string topic,
                                                  ErrorCompletion completion) {
  journal_.append(std::string(kComponent), op, {{"topic", topic}});
  worker_.post(
      [this, op = std::move(op), topic = std::move(topic), completion = std::move(completion)] {
        if (auto error = takeFailure(op)) {
          completion(std::move(error));
          return;
        }
        // The topic name is checked only after an armed failure has had its turn. An invalid name
        // then completes with code 8 and changes nothing.
        if (!isValidTopicName(topic)) {
          completion(messagingError(8, std::string(kInvalidTopic)));
          return;
        }
        // Subscribing needs a registration; the service makes one when the app has none yet.
        if (op == "subscribe" && !heldOrNewToken()) {
          completion(messagingError(kNoRandomBytesCode, std::string(kNoRandomBytes)));
          return;
        }
        {
          MutexLock lock(mutex_);
          if (op == "subscribe") {
            // Subscribing twice, or unsubscribing from a topic not held, completes without error.
            // Unsubscribing never creates a token.
            topics_.insert(topic);
          } else {
            topics_.erase(topic);
          }
        }
        completion(std::nullopt);
      });
}

void EmulatedMessagingService::setDelegate(std::weak_ptr<platform::MessagingDelegate> delegate) {
  journal_.append(std::string(kComponent), "setDelegate");
  MutexLock lock(mutex_);
  delegate_ = std::move(delegate);
}

void EmulatedMessagingService::setApnsToken(platform::Bytes deviceToken) {
  journal_.append(std::string(kComponent), "setApnsToken",
                  {{"token", platform::lowerHex(deviceToken)}});
  MutexLock lock(mutex_);
  apnsToken_ = std::move(deviceToken);
}

void EmulatedMessagingService::appDidReceiveMessage(const platform::UserInfo& userInfo) {
  journal_.append(std::string(kComponent), "messageReceived", {{"userInfo", userInfo}});
}

void EmulatedMessagingService::refreshToken(std::optional<std::string> token) {
  // A null token leaves token_ and nextToken_ as they are, but the delegate is still told of the
  // null token.
  if (token) {
    MutexLock lock(mutex_);
    token_ = token;
    nextToken_.reset();
  }
  report(std::move(token));
}

void EmulatedMessagingService::setNextToken(std::optional<std::string> token) {
  MutexLock lock(mutex_);
  nextToken_ = std::move(token);
}

bool EmulatedMessagingService::failNext(std::string_view op, std::string description) {
  bool known = false;
  // An unknown op returns false before the lock is taken. Arming the same op twice keeps only the
  // later description, and takeFailure uses it once.
  for (auto candidate : kFailableOps) known = known || candidate == op;
  if (!known) return false;
  MutexLock lock(mutex_);
  failures_[std::string(op)] = std::move(description);
  return true;
}

std::optional<std::string> EmulatedMessagingService::currentToken() const {
  MutexLock lock(mutex_);
  return token_;
}

bool EmulatedMessagingService::isSubscribed(const std::string& topic) const {
  MutexLock lock(mutex_);
  return topics_.contains(topic);
}

bool EmulatedMessagingService::setSubscribedByServer(const std::string& topic, bool subscribed) {
  bool changed = true;
  {
    MutexLock lock(mutex_);
    // Removing a topic always reports changed, even when the topic was not held. Adding one is
    // refused only when the limit is reached and the topic is new, so re-adding a held topic at
    // the limit succeeds.
    if (!subscribed) {
      topics_.erase(topic);
    } else if (topics_.size() >= services::messaging::kMaxTopicsPerInstance &&
               !topics_.contains(topic)) {
      changed = false;
    } else {
      topics_.insert(topic);
    }
  }
  // The journal entry is written after the lock is released and records whether the change took
  // effect.
  journal_.append(std::string(kComponent), "serverTopic",
                  {{"topic", topic}, {"subscribed", subscribed}, {"changed", changed}});
  return changed;
}

std::optional<platform::ServiceError> EmulatedMessagingService::takeFailure(const std::string& op) {
  MutexLock lock(mutex_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  // The failure is consumed: it is erased here, so only the next call of that op fails, always
  // with code 1.
  auto error = messagingError(1, std::move(it->second));
  failures_.erase(it);
  return error;
}

Result<std::string> EmulatedMessagingService::heldOrNewToken() {
  {
    MutexLock lock(mutex_);
    if (token_) return *token_;
  }
  // Made outside the lock, on the worker: only the worker makes tokens, so none appears meanwhile
  // unless the device channel sets one, which then wins.
  Result<std::string> made = newRegistrationToken(random_);
  if (!made) return made;
  MutexLock lock(mutex_);
  // If the device channel set a token while this one was being made, the channel's token is kept
  // and the one just made is dropped.
  if (!token_) token_ = std::move(*made);
  return *token_;
}

void EmulatedMessagingService::report(std::optional<std::string> token) {
  worker_.post([this, token = std::move(token)] {
    std::shared_ptr<platform::MessagingDelegate> delegate;
    {
      MutexLock lock(mutex_);
      // The delegate is held weakly. It is locked into a shared pointer under the mutex and called
      // outside it. If it is gone, the report does nothing.
      delegate = delegate_.lock();
    }
    if (delegate) delegate->didReceiveRegistrationToken(token);
  });
}

void EmulatedMessagingService::registerActions(DeviceActions& actions) {
  actions.add("messaging.refreshToken", [this](const JsObject& args) {
    std::optional<std::string> token;
    // A missing "token" or a non-string value is refused. Null is passed on, and refreshToken then
    // reports no token.
    if (!readStringOrNull(args, "token", token)) {
      return DeviceResult::failure("messaging.refreshToken: \"token\" must be a string or null");
    }
    refreshToken(std::move(token));
    return DeviceResult::success();
  });
  actions.add("messaging.setNextToken", [this](const JsObject& args) {
    std::optional<std::string> token;
    if (!readStringOrNull(args, "token", token)) {
      return DeviceResult::failure("messaging.setNextToken: \"token\" must be a string or null");
    }
    setNextToken(std::move(token));
    return DeviceResult::success();
  });
  actions.add("messaging.failNext", [this](const JsObject& args) {
    const JsValue* op = args.find("op");
    const JsValue* description = args.find("description");
    if (description == nullptr || !description->isString()) {
      return DeviceResult::failure("messaging.failNext: \"description\" must be a string");
    }
    // "description" is checked first. After that, a missing op, a non-string op and an op that
    // failNext rejects all give the same message listing the four operations.
    if (op == nullptr || !op->isString() || !failNext(*op->asString(), *description->asString())) {
      return DeviceResult::failure(
          "messaging.failNext: \"op\" must be one of \"token\", \"deleteToken\", \"subscribe\", "
          "\"unsubscribe\"");
    }
    return DeviceResult::success();
  });
  actions.add("messaging.state", [this](const JsObject&) {
    // The snapshot is taken under one lock so the token and topics reported belong together. A
    // missing token or APNs token is reported as null, and the APNs token as lower-case hex.
    MutexLock lock(mutex_);
    platform::JsArray topics(topics_.begin(), topics_.end());
    return DeviceResult::success(
        JsObject{{"autoInitEnabled", autoInitEnabled_},
                 {"token", token_ ? JsValue(*token_) : JsValue()},
                 {"topics", std::move(topics)},
                 {"apnsToken", apnsToken_ ? JsValue(platform::lowerHex(*apnsToken_)) : JsValue()}});
  });
}

}  // namespace host
