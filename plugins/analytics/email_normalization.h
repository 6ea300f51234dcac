// The normal form of an e-mail address before it is hashed for on-device conversion measurement.
#pragma once

#include <string>
#include <string_view>

namespace plugins::analytics {

// The provider whose local parts are folded: addresses in `alias` are rewritten to `canonical`.
// Both are lower case and begin with "@".
struct MailDomains {
  std::string_view canonical;
  std::string_view alias;
};

// Lower-cases `address` (ASCII); an address of the alias domain moves to the canonical one; in
// the canonical domain the local part loses its dots and maps i, 1 -> l, 0 -> o, 2 -> z, 5 -> s.
// Addresses of other domains are only lower-cased. Expects an address that passed the e-mail
// pattern; any other text is still handled safely.
std::string normalizeEmailForHashing(std::string_view address, const MailDomains& domains);

// The same with the plugin's mail domains.
std::string normalizeEmailForHashing(std::string_view address);

}  // namespace plugins::analytics
