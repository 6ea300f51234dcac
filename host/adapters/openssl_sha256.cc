/*
 * Wraps libcrypto's EVP interface for SHA-256: the constructor fetches the algorithm once and
 * checks that its size is 32 bytes, and each digest hashes a whole buffer with that fetched handle
 * in one EVP_Digest call.
 */
#include "host/adapters/openssl_sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace host {

void OpenSslSha256::Free::operator()(EVP_MD* md) const { EVP_MD_free(md); }

OpenSslSha256::OpenSslSha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)) {
  if (md_ == nullptr || EVP_MD_get_size(md_.get()) != 32) {
    throw std::runtime_error("libcrypto offers no SHA-256");
  }
}

platform::Sha256Digest OpenSslSha256::digest(std::string_view data) {
  platform::Sha256Digest out{};
  unsigned int length = 0;
  // A length other than 32 would leave part of out zero, so it is treated like a failed call.
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, md_.get(), nullptr) != 1 ||
      length != out.size()) {
    std::fputs("host: SHA-256 failed in libcrypto\n", stderr);
    std::abort();
  }
  return out;
}

}  // namespace host
