// The host's random bytes and secret comparison, by OpenSSL's libcrypto: the one place that asks
// the system for randomness.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "host/base/random_source.h"
#include "host/base/result.h"

namespace host {

// The system's secure generator. A fill fails when the generator cannot give the bytes (it could
// not be seeded). Any thread.
class OpenSslRandom final : public RandomSource {
 public:
  Result<> fill(std::span<std::uint8_t> bytes) override;
};

// Whether `a` and `b` hold the same bytes, in a time that depends only on their sizes: for
// comparing a presented secret with the real one.
bool constantTimeEqual(std::string_view a, std::string_view b);

}  // namespace host
