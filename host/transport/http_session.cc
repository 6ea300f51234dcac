/*
 * Serves one connection of the loopback server, request by request. RequestReader gathers each
 * request and calls checkHead as soon as the head is complete, before any body, and handle then
 * routes the finished request to a CORS preflight answer, the HTTP API, the WebSocket bridge or a
 * file. checkHead sets the per-request state (origin_, corsOrigin_, preflight_, apiHead_,
 * apiTokenShown_) and readRequest clears it, so every answer goes through write, whose completion
 * reads the next request, lingers, or closes. Each async handler captures shared_from_this(), and
 * awaiting_ keeps the session alive while the API works. When the bridge opens, the stream moves
 * to a BridgeSession and this session does no further I/O.
 */
#include "host/transport/http_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <span>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "host/transport/bridge_session.h"
#include "host/transport/guarded_file_body.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Compared against the target's path with the query removed, so "/bridge?x" is the bridge too.
constexpr std::string_view kBridgePath = "/bridge";
// How long, and for how many bytes, a refused request's connection is read on before it closes.
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kLingerBytes = 1024 * 1024;
// How much of a file is scanned for the token before its answer starts.
constexpr std::uint64_t kScannedAhead = 1024 * 1024;

// Whether `text` (not empty) occurs in the first `limit` bytes of `file` (and a little beyond),
// read from its start in pieces; leaves the file where the reading stopped.
Result<bool> holds(beast::file& file, std::string_view text, std::uint64_t limit) {
  // Example: with a 64-character token the buffer holds 64 KiB + 64 bytes, enough for one full
  // piece after the carried tail.
  constexpr std::size_t kPiece = 64 * 1024;
  // An empty text would match anywhere, so it is reported as absent.
  if (text.empty()) return false;
  std::vector<char> buffer(kPiece + text.size());
  std::size_t kept = 0;  // the end of the piece before, where `text` may begin
  // `read` counts only newly read bytes. The last piece can run past `limit` by up to one piece,
  // which is the "a little beyond" in the comment above.
  for (std::uint64_t read = 0; read < limit;) {
    beast::error_code error;
    const std::size_t n = file.read(buffer.data() + kept, kPiece, error);
    if (error) return fail(error.message());
    // End of file reached without a match.
    if (n == 0) return false;
    read += n;
    const std::string_view seen(buffer.data(), kept + n);
    if (seen.find(text) != std::string_view::npos) return true;
    // Keeps the last text.size() − 1 bytes at the front of the buffer so that a match split across
    // two pieces is still found. A whole match cannot lie inside those bytes alone, since they
    // were already searched.
    kept = std::min(seen.size(), text.size() - 1);
    std::copy(seen.end() - static_cast<std::ptrdiff_t>(kept), seen.end(), buffer.begin());
  }
  return false;
}

// Copies the method, the target and every header except Authorization into the API's form of the
// request. The body is added later, in answerApi.
HttpApiRequest apiRequest(const RequestReader::Request& head) {
  HttpApiRequest request;
  request.method = head.method_string();
  request.target = head.target();
  for (const auto& field : head) {
    // The token stays with the server.
    if (field.name() == http::field::authorization) continue;
    request.headers.emplace_back(field.name_string(), field.value());
  }
  return request;
}

// Headers shared by HEAD and GET answers for a file. `no-cache` makes the browser revalidate a
// changed page, and `nosniff` makes it keep to the Content-Type chosen by extension.
template <class Body>
void setFileHeaders(http::response<Body>& response, const std::filesystem::path& file,
                    const RequestReader::Request& request) {
  response.set(http::field::server, kServerName);
  response.set(http::field::content_type, contentTypeFor(file));
  response.set(http::field::cache_control, "no-cache");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(request.keep_alive());
}

// A plain-text answer for refusals and redirects. The body ends with a newline, and
// prepare_payload sets Content-Length. The caller decides keep-alive.
http::response<http::string_body> textResponse(http::status status, std::string_view text,
                                               unsigned version) {
  http::response<http::string_body> response{status, version};
  response.set(http::field::server, kServerName);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = std::string(text) + "\n";
  response.prepare_payload();
  return response;
}

}  // namespace

// reader_ calls checkHead as soon as a head is complete, so a refused request is answered before
// its body is buffered. It captures `this` safely, since reader_ is a member and cannot outlive
// the session.
HttpSession::HttpSession(LoopbackServer& server, tcp::socket socket)
    : server_(server),
      stream_(std::move(socket)),
      reader_(server.options().requestLimits,
              [this](const RequestReader::Request& head) { return checkHead(head); }) {}

// A closed session is not ranked. An open one is ranked by whether it is answering and by when it
// last read.
std::optional<LoopbackServer::EvictionRank> HttpSession::evictionRank() const {
  if (!open()) return std::nullopt;
  return LoopbackServer::EvictionRank{answering_, since_};
}

// Shuts down both directions before closing, so the peer sees the end of the connection right
// away.
void HttpSession::shutdown() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
  stream_.close();
}

// Besides closing, drops awaiting_, the session's reference to itself while the API works, so the
// session can be freed even if the API never answers.
void HttpSession::kill() {
  stream_.close();
  awaiting_.reset();
}

// Clears every per-request field before the next request, since checkHead and refuse read them.
// The idle timeout restarts, and the reader's first outcome goes through onOutcome like any later
// read's.
void HttpSession::readRequest() {
  answering_ = false;
  preflight_ = false;
  origin_ = RequestOrigin::kNoPage;
  corsOrigin_.clear();
  apiHead_.reset();
  apiTokenShown_ = false;
  since_ = server_.clock().steadyNow();
  stream_.expires_after(server_.options().idleTimeout);
  onOutcome(reader_.start());
}

// The outcome has three cases: an error (a malformed head or one checkHead refused) becomes a
// refusal with the matching status; an empty value means more bytes are needed; otherwise a whole
// request is ready.
void HttpSession::onOutcome(RequestReader::Outcome outcome) {
  if (!outcome) return refuse(refusalStatus(outcome.error()), outcome.error().message);
  if (!*outcome) return readMore();
  try {
    handle(std::move(**outcome));
  } catch (const std::exception& e) {
    // Before anything was written: every step of handle() that can throw comes first.
    server_.log(std::string("answering a request failed: ") + e.what());
    refuse(http::status::internal_server_error, "the request cannot be answered");
  }
}

// Reads straight into the reader's free space. Each read that arrives refreshes since_, so the
// eviction rank reflects recent activity.
void HttpSession::readMore() {
  const std::span<char> space = reader_.space();
  stream_.async_read_some(net::buffer(space.data(), space.size()),
                          [self = shared_from_this()](beast::error_code error, std::size_t n) {
                            // The peer went, or the time is up: nothing to answer.
                            if (error) return self->close();
                            self->since_ = self->server_.clock().steadyNow();
                            self->onOutcome(self->reader_.received(n));
                          });
}

// The order matters. apiHead_ is captured before the Host check, so even a Host refusal of an API
// target is answered and journaled in the API's form by refuse(). Host must appear exactly once
// and name this server.
Result<BodyAllowance> HttpSession::checkHead(const RequestReader::Request& head) {
  const Listening& listening = server_.listening();
  const std::shared_ptr<HttpApi>& api = server_.options().api;
  const std::string_view path = targetPath(head.target());
  if (api && api->serves(path)) apiHead_ = apiRequest(head);
  if (head.count(http::field::host) != 1 || !isAllowedHost(head[http::field::host], listening)) {
    return requestRefusal(http::status::forbidden, "the Host header does not name this server");
  }
  std::vector<std::string_view> origins;
  for (auto [it, end] = head.equal_range(http::field::origin); it != end; ++it) {
    origins.push_back(it->value());
  }
  origin_ = requestOrigin(origins, listening, server_.options().allowedOrigins);
  // kListedPage implies exactly one Origin value, and its text is echoed as sent in
  // Access-Control-Allow-Origin.
  if (origin_ == RequestOrigin::kListedPage) corsOrigin_ = origins.front();
  // A browser asks before it sends an allowed page's request with the token, and asks without it.
  if (origin_ == RequestOrigin::kListedPage && head.method() == http::verb::options &&
      (apiHead_ || path == kBridgePath)) {
    // A preflight carries no body, hence a zero allowance.
    preflight_ = true;
    return BodyAllowance{0, false};
  }
  // Files and the bridge get the general body limit here; their origin and token checks come
  // later, in handle and openBridge.
  if (!apiHead_) return BodyAllowance{server_.options().requestLimits.maxBodyBytes, false};
  if (origin_ == RequestOrigin::kOtherPage) {
    return requestRefusal(http::status::forbidden,
                          "the API takes requests from this server's own pages, the "
                          "allowed origins' and clients that are no page");
  }
  // Exactly one Authorization header is required; a repeated one is refused even if one of its
  // values is right.
  if (head.count(http::field::authorization) != 1 ||
      !isBearerToken(head[http::field::authorization], server_.token())) {
    return requestRefusal(http::status::unauthorized,
                          "the request needs the header \"Authorization: Bearer\" with "
                          "the host's token");
  }
  // From here on, refuse() may record this request's target in the journal, since the caller has
  // shown the token.
  apiTokenShown_ = true;
  return BodyAllowance{api->maxBodyBytes(head.method_string(), path), true};
}

// The routing order matters: a preflight first, then the API, then the bridge. Only GET and HEAD
// reach the files, and any other method gets 405 and the connection closes.
void HttpSession::handle(RequestReader::Request request) {
  answering_ = true;
  if (preflight_) return answerPreflight(request);
  if (apiHead_) return answerApi(std::move(request));
  if (targetPath(request.target()) == kBridgePath) return openBridge(std::move(request));
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    http::response<http::string_body> response = textResponse(
        http::status::method_not_allowed, "only GET and HEAD are served", request.version());
    response.set(http::field::allow, "GET, HEAD");
    return write(std::move(response), true);
  }
  serveFile(request);
}

// The checks run in order: a foreign page, then a token in the URL (refused even when it is
// right), then a non-upgrade request, then the offered subprotocols, the token, the role, and
// admission for an inspector.
void HttpSession::openBridge(RequestReader::Request request) {
  if (origin_ == RequestOrigin::kOtherPage) {
    return refuse(http::status::forbidden,
                  "the bridge takes connections from this server's own pages only");
  }
  const std::string howToOffer =
      "offer the subprotocols " + std::string(bridgeRoleProtocol(BridgeRole::kWebLayer)) + " (" +
      std::string(bridgeRoleProtocol(BridgeRole::kInspector)) + " for an inspector) and " +
      std::string(kTokenProtocolPrefix) + "<the token>";
  if (queryParameter(request.target(), "token")) {
    return refuse(http::status::unauthorized,
                  "the token never travels in the URL: " + howToOffer +
                      " in the header Sec-WebSocket-Protocol, as new WebSocket(url, [...]) does");
  }
  // A page whose socket failed before it opened asks here whether its token is the host's.
  if (!websocket::is_upgrade(request)) {
    if (request.count(http::field::authorization) != 1 ||
        !isBearerToken(request[http::field::authorization], server_.token())) {
      return refuse(http::status::unauthorized, "missing or wrong token");
    }
    return refuse(http::status::upgrade_required, "the bridge speaks WebSocket only");
  }
  std::vector<std::string_view> offered;
  for (auto [it, end] = request.equal_range(http::field::sec_websocket_protocol); it != end; ++it) {
    offered.push_back(it->value());
  }
  const Result<BridgeOffer> offer = readBridgeOffer(offered);
  if (!offer) return refuse(http::status::bad_request, offer.error().message + ": " + howToOffer);
  // The token is checked before the role, so a wrong token gets 401 whether or not a role was
  // offered.
  if (!offer->token || !tokensEqual(*offer->token, server_.token())) {
    return refuse(http::status::unauthorized, "missing or wrong token: " + howToOffer);
  }
  if (!offer->role) return refuse(http::status::bad_request, "no role offered: " + howToOffer);
  const bool inspector = *offer->role == BridgeRole::kInspector;
  if (inspector && !admitInspector()) return;
  // The stream, along with any bytes already read past the head, moves to the BridgeSession. After
  // this, stream_ must not be used here; the session ends when its last handler's reference drops.
  auto session = std::make_shared<BridgeSession>(server_, std::move(stream_), reader_.takeRest(),
                                                 *offer->role);
  server_.track(session);
  if (inspector) server_.addInspector(session);
  session->accept(std::move(request));
}

// Answers with 204. The methods and headers allowed depend on whether the target is the API or the
// bridge, and write adds Access-Control-Allow-Origin. apiHead_ is cleared because the real request
// arrives as a new one.
void HttpSession::answerPreflight(const RequestReader::Request& request) {
  http::response<http::empty_body> response{http::status::no_content, request.version()};
  response.set(http::field::server, kServerName);
  if (apiHead_) {
    apiHead_.reset();
    response.set(http::field::access_control_allow_methods, "GET, PUT, POST");
    response.set(http::field::access_control_allow_headers,
                 "authorization, content-type, if-match");
    response.set(http::field::access_control_expose_headers, "ETag");
  } else {
    response.set(http::field::access_control_allow_methods, "GET");
    response.set(http::field::access_control_allow_headers, "authorization");
  }
  response.keep_alive(request.keep_alive());
  write(std::move(response), !request.keep_alive());
}

// Returns false after writing the refusal itself, so openBridge only has to return.
bool HttpSession::admitInspector() {
  // An inspector sees every call and answer: no page of another origin may watch them, not even
  // one allowed to open the bridge.
  if (origin_ != RequestOrigin::kNoPage && origin_ != RequestOrigin::kOwnPage) {
    refuse(http::status::forbidden, "an inspector connects from this server's own pages only");
    return false;
  }
  if (!server_.inspectorRoom()) {
    refuse(http::status::too_many_requests, "at most " +
                                                std::to_string(server_.options().maxInspectors) +
                                                " inspectors may be connected at a time");
    return false;
  }
  return true;
}

// The handler may answer from any thread. It holds only a weak pointer and posts its answer onto
// the server's executor. If kill() has cleared awaiting_ by then, lock() fails and the answer is
// dropped.
void HttpSession::answerApi(RequestReader::Request request) {
  HttpApiRequest apiRequest = std::move(*apiHead_);
  apiHead_.reset();
  apiRequest.body = std::move(request.body());
  const bool keepAlive = request.keep_alive();
  const unsigned version = request.version();
  awaiting_ = shared_from_this();
  std::weak_ptr<HttpSession> weak = awaiting_;
  server_.options().api->handle(
      std::move(apiRequest), [weak, executor = server_.executorWhileRunning(), keepAlive,
                              version](HttpApiResponse response) {
        executor.post([weak, keepAlive, version, response = std::move(response)]() mutable {
          if (auto self = weak.lock()) {
            // Moving awaiting_ into a local clears the session's reference to itself while keeping
            // it alive through writeApi.
            std::shared_ptr<HttpSession> keep = std::move(self->awaiting_);
            self->writeApi(std::move(response), keepAlive, version);
          }
        });
      });
}

// The API's own headers are set after the defaults, and response.set replaces a field, so an API
// header such as Cache-Control overrides the default. ETag is exposed only when a listed page sent
// the request.
void HttpSession::writeApi(HttpApiResponse answer, bool keepAlive, unsigned version) {
  http::response<http::string_body> response{static_cast<http::status>(answer.status), version};
  response.set(http::field::server, kServerName);
  response.set(http::field::content_type, "application/json; charset=utf-8");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  for (auto& [name, value] : answer.headers) response.set(name, value);
  if (!corsOrigin_.empty()) response.set(http::field::access_control_expose_headers, "ETag");
  response.body() = std::move(answer.body);
  response.keep_alive(keepAlive);
  response.prepare_payload();
  write(std::move(response), !keepAlive);
}

// Chooses a folder for the target. Paths under kConsolePath go to the console folder with that
// prefix removed (its final '/' kept). Everything else goes to the web folder. The bridge module
// folder is tried only when the web folder has no file, so a bridge.js in the web folder wins.
void HttpSession::serveFile(const RequestReader::Request& request) {
  const std::string_view path = targetPath(request.target());
  // consoleFolder is kConsolePath without its final '/'. A request for it is redirected to the
  // form with the slash.
  const std::string_view consoleFolder = kConsolePath.substr(0, kConsolePath.size() - 1);
  if (path == consoleFolder && !server_.consoleRoot().empty()) {
    // The console's files are named relative to its page, which must end in '/'.
    http::response<http::string_body> response =
        textResponse(http::status::moved_permanently, "moved to " + std::string(kConsolePath),
                     request.version());
    response.set(http::field::location, kConsolePath);
    response.keep_alive(request.keep_alive());
    return write(std::move(response), !request.keep_alive());
  }
  // Follows whichever folder resolved the file, so the name logged below is relative to that
  // folder.
  const std::filesystem::path* root = &server_.root();
  std::optional<std::filesystem::path> file;
  if (path.starts_with(kConsolePath) && !server_.consoleRoot().empty()) {
    root = &server_.consoleRoot();
    file =
        resolveWebPath(*root, std::string_view(request.target()).substr(kConsolePath.size() - 1));
  } else {
    file = resolveWebPath(*root, request.target());
  }
  if (!file && !server_.bridgeModuleRoot().empty() && isBridgeModuleTarget(request.target())) {
    root = &server_.bridgeModuleRoot();
    file = resolveWebPath(*root, request.target());
  }
  if (!file) {
    return write(textResponse(http::status::not_found, "not found", request.version()),
                 !request.keep_alive());
  }
  // HEAD reports only the size. The file is not opened or scanned for the token.
  if (request.method() == http::verb::head) {
    std::error_code sizeError;
    const std::uintmax_t size = std::filesystem::file_size(*file, sizeError);
    if (sizeError) return refuse(http::status::internal_server_error, "the file cannot be served");
    http::response<http::empty_body> response{http::status::ok, request.version()};
    setFileHeaders(response, *file, request);
    response.content_length(size);
    return write(std::move(response), !request.keep_alive());
  }
  beast::error_code error;
  beast::file opened;
  opened.open(file->c_str(), beast::file_mode::scan, error);
  // The size is read only if the file opened, and the same error then covers both steps.
  const std::uint64_t size = error ? 0 : opened.size(error);
  if (error) return refuse(http::status::internal_server_error, "the file cannot be served");
  // The start of the file is scanned before the answer, so that the usual page or script that
  // holds the token is refused with a status; the body scans all of it again as it sends it.
  const Result<bool> holdsToken = holds(opened, server_.token(), kScannedAhead);
  if (!holdsToken) return refuse(http::status::internal_server_error, "the file cannot be read");
  // Only the path relative to its folder is logged, never the full path.
  const std::string name = std::filesystem::relative(*file, *root).generic_string();
  if (*holdsToken) {
    server_.logRefusal("refused to serve " + name + ": it holds the bridge token");
    return refuse(http::status::internal_server_error, "this file cannot be served");
  }
  // The scan moved the file position, so it is reset to the start before the body sends from
  // offset 0.
  opened.seek(0, error);
  if (error) return refuse(http::status::internal_server_error, "the file cannot be read");
  GuardedFileBody::value_type body(
      std::move(opened), size, server_.token(), [&server = server_, name] {
        server.logRefusal("cut off " + name + " as it was sent: it holds the bridge token");
      });
  http::response<GuardedFileBody> response{std::piecewise_construct,
                                           std::make_tuple(std::move(body)),
                                           std::make_tuple(http::status::ok, request.version())};
  setFileHeaders(response, *file, request);
  response.content_length(size);
  write(std::move(response), !request.keep_alive());
}

// For an API target, the refusal is answered through the API's refused() body and journaled. The
// method is recorded only when it is a known verb, and the target only after the token was shown.
// The status is forced to the refusal's, 401 adds WWW-Authenticate: Bearer, and the connection
// closes as HTTP/1.1.
void HttpSession::refuse(http::status status, std::string_view reason) {
  answering_ = true;
  server_.logRefusal("refused an HTTP request: " + std::to_string(static_cast<unsigned>(status)) +
                     " " + std::string(reason));
  if (apiHead_) {
    HttpApiResponse answer = server_.options().api->refused(
        *apiHead_, static_cast<unsigned>(status), std::string(reason));
    HttpApiRefusal refusal{static_cast<unsigned>(status), std::string(reason), {}, {}};
    if (http::string_to_verb(apiHead_->method) != http::verb::unknown) {
      refusal.method = std::move(apiHead_->method);
    }
    if (apiTokenShown_) refusal.target = std::move(apiHead_->target);
    server_.journalApiRefusal(std::move(refusal));
    apiHead_.reset();
    answer.status = static_cast<unsigned>(status);
    if (status == http::status::unauthorized)
      answer.headers.emplace_back("WWW-Authenticate", "Bearer");
    return writeApi(std::move(answer), false, 11);
  }
  http::response<http::string_body> response = textResponse(status, reason, 11);
  response.keep_alive(false);
  write(std::move(response), true);
}

// The response lives in a shared_ptr captured by the handler, because async_write needs it until
// completion. The idle timeout restarts for the write.
template <class Body>
void HttpSession::write(http::response<Body> response, bool closeAfter) {
  // What an allowed page may read depends on its origin, so caches must keep answers apart.
  if (!server_.options().allowedOrigins.empty()) response.set(http::field::vary, "Origin");
  // Set only for a listed page (see checkHead), so own pages and clients that are not pages get no
  // CORS header.
  if (!corsOrigin_.empty()) {
    response.set(http::field::access_control_allow_origin, corsOrigin_);
  }
  auto message = std::make_shared<http::response<Body>>(std::move(response));
  stream_.expires_after(server_.options().idleTimeout);
  http::async_write(
      stream_, *message,
      [self = shared_from_this(), message, closeAfter](beast::error_code error, std::size_t) {
        if (error) return self->close();
        if (closeAfter) return self->linger();
        self->readRequest();
      });
}

// Stops sending, then keeps reading for up to kLinger or kLingerBytes. Closing with unread request
// bytes still in the socket could otherwise reset the connection before the peer reads the answer.
void HttpSession::linger() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(kLinger);
  drain();
}

// Discards into the server's scratch buffer. drained_ is not reset, but a session lingers only
// once, since close follows. Any error ends the loop, including the peer closing or kLinger
// running out.
void HttpSession::drain() {
  stream_.async_read_some(server_.scratch(),
                          [self = shared_from_this()](beast::error_code error, std::size_t n) {
                            self->drained_ += n;
                            if (error || self->drained_ > kLingerBytes) return self->close();
                            self->drain();
                          });
}

// Sends the end of the stream first, so the peer gets a normal close rather than just a dropped
// socket.
void HttpSession::close() {
  beast::error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace host
