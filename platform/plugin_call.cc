/*
 * Implements PluginCall's typed option reads and the gate every answer passes through. Each get*
 * finds the key, then asks the value for one alternative through a JsValue accessor, so a missing
 * key, null and a value of another type all give nullptr and then nullopt. resolve, reject and
 * unimplemented each build a CallAnswer and hand it to deliver, which picks either the answer sink
 * or the dropped sink.
 */
#include "platform/plugin_call.h"

namespace platform {

namespace {

// The caller picks the accessor as a pointer to member; the result points into the options and
// lives as long as the call.
template <typename T>
const T* typedRead(const JsObject& options, std::string_view key,
                   const T* (JsValue::*accessor)() const) {
  const JsValue* value = options.find(key);
  return value == nullptr ? nullptr : (value->*accessor)();
}

template <typename T>
std::optional<T> copyOf(const T* value) {
  return value == nullptr ? std::nullopt : std::optional<T>(*value);
}

}  // namespace

PluginCall::PluginCall(std::string method, JsObject options, std::optional<std::string> callbackId,
                       Sink sink)
    : method_(std::move(method)),
      options_(std::move(options)),
      callbackId_(std::move(callbackId)),
      sink_(std::move(sink)) {}

std::optional<std::string> PluginCall::getString(std::string_view key) const {
  return copyOf(typedRead(options_, key, &JsValue::asString));
}

std::optional<bool> PluginCall::getBoolean(std::string_view key) const {
  return copyOf(typedRead(options_, key, &JsValue::asBoolean));
}

std::optional<long long> PluginCall::getInt(std::string_view key) const {
  const double* number = typedRead(options_, key, &JsValue::asNumber);
  // Shares getDouble's lookup but also requires exactInteger: 3.0 reads as 3, while 2.5 and 1e20
  // read as absent.
  return number == nullptr ? std::nullopt : exactInteger(*number);
}

std::optional<double> PluginCall::getDouble(std::string_view key) const {
  return copyOf(typedRead(options_, key, &JsValue::asNumber));
}

std::optional<JsObject> PluginCall::getObject(std::string_view key) const {
  return copyOf(typedRead(options_, key, &JsValue::asObject));
}

std::optional<JsArray> PluginCall::getArray(std::string_view key) const {
  return copyOf(typedRead(options_, key, &JsValue::asArray));
}

// Data stays absent, unlike resolve(JsObject{}), whose data is present but empty.
void PluginCall::resolve() { deliver({CallAnswer::Kind::kResolve, std::nullopt, {}}); }

void PluginCall::resolve(JsObject data) {
  deliver({CallAnswer::Kind::kResolve, std::move(data), {}});
}

void PluginCall::reject(std::string message) {
  deliver({CallAnswer::Kind::kReject, std::nullopt, std::move(message)});
}

void PluginCall::unimplemented(std::string message) {
  deliver({CallAnswer::Kind::kUnimplemented, std::nullopt, std::move(message)});
}

void PluginCall::deliver(CallAnswer answer) {
  // exchange sets the flag and returns its previous value in one atomic step, so among racing
  // first answers exactly one sees false; a kept call goes on to the answer sink even when already
  // answered.
  const bool wasAnswered = answered_.exchange(true);
  if (wasAnswered && !keepAlive_.load()) {
    // An unset sink simply discards the answer.
    if (sink_.dropped) sink_.dropped(*this, answer);
    return;
  }
  if (sink_.answer) sink_.answer(*this, std::move(answer));
}

}  // namespace platform
