// One invocation of a plugin method from the web layer.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/js_value.h"

namespace platform {

// How a plugin call was answered.
struct CallAnswer {
  enum class Kind { kResolve, kReject, kUnimplemented };
  Kind kind = Kind::kResolve;
  std::optional<JsObject> data;  // kResolve only; absent: resolved with no data
  std::string message;           // kReject and kUnimplemented
};

// A plugin call carries the options of one web call, offers typed reads of them and is answered
// by resolve, reject or unimplemented. A promise call takes one answer: any later one is handed to
// the bridge's dropped-answer sink (which logs it) and never sent. A call marked keep-alive takes
// any number of answers until the bridge releases it. Answering and the keep-alive flag are safe
// from any thread; the options never change after creation.
class PluginCall {
 public:
  // The bridge's side of a call. Both run on the answering thread and must be thread-safe.
  struct Sink {
    // Sends an accepted answer.
    std::function<void(const PluginCall&, CallAnswer)> answer;
    // Receives an answer given to a promise call that was already answered.
    std::function<void(const PluginCall&, const CallAnswer&)> dropped;
  };

  PluginCall(std::string method, JsObject options, std::optional<std::string> callbackId,
             Sink sink);
  PluginCall(const PluginCall&) = delete;
  PluginCall& operator=(const PluginCall&) = delete;

  const std::string& methodName() const { return method_; }
  const JsObject& options() const { return options_; }
  // The bridge's id of this call, unique among live calls; may be absent.
  const std::optional<std::string>& callbackId() const { return callbackId_; }

  // Typed reads by key: a missing key, null and a value of another type all read as absent.
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<bool> getBoolean(std::string_view key) const;
  // A number with no fractional part that fits a signed 64-bit integer.
  std::optional<long long> getInt(std::string_view key) const;
  std::optional<double> getDouble(std::string_view key) const;
  std::optional<JsObject> getObject(std::string_view key) const;
  std::optional<JsArray> getArray(std::string_view key) const;

  void setKeepAlive(bool keepAlive) { keepAlive_.store(keepAlive); }
  bool isKeepAlive() const { return keepAlive_.load(); }

  void resolve();
  void resolve(JsObject data);
  // Rejects with a message alone: no code, no underlying error, no data.
  void reject(std::string message);
  void unimplemented(std::string message);

  // Whether a promise call has taken its answer (kept calls: whether any answer was given).
  bool isAnswered() const { return answered_.load(); }

 private:
  void deliver(CallAnswer answer);

  const std::string method_;
  const JsObject options_;
  const std::optional<std::string> callbackId_;
  const Sink sink_;
  std::atomic<bool> keepAlive_{false};
  std::atomic<bool> answered_{false};
};

using PluginCallPtr = std::shared_ptr<PluginCall>;

}  // namespace platform
