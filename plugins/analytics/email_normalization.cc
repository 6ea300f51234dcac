/*
 * Folds an e-mail address into one form for hashing; the two-argument overload holds every step,
 * and the one-argument overload only supplies the plugin's canonical and alias domains.
 */
#include "plugins/analytics/email_normalization.h"

#include <algorithm>

#include "plugins/analytics/analytics_texts.h"

namespace plugins::analytics {

namespace {

// The mapping is many-to-one: 'i' and '1' both become 'l', so "bi11" folds to "blll". The letters
// 'l' and 'o' map to themselves.
char foldLocalCharacter(char c) {
  switch (c) {
    case 'i':
    case '1':
      return 'l';
    case '0':
      return 'o';
    case '2':
      return 'z';
    case '5':
      return 's';
    default:
      return c;
  }
}

}  // namespace

std::string normalizeEmailForHashing(std::string_view address, const MailDomains& domains) {
  std::string lowered(address);
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; });

  // ends_with("") is true for every string, so without the empty check any address would gain the
  // canonical domain. The rewrite runs before the canonical test so that alias addresses are
  // folded too.
  if (!domains.alias.empty() && lowered.ends_with(domains.alias)) {
    lowered.replace(lowered.size() - domains.alias.size(), domains.alias.size(), domains.canonical);
  }
  if (domains.canonical.empty() || !lowered.ends_with(domains.canonical) ||
      std::count(lowered.begin(), lowered.end(), '@') != 1) {
    return lowered;
  }

  // The single '@' required above means find always succeeds here and marks where the local part
  // ends.
  const std::string_view local(lowered.data(), lowered.find('@'));
  std::string normal;
  normal.reserve(lowered.size());
  for (char c : local) {
    if (c != '.') normal += foldLocalCharacter(c);
  }
  normal += domains.canonical;
  return normal;
}

std::string normalizeEmailForHashing(std::string_view address) {
  return normalizeEmailForHashing(address, {kCanonicalMailDomain, kAliasMailDomain});
}

}  // namespace plugins::analytics
