// Any bytes into every reader of the services' documents: decoded as a document and read as a
// template, a send request, a message and a topic batch, and read as a condition of either
// language. Nothing crashes or runs away; a template that reads is written in a form that reads
// again to the same form; a delivery that builds stays within its size limit. A remote-config
// condition that reads keeps the host's limits, and is evaluated, as each condition of a template
// that reads is resolved, against a few devices (the defaults; one whose texts are at and past
// the lengths a condition reads; one without an installation): the same answer each time, and
// only the user properties too long to read noted as unread.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/adapters/openssl_sha256.h"
#include "host/services/common/document.h"
#include "host/services/messaging/apns.h"
#include "host/services/messaging/message.h"
#include "host/services/messaging/topics.h"
#include "host/services/remote_config/fetch.h"
#include "host/services/remote_config/template.h"
#include "host/testing/fixed_time_zones.h"

namespace {

using namespace host::services;

[[noreturn]] void failed(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

host::OpenSslSha256& sha256() {
  static host::OpenSslSha256 digest;
  return digest;
}

// The devices each condition is evaluated for.
const std::vector<remote_config::DeviceFacts>& devices() {
  static const std::vector<remote_config::DeviceFacts> all = [] {
    remote_config::DeviceFacts plain;
    plain.installationId = "fid";
    remote_config::DeviceFacts longTexts = plain;
    const std::string atLimit(remote_config::kMaxReadCharacters, 'a');
    const std::string pastLimit(remote_config::kMaxReadCharacters + 1, 'a');
    longTexts.language = "en_gb";
    longTexts.appVersion = "2.10.1-" + std::string(40, '9');
    longTexts.userProperties = {{"a", atLimit}, {"b", pastLimit}, {"tier", pastLimit + "gold"}};
    longTexts.customSignals = {{"a", atLimit}, {"s", "1.5"}};
    longTexts.audiences = {"buyers"};
    remote_config::DeviceFacts noInstallation;
    noInstallation.installationId.reset();
    noInstallation.userProperties = {{"tier", "gold"}};
    return std::vector{plain, longTexts, noInstallation};
  }();
  return all;
}

// What the host's limits promise of every condition that reads.
void checkLimits(const remote_config::ConditionExpression& expression, std::string_view text) {
  if (host::services::characterCount(text) > remote_config::kMaxExpressionCharacters) {
    failed("a condition over the length limit reads");
  }
  if (expression.terms.size() > remote_config::kMaxTerms) failed("a condition has too many terms");
  std::size_t patterns = 0;
  for (const remote_config::Term& term : expression.terms) {
    if (const auto* text = std::get_if<remote_config::TextTerm>(&term)) {
      patterns += text->patterns.size();
    }
  }
  if (patterns > remote_config::kMaxPatterns) failed("a condition has too many patterns");
}

// Evaluates `expression` for each device, twice: the same answer, and only user properties that
// the device has and that are too long to read noted.
void evaluateEverywhere(const remote_config::ConditionExpression& expression) {
  for (const remote_config::DeviceFacts& facts : devices()) {
    std::set<std::string, std::less<>> unread;
    const bool first = remote_config::holds(expression, {facts, {}, sha256(), &unread});
    const bool again = remote_config::holds(expression, {facts, {}, sha256()});
    if (first != again) failed("a condition holds differently for the same device");
    for (const std::string& name : unread) {
      const auto it = facts.userProperties.find(name);
      if (it == facts.userProperties.end() ||
          host::services::characterCount(it->second) <= remote_config::kMaxReadCharacters) {
        failed("a user property that can be read is noted as unread");
      }
    }
  }
}

void readAsTemplate(const platform::JsValue& document) {
  static const host::testing::FixedTimeZones zones;
  auto tmpl = remote_config::readTemplate(document, zones);
  if (!tmpl) return;
  const platform::JsObject written = remote_config::templateToJs(*tmpl);
  auto again = remote_config::readTemplate(written, zones);
  if (!again) failed("a written template does not read again");
  if (!(remote_config::templateToJs(*again) == written)) failed("a template reads differently");
  std::size_t programSize = 0;
  for (const remote_config::Condition& condition : tmpl->conditions) {
    checkLimits(condition.parsed, condition.expression);
    programSize += condition.parsed.programSize;
  }
  if (programSize > remote_config::kMaxProgramSize) failed("a template's patterns are too large");
  for (const remote_config::DeviceFacts& facts : devices()) {
    remote_config::resolveFetch(*tmpl, {facts, {}, sha256()});
  }
}

void readAsMessage(const platform::JsValue& document) {
  auto request = messaging::readSendRequest(document);
  auto message = request ? std::move(request->message) : messaging::readMessage(document);
  if (!message) return;
  auto delivery = messaging::buildDelivery(*message, "0:1");
  if (delivery && delivery->payloadBytes > messaging::kMaxVoipPayloadBytes) {
    failed("a delivery passes its limit");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const host::testing::FixedTimeZones zones;
  if (auto condition = remote_config::parseCondition(text, zones)) {
    checkLimits(*condition, text);
    evaluateEverywhere(*condition);
  }
  (void)messaging::parseTopicCondition(text);
  auto document = decodeDocument(text);
  if (!document) return 0;
  readAsTemplate(*document);
  readAsMessage(*document);
  (void)messaging::readTopicBatch(*document);
  return 0;
}
