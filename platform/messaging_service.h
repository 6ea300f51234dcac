// The push-messaging service of the service family: registration token, topics, the device
// token and message receipt.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation.h"
#include "platform/service_error.h"
#include "platform/user_notifications.h"

namespace platform {

// Told of new or refreshed registration tokens.
class MessagingDelegate {
 public:
  MessagingDelegate() = default;
  virtual ~MessagingDelegate() = default;
  MessagingDelegate(const MessagingDelegate&) = delete;
  MessagingDelegate& operator=(const MessagingDelegate&) = delete;
  // The service holds `token` (none when it reports that it has none). Called on the service's
  // own thread; must not block.
  virtual void didReceiveRegistrationToken(const std::optional<std::string>& token) = 0;
};

class MessagingService {
 public:
  // Exactly one of the two is usually present; the service may also report neither.
  using TokenCompletion =
      std::function<void(std::optional<std::string> token, std::optional<ServiceError> error)>;
  using ErrorCompletion = std::function<void(std::optional<ServiceError> error)>;

  MessagingService() = default;
  virtual ~MessagingService() = default;
  MessagingService(const MessagingService&) = delete;
  MessagingService& operator=(const MessagingService&) = delete;

  // Turns automatic initialisation on or off. Any thread; takes effect before it returns.
  virtual void setAutoInitEnabled(bool enabled) = 0;
  // Asks for the registration token. `completion` runs exactly once, later, on the service's
  // thread (never inline).
  virtual void token(TokenCompletion completion) = 0;
  // Deletes the registration token. `completion` runs exactly once, later, on the service's
  // thread.
  virtual void deleteToken(ErrorCompletion completion) = 0;
  // Subscribes to `topic`, passed as given. `completion` runs exactly once, later, on the
  // service's thread; an invalid name completes with an error.
  virtual void subscribe(std::string topic, ErrorCompletion completion) = 0;
  // Unsubscribes from `topic`; completes as subscribe does.
  virtual void unsubscribe(std::string topic, ErrorCompletion completion) = 0;
  // Makes `delegate` the receiver of token reports. The service keeps a weak reference and skips
  // a delegate that has gone. Any thread.
  virtual void setDelegate(std::weak_ptr<MessagingDelegate> delegate) = 0;
  // Hands the service the device token that the push network assigned. Any thread.
  virtual void setApnsToken(Bytes deviceToken) = 0;
  // Tells the service that the app received the message with `userInfo`. Any thread; the
  // service's answer is of no use to callers and is not returned.
  virtual void appDidReceiveMessage(const UserInfo& userInfo) = 0;
};

}  // namespace platform
