// Any bytes into the wire decoder: it never crashes, and a text that decodes re-encodes to a text
// that decodes to the same value (numbers JSON cannot carry, the infinities, read back as null)
// and encodes to the same text again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/wire/wire.h"

namespace {

platform::JsValue carried(const platform::JsValue& value) {
  if (const double* number = value.asNumber(); number != nullptr && !std::isfinite(*number)) {
    return nullptr;
  }
  if (const platform::JsArray* array = value.asArray()) {
    platform::JsArray out;
    for (const auto& element : *array) out.push_back(carried(element));
    return out;
  }
  if (const platform::JsObject* object = value.asObject()) {
    platform::JsObject out;
    for (const auto& [key, element] : *object) out.set(key, carried(element));
    return out;
  }
  return value;
}

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = host::wire::decode(text);
  if (!first) {
    if (first.error().message.empty()) fail("rejected without a reason", text);
    return 0;
  }
  const std::string encoded = host::wire::encode(*first);
  const auto second = host::wire::decode(encoded);
  if (!second) fail("own encoding does not decode", encoded);
  if (!(*second == carried(*first))) fail("round trip changed the value", encoded);
  if (host::wire::encode(*second) != encoded) fail("encoding is not stable", encoded);
  return 0;
}
