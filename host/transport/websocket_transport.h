// The WebSocket transport: an HTTP server on the loopback addresses that serves the web folder
// and, at "/bridge", the bridge's WebSocket for one web layer at a time and for the inspectors
// that watch it. It enforces the security
// rules of a loopback server that any web page in the user's browser could try to reach: a secret
// token for the upgrade, checks of `Host` and `Origin`, and limits on what a peer may send.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/clock.h"
#include "host/transport/http_api.h"
#include "host/transport/http_request_reader.h"
#include "host/transport/http_security.h"
#include "host/transport/transport.h"

namespace host {

class LoopbackServer;

// Where the dev console is served: its folder's files under this path.
inline constexpr std::string_view kConsolePath = "/_console/";

struct WebSocketOptions {
  static constexpr std::uint16_t kDefaultPort = 8417;
  // Close codes the server sends beside the standard ones; the web side of the bridge does not
  // reconnect after kReplacedCloseCode, or two pages would take the bridge from each other forever.
  static constexpr std::uint16_t kReplacedCloseCode = 4000;

  // The loopback port; 0 picks a free one (see WebSocketTransport::port()).
  std::uint16_t port = kDefaultPort;
  // The secret for "/bridge?token=..."; empty makes a fresh random one.
  std::string token;
  // The folder whose files are served; it must exist.
  std::filesystem::path webDir;
  // Where "/bridge.js" and "/types/..." are served from when the web folder has no such file (the
  // host's own web folder, so that a page of any folder or origin can load the bridge's module);
  // empty: nowhere else.
  std::filesystem::path bridgeModuleDir;
  // The dev console's folder, served under kConsolePath whatever the web folder is; empty: no
  // console there.
  std::filesystem::path consoleDir;
  // Pages of these origins may open the bridge (with the token) as the server's own pages may,
  // and read what the server serves: its answers to them carry `Access-Control-Allow-Origin`.
  std::vector<PageOrigin> allowedOrigins;
  // Largest message a web layer may send; a larger one closes the connection with 1009. Above
  // the wire codec's own limit, so that a message between the two gets an `error` and the
  // connection stays.
  std::size_t maxMessageBytes = 4 * 1024 * 1024;
  // What an HTTP request may hold: head (431 over it), body and chunk framing (413). A request
  // for the API may have the body the API allows.
  RequestLimits requestLimits;
  // Served beside the files and the bridge, to clients that carry the token in
  // `Authorization: Bearer`; none: nothing but files and the bridge.
  std::shared_ptr<HttpApi> api;
  // Most connections open at once (HTTP and the bridge); 0 takes what the process's limit of
  // open files leaves, at most 1024. When full, the idle HTTP connection that has waited
  // longest is closed for the new one; the bridge connection never is.
  std::size_t maxConnections = 0;
  // Bytes that may wait to be written to a web layer that does not read, behind the message
  // being written (which may be of any size); beyond them the connection is dropped so that the
  // bridge never waits for it.
  std::size_t maxPendingSendBytes = 64 * 1024 * 1024;
  // Inspectors connected at once; one more upgrade is answered 429.
  std::size_t maxInspectors = 4;
  // Bytes of copies of the web layer's traffic that may wait to be written to an inspector, behind
  // the message being written; a copy beyond them is dropped, and the inspector is told how many
  // were once its queue has room again, so that an inspector that reads slowly neither holds the
  // web layer up nor costs memory without end. (Device answers and journal entries for it are
  // never dropped: maxPendingSendBytes bounds them as a web layer's.)
  std::size_t maxInspectCopyBytes = 8 * 1024 * 1024;
  // A web layer that answers no ping for this long is dropped; an HTTP request head must arrive
  // within it.
  std::chrono::milliseconds idleTimeout{20000};
  // Diagnostics (one line each, no line feed). Never given the token. Default: standard error.
  std::function<void(std::string_view)> log;
};

class WebSocketTransport final : public Transport {
 public:
  // Listens on 127.0.0.1, and on [::1] where the machine has it, at once, so that port() and
  // startUrl() are known before start(). Throws std::system_error when the port cannot be had on
  // either, std::invalid_argument for a missing web folder, std::runtime_error when a token is to
  // be made and `random` gives no bytes. `clock`, which tells which connection has been idle
  // longest, must outlive the transport; `random` is used here only.
  WebSocketTransport(WebSocketOptions options, const Clock& clock, RandomSource& random);
  // Stops when still running.
  ~WebSocketTransport() override;

  // Runs one I/O thread; handlers run on it.
  void start(Handlers handlers) override;
  void send(ConnectionId connection, std::string message) override;
  void stop() override;

  // The port listened on (the chosen one when asked for 0).
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/_console/#token=TOKEN": the dev console, for the user to open, never
  // for a log.
  std::string startUrl() const;
  // "http://127.0.0.1:PORT/#token=TOKEN": the web folder's page; never for a log either.
  std::string appUrl() const;
  // "ORIGIN/#token=TOKEN&host=127.0.0.1:PORT": where a page of an allowed origin learns the token
  // and the server to connect to. Never for a log either.
  std::string startUrl(const PageOrigin& origin) const;
  const std::string& token() const;

 private:
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace host
