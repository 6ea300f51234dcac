#include "host/adapters/openssl_sha256.h"

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace host {

OpenSslSha256::OpenSslSha256() {
  if (EVP_sha256() == nullptr || EVP_MD_get_size(EVP_sha256()) != 32) {
    throw std::runtime_error("libcrypto offers no SHA-256");
  }
}

platform::Sha256Digest OpenSslSha256::digest(std::string_view data) {
  platform::Sha256Digest out{};
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != out.size()) {
    std::fputs("host: SHA-256 failed in libcrypto\n", stderr);
    std::abort();
  }
  return out;
}

}  // namespace host
