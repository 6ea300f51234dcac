#include "host/transport/websocket_transport.h"

#include <span>

#include "host/base/ascii.h"
#include "host/transport/loopback_server.h"
#include "platform/crypto.h"

namespace host {
namespace {

// Percent-encodes everything but unreserved characters, so that any token survives a URL.
std::string urlEncode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (ascii::isLetterOrDigit(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' ||
        c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%' + platform::upperHex(std::span<const std::uint8_t>(&c, 1));
    }
  }
  return out;
}

}  // namespace

WebSocketTransport::WebSocketTransport(WebSocketOptions options, const Clock& clock,
                                       RandomSource& random)
    : server_(std::make_unique<LoopbackServer>(std::move(options), clock, random)) {}

WebSocketTransport::~WebSocketTransport() { stop(); }

void WebSocketTransport::start(Handlers handlers) { server_->start(std::move(handlers)); }

void WebSocketTransport::send(ConnectionId connection, std::string message) {
  server_->send(connection, std::move(message));
}

void WebSocketTransport::stop() { server_->stop(); }

std::uint16_t WebSocketTransport::port() const { return server_->port(); }

std::string WebSocketTransport::startUrl() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(kConsolePath) +
         "#token=" + urlEncode(server_->token());
}

std::string WebSocketTransport::appUrl() const {
  return "http://127.0.0.1:" + std::to_string(server_->port()) +
         "/#token=" + urlEncode(server_->token());
}

std::string WebSocketTransport::startUrl(const PageOrigin& origin) const {
  return originText(origin) + "/#token=" + urlEncode(server_->token()) +
         "&host=127.0.0.1:" + std::to_string(server_->port());
}

const std::string& WebSocketTransport::token() const { return server_->token(); }

}  // namespace host
