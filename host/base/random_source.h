// The host's one source of random bytes. Every part that makes something random (a token, an id)
// is given a RandomSource, so that a test makes it fail or a simulated phone makes it repeatable;
// the program's is OpenSslRandom (host/adapters/openssl_random.h).
#pragma once

#include <cstdint>
#include <span>

#include "host/base/result.h"

namespace host {

// Thread-safe.
class RandomSource {
 public:
  virtual ~RandomSource() = default;

  // Fills `bytes`. Fails, leaving them unspecified, when the source has none to give; the caller
  // answers that as its contract says, never by aborting.
  virtual Result<> fill(std::span<std::uint8_t> bytes) = 0;
};

}  // namespace host
