// SHA-256 on Linux, by OpenSSL's libcrypto.
#pragma once

#include "platform/crypto.h"

namespace host {

class OpenSslSha256 final : public platform::Sha256 {
 public:
  // Throws std::runtime_error when libcrypto offers no SHA-256 (a broken installation), so that
  // the program fails at start rather than on the first digest.
  OpenSslSha256();
  // Aborts when libcrypto fails mid-way, which only running out of memory causes.
  platform::Sha256Digest digest(std::string_view data) override;
};

}  // namespace host
