// One HTTP connection of the loopback server, request after request: it checks each request's head
// (`Host`, `Origin`, the token) before its body is read, serves the web folder's files, hands the
// API's requests to the API and writes its answers, refuses what the rules refuse, and hands a
// good upgrade at "/bridge" on to a BridgeSession.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "host/transport/http_api.h"
#include "host/transport/http_request_reader.h"
#include "host/transport/http_security.h"
#include "host/transport/loopback_server.h"

namespace host {

class HttpSession final : public LoopbackServer::Session,
                          public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(LoopbackServer& server, boost::asio::ip::tcp::socket socket);

  // Reads the first request.
  void run() { readRequest(); }

  bool open() const override { return stream_.socket().is_open(); }
  std::optional<LoopbackServer::EvictionRank> evictionRank() const override;
  void evict() override { close(); }
  void shutdown() override;
  void kill() override;

 private:
  // The whole request, head and body, must arrive within the idle timeout.
  void readRequest();
  void onOutcome(RequestReader::Outcome outcome);
  void readMore();
  // Decides, from the head alone, whether the request goes on and what body it may send: every
  // request must name this server in `Host`; a request for the API must come from no page, the
  // server's own or an allowed one, and carry the token. Only the API keeps a body.
  Result<BodyAllowance> checkHead(const RequestReader::Request& head);
  void handle(RequestReader::Request request);
  // The bridge at "/bridge": an upgrade that offers a role and the token in its subprotocols is
  // handed on to a BridgeSession; a request without an upgrade learns whether the token in its
  // `Authorization: Bearer` is the host's (426) or not (401); a token in the URL is refused.
  void openBridge(RequestReader::Request request);
  // Answers an allowed page's preflight for the API or the bridge: what it may send.
  void answerPreflight(const RequestReader::Request& request);
  // Whether an inspector's upgrade may go on: from no page or the server's own, and while there is
  // room for one more. False when not: the request has been refused.
  bool admitInspector();
  // Hands the request to the API. Until it answers, the session keeps itself; the answer comes
  // back to the I/O thread, unless the server has stopped meanwhile.
  void answerApi(RequestReader::Request request);
  void writeApi(HttpApiResponse answer, bool keepAlive, unsigned version);
  // Streams the file from disk, of any size (HEAD reads none of it). The token is never sent:
  // a file that holds it in its first MiB is refused with 500; further in, the answer is cut off
  // before the token's first byte, since every byte is scanned as it is sent (GuardedFileBody).
  void serveFile(const RequestReader::Request& request);
  // Answers with `status` and closes: what follows a refused request is not trusted. A request
  // for the API gets the API's own error body and is journaled (see
  // LoopbackServer::journalApiRefusal).
  void refuse(boost::beast::http::status status, std::string_view reason);
  template <class Body>
  void write(boost::beast::http::response<Body> response, bool closeAfter);
  // Closes after the answer has gone, reading on for a moment: a socket closed with unread bytes
  // is reset, and the reset can destroy the answer before the peer has read it.
  void linger();
  void drain();
  void close();

  LoopbackServer& server_;
  boost::beast::tcp_stream stream_;
  RequestReader reader_;
  std::size_t drained_ = 0;
  bool answering_ = false;
  // The request is an allowed page's preflight (OPTIONS), answered without the token.
  bool preflight_ = false;
  // Who sent the request, from its head check on.
  RequestOrigin origin_ = RequestOrigin::kNoPage;
  // The request's `Origin` when it is one of the allowed pages' (not the server's own): its
  // answer lets that page read it.
  std::string corsOrigin_;
  // The head of a request for the API, from its head check until it is handed over.
  std::optional<HttpApiRequest> apiHead_;
  // The request for the API carried the host's token: a refusal of it is journaled with its path
  // and without a bound on their rate.
  bool apiTokenShown_ = false;
  // Itself, while the API prepares an answer and no read or write holds it.
  std::shared_ptr<HttpSession> awaiting_;
  std::chrono::steady_clock::time_point since_;
};

}  // namespace host
