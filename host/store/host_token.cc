/*
 * Returns the bridge token for a store's run, reading or writing it among the store's host values.
 * An in-memory store hands back whatever `make` returns. A file store returns a valid kept value
 * unless `renew` is set. Otherwise it calls `make` and writes the result only after `make`
 * succeeds, so a failed `make` leaves the store untouched.
 */
#include "host/store/host_token.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace host {

namespace {

constexpr std::size_t kTokenHexDigits = 64;

bool isKeptToken(std::string_view value) {
  return value.size() == kTokenHexDigits && std::all_of(value.begin(), value.end(), [](char c) {
           // The cast avoids undefined behaviour for negative char values; upper- and lower-case
           // hex letters both pass.
           return std::isxdigit(static_cast<unsigned char>(c)) != 0;
         });
}

}  // namespace

Result<std::string> keptHostToken(Store& store, bool renew,
                                  const std::function<Result<std::string>()>& make) {
  if (store.inMemory()) return make();
  if (!renew) {
    Result<std::optional<std::string>> kept = store.readHostValue(kHostTokenKey);
    if (!kept) return fail(store.file() + ": cannot read the kept token: " + kept.error().message);
    if (*kept) {
      if (!isKeptToken(**kept)) {
        return fail(store.file() + " is damaged: the kept bridge token must be " +
                    std::to_string(kTokenHexDigits) + " hex digits");
      }
      return std::move(**kept);
    }
  }
  Result<std::string> token = make();
  if (!token) return token;
  // With `renew`, the old value is overwritten only once a new token exists.
  if (Result<> kept = store.writeHostValue(kHostTokenKey, *token); !kept) {
    return fail(store.file() + ": cannot keep the token: " + kept.error().message);
  }
  return token;
}

}  // namespace host
