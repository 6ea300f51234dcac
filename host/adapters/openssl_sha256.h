// SHA-256 on Linux, by OpenSSL's libcrypto.
#pragma once

#include <memory>

#include "platform/crypto.h"

struct evp_md_st;

namespace host {

class OpenSslSha256 final : public platform::Sha256 {
 public:
  // Throws std::runtime_error when libcrypto offers no SHA-256 (a broken installation), so that
  // the program fails at start rather than on the first digest.
  OpenSslSha256();
  // Aborts when libcrypto fails mid-way, which only running out of memory causes. Thread-safe.
  platform::Sha256Digest digest(std::string_view data) override;

 private:
  struct Free {
    void operator()(evp_md_st* md) const;
  };
  // Fetched once: a digest by name looks the algorithm up under a lock on every call.
  std::unique_ptr<evp_md_st, Free> md_;
};

}  // namespace host
