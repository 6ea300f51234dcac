/*
 * Fills random buffers through libcrypto's RAND_bytes, in pieces small enough for its int count,
 * and compares byte strings with CRYPTO_memcmp so the time taken does not depend on where they
 * differ.
 */
#include "host/adapters/openssl_random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace host {

Result<> OpenSslRandom::fill(std::span<std::uint8_t> bytes) {
  // RAND_bytes takes an int count: large requests go in pieces.
  while (!bytes.empty()) {
    const std::size_t piece = std::min<std::size_t>(bytes.size(), INT_MAX);
    if (RAND_bytes(bytes.data(), static_cast<int>(piece)) != 1) {
      return fail("the system's secure random generator gave no bytes");
    }
    // Moves past the filled piece; a later failure leaves the earlier pieces already filled.
    bytes = bytes.subspan(piece);
  }
  return {};
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace host
