// Any bytes into every reader of the services' documents: decoded as a document and read as a
// template, a send request, a message and a topic batch, and read as a condition of either
// language. Nothing crashes or runs away; a template that reads is written in a form that reads
// again to the same form; a delivery that builds stays within its size limit.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

void readAsTemplate(const platform::JsValue& document) {
  static const host::testing::FixedTimeZones zones;
  auto tmpl = remote_config::readTemplate(document, zones);
  if (!tmpl) return;
  const platform::JsObject written = remote_config::templateToJs(*tmpl);
  auto again = remote_config::readTemplate(written, zones);
  if (!again) failed("a written template does not read again");
  if (!(remote_config::templateToJs(*again) == written)) failed("a template reads differently");
  static host::OpenSslSha256 sha256;
  remote_config::DeviceFacts facts;
  facts.installationId = "fid";
  remote_config::resolveFetch(*tmpl, {facts, {}, sha256});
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
  (void)remote_config::parseCondition(text, zones);
  (void)messaging::parseTopicCondition(text);
  auto document = decodeDocument(text);
  if (!document) return 0;
  readAsTemplate(*document);
  readAsMessage(*document);
  (void)messaging::readTopicBatch(*document);
  return 0;
}
