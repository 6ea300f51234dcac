/*
 * Emulates a push-messaging service for the host. Each call from the app is first recorded in the
 * journal. The token and subscription work then runs on a worker queue, where a failure preset by
 * failNext is used up once, and the outcome reaches the app through its completion. The token,
 * preset next token, topics, delegate, APNs token and pending failures share one mutex.
 * Completions and delegate calls run outside that mutex. Device actions let a test refresh or
 * preset the token, inject a failure and read the state.
 */
#include "host/emulated_messaging.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace host {

namespace {

using platform::JsObject;
using platform::JsValue;

constexpr std::string_view kComponent = "messaging";
// The only operations failNext accepts; the device action's error message lists the same four.
constexpr std::array<std::string_view, 4> kFailableOps = {"token", "deleteToken", "subscribe",
                                                          "unsubscribe"};

// Two lowercase hex digits per byte, e.g. bytes 0x0a 0xff give "0aff". Three chars leave room for
// snprintf's terminator.
std::string hex(const platform::Bytes& bytes) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (auto byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// `count` random characters of the URL-safe base64 alphabet.
std::string randomText(std::size_t count) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string bytes(count, '\0');
  // RAND_bytes returns 1 on success. Any other result throws, so a token is never built from
  // unfilled bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    throw std::runtime_error("no random bytes for a registration token");
  }
  // The alphabet has 64 characters, which divides 256, so each random byte maps to every character
  // equally often.
  for (char& c : bytes) c = kAlphabet[static_cast<unsigned char>(c) % kAlphabet.size()];
  return bytes;
}

// A registration token shaped like the service's: an installation id, a colon and an opaque part.
std::string newRegistrationToken() { return randomText(22) + ":" + randomText(140); }

// Returns the short description and a longer text built from the error domain, the code and the
// description.
platform::ServiceError messagingError(int code, std::string description) {
  std::string full = "Error Domain=MessagingErrorDomain Code=" + std::to_string(code) + " \"" +
                     description + "\" UserInfo={NSLocalizedDescription=" + description + "}";
  return {std::move(description), std::move(full)};
}

// Reads `key` of `args` as a string or null into `out`; false when missing or of another type.
bool readStringOrNull(const JsObject& args, std::string_view key, std::optional<std::string>& out) {
  const JsValue* value = args.find(key);
  // A missing key counts as a wrong type rather than as null; only an explicit null clears `out`.
  if (value == nullptr) return false;
  if (value->isNull()) {
    out.reset();
    return true;
  }
  if (!value->isString()) return false;
  out = *value->asString();
  return true;
}

}  // namespace

// A topic is 1 to 900 characters, each a letter, a digit or one of - _ . ~ %. For example
// "weather_eu" passes, while "a b" and "" fail.
bool isValidTopicName(std::string_view topic) {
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

EmulatedMessagingService::EmulatedMessagingService(Journal& journal) : journal_(journal) {}

// Drains the worker before the members go, because queued tasks capture `this`.
EmulatedMessagingService::~EmulatedMessagingService() { worker_.drain(); }

void EmulatedMessagingService::setAutoInitEnabled(bool enabled) {
  journal_.append(std::string(kComponent), "setAutoInitEnabled", {{"enabled", enabled}});
  std::lock_guard lock(mutex_);
  autoInitEnabled_ = enabled;
}

// Without a preset next token, the first request creates a token and later ones reuse it. A preset
// string replaces the stored token. A preset null answers null and leaves the stored token as it
// was. The preset is not consumed here; it lasts until refreshToken gets a value or setNextToken
// is called again.
void EmulatedMessagingService::token(TokenCompletion completion) {
  journal_.append(std::string(kComponent), "token");
  worker_.post([this, completion = std::move(completion)] {
    if (auto error = takeFailure("token")) {
      completion(std::nullopt, std::move(error));
      return;
    }
    std::optional<std::string> token;
    bool replaced = false;
    {
      std::lock_guard lock(mutex_);
      if (nextToken_) {
        if (*nextToken_) {
          // The replacement is reported only when an earlier, different token existed. A first
          // token or the same token sends nothing to the delegate.
          replaced = token_.has_value() && *token_ != **nextToken_;
          token_ = **nextToken_;
        }
        token = token_.has_value() && *nextToken_ ? token_ : std::nullopt;
      } else {
        if (!token_) token_ = newRegistrationToken();
        token = token_;
      }
    }
    completion(token, std::nullopt);
    // report posts a new task, so the delegate hears of the new token only after this completion
    // has run.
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
      std::lock_guard lock(mutex_);
      // Subscriptions belong to the registration: they go with its token.
      token_.reset();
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

// The call is journaled before validation, so even an invalid topic or an injected failure leaves
// its entry. An injected failure is checked before the topic's validity.
void EmulatedMessagingService::changeSubscription(std::string op, std::string topic,
                                                  ErrorCompletion completion) {
  journal_.append(std::string(kComponent), op, {{"topic", topic}});
  worker_.post(
      [this, op = std::move(op), topic = std::move(topic), completion = std::move(completion)] {
        if (auto error = takeFailure(op)) {
          completion(std::move(error));
          return;
        }
        if (!isValidTopicName(topic)) {
          completion(messagingError(8, std::string(kInvalidTopic)));
          return;
        }
        {
          std::lock_guard lock(mutex_);
          if (op == "subscribe") {
            // Subscribing needs a registration; the service makes one when the app has none yet.
            if (!token_) token_ = newRegistrationToken();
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
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

void EmulatedMessagingService::setApnsToken(platform::Bytes deviceToken) {
  journal_.append(std::string(kComponent), "setApnsToken", {{"token", hex(deviceToken)}});
  std::lock_guard lock(mutex_);
  apnsToken_ = std::move(deviceToken);
}

void EmulatedMessagingService::appDidReceiveMessage(const platform::UserInfo& userInfo) {
  journal_.append(std::string(kComponent), "messageReceived", {{"userInfo", userInfo}});
}

// A string becomes the stored token and cancels any preset. A null is only reported, and the
// stored token stays. Either way the delegate is told.
void EmulatedMessagingService::refreshToken(std::optional<std::string> token) {
  if (token) {
    std::lock_guard lock(mutex_);
    token_ = token;
    nextToken_.reset();
  }
  report(std::move(token));
}

void EmulatedMessagingService::setNextToken(std::optional<std::string> token) {
  std::lock_guard lock(mutex_);
  nextToken_ = std::move(token);
}

// Each op holds at most one pending failure; a second call for the same op replaces the first
// description. An op outside the list is refused without taking the lock.
bool EmulatedMessagingService::failNext(std::string_view op, std::string description) {
  bool known = false;
  for (auto candidate : kFailableOps) known = known || candidate == op;
  if (!known) return false;
  std::lock_guard lock(mutex_);
  failures_[std::string(op)] = std::move(description);
  return true;
}

std::optional<std::string> EmulatedMessagingService::currentToken() const {
  std::lock_guard lock(mutex_);
  return token_;
}

bool EmulatedMessagingService::isSubscribed(const std::string& topic) const {
  std::lock_guard lock(mutex_);
  return topics_.contains(topic);
}

// Removes the pending failure as it is returned, so it fails exactly one later call of that op.
std::optional<platform::ServiceError> EmulatedMessagingService::takeFailure(const std::string& op) {
  std::lock_guard lock(mutex_);
  auto it = failures_.find(op);
  if (it == failures_.end()) return std::nullopt;
  auto error = messagingError(1, std::move(it->second));
  failures_.erase(it);
  return error;
}

// The delegate is held weakly and locked under the mutex, then called outside it. A delegate
// already released is skipped without error.
void EmulatedMessagingService::report(std::optional<std::string> token) {
  worker_.post([this, token = std::move(token)] {
    std::shared_ptr<platform::MessagingDelegate> delegate;
    {
      std::lock_guard lock(mutex_);
      delegate = delegate_.lock();
    }
    if (delegate) delegate->didReceiveRegistrationToken(token);
  });
}

void EmulatedMessagingService::registerActions(DeviceActions& actions) {
  actions.add("messaging.refreshToken", [this](const JsObject& args) {
    std::optional<std::string> token;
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
    // The description is checked first, so when both arguments are wrong, the description error is
    // the one reported.
    if (description == nullptr || !description->isString()) {
      return DeviceResult::failure("messaging.failNext: \"description\" must be a string");
    }
    // An unknown op reaches here via failNext returning false, and gets the same message as a
    // missing or non-string op.
    if (op == nullptr || !op->isString() || !failNext(*op->asString(), *description->asString())) {
      return DeviceResult::failure(
          "messaging.failNext: \"op\" must be one of \"token\", \"deleteToken\", \"subscribe\", "
          "\"unsubscribe\"");
    }
    return DeviceResult::success();
  });
  // Snapshots everything under one lock. Absent tokens show as null, and the APNs token is shown
  // as hex.
  actions.add("messaging.state", [this](const JsObject&) {
    std::lock_guard lock(mutex_);
    platform::JsArray topics(topics_.begin(), topics_.end());
    return DeviceResult::success(
        JsObject{{"autoInitEnabled", autoInitEnabled_},
                 {"token", token_ ? JsValue(*token_) : JsValue()},
                 {"topics", std::move(topics)},
                 {"apnsToken", apnsToken_ ? JsValue(hex(*apnsToken_)) : JsValue()}});
  });
}

}  // namespace host
