// The host's random bytes and secret comparison, by OpenSSL's libcrypto: the one place that asks
// the system for randomness.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "host/base/result.h"

namespace host {

// Fills `bytes` from the system's secure generator. Fails, leaving `bytes` unspecified, when the
// generator cannot give them (it could not be seeded); the caller answers that as its contract
// says, never by aborting. Any thread.
Result<> randomBytes(std::span<std::uint8_t> bytes);

// What a component that needs random bytes takes, randomBytes unless a test makes it fail.
using RandomSource = std::function<Result<>(std::span<std::uint8_t>)>;

// Whether `a` and `b` hold the same bytes, in a time that depends only on their sizes: for
// comparing a presented secret with the real one.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace host
