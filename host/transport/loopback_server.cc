#include "host/transport/loopback_server.h"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "host/base/time_text.h"
#include "host/device/journal.h"
#include "host/transport/bridge_session.h"
#include "host/transport/http_session.h"
#include "host/wire/wire.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr std::chrono::seconds kStopGrace{2};
constexpr std::chrono::milliseconds kAcceptRetry{100};
// Most connections open at once, and the descriptors left for the rest of the program when the
// cap comes from the process's limit of open files.
constexpr std::size_t kMaxConnections = 1024;
constexpr rlim_t kReservedDescriptors = 64;
// Free ports tried when 127.0.0.1 picks one that [::1] does not have free.
constexpr int kPortAttempts = 8;

// The most connections to keep open: `configured`, or what the limit of open files leaves.
std::size_t connectionCap(std::size_t configured) {
  if (configured > 0) return configured;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return kMaxConnections;
  }
  const rlim_t files = limit.rlim_cur;
  const rlim_t left = files > 2 * kReservedDescriptors ? files - kReservedDescriptors : files / 2;
  return static_cast<std::size_t>(std::clamp<rlim_t>(left, 1, kMaxConnections));
}

// Whether `text` is one JSON object, read within the bridge's nesting limit and the server's size.
bool isJsonObject(std::string_view text, std::size_t maxBytes) {
  wire::Limits limits;
  limits.maxBytes = maxBytes;
  limits.maxObjectMembers = std::numeric_limits<std::size_t>::max();
  const auto decoded = wire::decode(text, limits);
  return decoded && decoded->isObject();
}

// What an inspector is told when it connects and whenever a web layer connects or goes.
std::string webLayerNotice(bool connected) {
  return std::string(R"({"type":"inspect-web-layer","connected":)") +
         (connected ? "true" : "false") + "}";
}

}  // namespace

LoopbackServer::LoopbackServer(WebSocketOptions options, const Clock& clock, RandomSource& random)
    : options_(std::move(options)), clock_(clock) {
  if (!options_.log) {
    options_.log = [](std::string_view line) { std::cerr << "[websocket] " << line << '\n'; };
  }
  std::error_code folderError;
  root_ = std::filesystem::canonical(options_.webDir, folderError);
  if (folderError || !std::filesystem::is_directory(root_)) {
    throw std::invalid_argument("the web folder " + options_.webDir.string() +
                                " does not exist or is not a folder");
  }
  if (!options_.bridgeModuleDir.empty()) {
    bridgeModuleRoot_ = std::filesystem::canonical(options_.bridgeModuleDir, folderError);
    if (folderError) bridgeModuleRoot_.clear();
  }
  if (!options_.consoleDir.empty()) {
    consoleRoot_ = std::filesystem::canonical(options_.consoleDir, folderError);
    if (folderError) consoleRoot_.clear();
  }
  if (options_.token.empty()) {
    Result<std::string> token = makeToken(random);
    if (!token) throw std::runtime_error(token.error().message);
    options_.token = std::move(*token);
  }

  maxConnections_ = connectionCap(options_.maxConnections);
  listen();
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

LoopbackServer::~LoopbackServer() {
  if (spare_ >= 0) ::close(spare_);
}

void LoopbackServer::listen() {
  const auto open = [this](const tcp::endpoint& endpoint, beast::error_code& error) {
    auto listener =
        std::make_unique<Listener>(Listener{tcp::acceptor(*ioc_), net::steady_timer(*ioc_)});
    tcp::acceptor& acceptor = listener->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(net::socket_base::reuse_address(true), error);
    if (!error && endpoint.protocol() == tcp::v6())
      acceptor.set_option(net::ip::v6_only(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(net::socket_base::max_listen_connections, error);
    // Accepting at once when out of descriptors (turnAway) must never block.
    if (!error) acceptor.non_blocking(true, error);
    return listener;
  };
  const auto fail = [](beast::error_code error, const std::string& where) {
    throw std::system_error(std::error_code(error.value(), std::system_category()),
                            "cannot listen on " + where);
  };
  // 127.0.0.1 decides the port when any free one will do; [::1] then takes the same one, so
  // that every name the Host check accepts reaches this server and no other program.
  for (int attempt = 1;; ++attempt) {
    beast::error_code error;
    std::unique_ptr<Listener> ipv4 = open({net::ip::address_v4::loopback(), options_.port}, error);
    if (!error) listening_.port = ipv4->acceptor.local_endpoint(error).port();
    if (error) fail(error, "127.0.0.1:" + std::to_string(options_.port));
    std::unique_ptr<Listener> ipv6 =
        open({net::ip::address_v6::loopback(), listening_.port}, error);
    if (error == net::error::address_in_use) {
      if (options_.port == 0 && attempt < kPortAttempts) continue;
      fail(error, "[::1]:" + std::to_string(listening_.port));
    }
    listeners_.push_back(std::move(ipv4));
    // Without an IPv6 loopback, "[::1]" names no address of this server.
    listening_.ipv6 = !error;
    if (listening_.ipv6) listeners_.push_back(std::move(ipv6));
    return;
  }
}

void LoopbackServer::start(Transport::Handlers handlers) {
  handlers_ = std::move(handlers);
  work_.emplace(ioc_->get_executor());
  for (const std::unique_ptr<Listener>& listener : listeners_) accept(*listener);
  std::promise<void> finished;
  finished_ = finished.get_future();
  thread_ = std::thread([this, finished = std::move(finished)]() mutable {
    // Every request and frame ends with its own error; this is the last resort, so that a
    // handler that throws all the same costs its connection, never the program.
    for (;;) {
      try {
        ioc_->run();
        break;
      } catch (const std::exception& e) {
        log(std::string("an I/O handler failed: ") + e.what());
      } catch (...) {
        log("an I/O handler failed");
      }
    }
    finished.set_value();
  });
  ioThread_.bind(thread_.get_id());
}

void LoopbackServer::accept(Listener& listener) {
  listener.acceptor.async_accept([this, &listener](beast::error_code error, tcp::socket socket) {
    if (error == net::error::operation_aborted || stopping_) return;
    if (error) {
      const bool outOfDescriptors = error == net::error::no_descriptors ||
                                    error.value() == ENFILE || error == net::error::no_buffer_space;
      if (!short_) log("accepting a connection failed: " + error.message());
      short_ = true;
      if (outOfDescriptors && (makeRoom() || turnAway(listener.acceptor))) return accept(listener);
      // Try again a little later instead of spinning.
      listener.retry.expires_after(kAcceptRetry);
      listener.retry.async_wait([this, &listener](beast::error_code waitError) {
        if (!waitError && !stopping_) accept(listener);
      });
      return;
    }
    if (openConnections() >= maxConnections_ && !makeRoom()) {
      if (!short_) {
        log("turning connections away: " + std::to_string(maxConnections_) +
            " are open, and none is idle");
      }
      short_ = true;
      return accept(listener);  // `socket` closes
    }
    short_ = false;
    beast::error_code ignored;
    // Small messages go out at once instead of waiting to be merged.
    socket.set_option(tcp::no_delay(true), ignored);
    auto session = std::make_shared<HttpSession>(*this, std::move(socket));
    track(session);
    session->run();
    accept(listener);
  });
}

bool LoopbackServer::makeRoom() {
  std::shared_ptr<Session> chosen;
  std::optional<EvictionRank> chosenRank;
  for (const std::weak_ptr<Session>& weak : sessions_) {
    const std::shared_ptr<Session> session = weak.lock();
    if (!session) continue;
    const std::optional<EvictionRank> rank = session->evictionRank();
    if (rank && (!chosenRank || *rank < *chosenRank)) {
      chosen = session;
      chosenRank = rank;
    }
  }
  if (!chosen) return false;
  chosen->evict();
  return true;
}

bool LoopbackServer::turnAway(tcp::acceptor& acceptor) {
  if (spare_ < 0) return false;
  ::close(spare_);
  beast::error_code ignored;
  acceptor.accept(ignored).close(ignored);
  spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  return true;
}

std::size_t LoopbackServer::openConnections() {
  std::erase_if(sessions_, [](const std::weak_ptr<Session>& s) { return s.expired(); });
  return static_cast<std::size_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const std::weak_ptr<Session>& weak) {
        const std::shared_ptr<Session> session = weak.lock();
        return session && session->open();
      }));
}

void LoopbackServer::track(std::weak_ptr<Session> session) {
  ioThread_.check("LoopbackServer::track");
  std::erase_if(sessions_, [](const std::weak_ptr<Session>& s) { return s.expired(); });
  sessions_.push_back(std::move(session));
}

bool LoopbackServer::inspectorRoom() const {
  return !stopping_ && inspectors_.size() < options_.maxInspectors;
}

void LoopbackServer::addInspector(std::shared_ptr<BridgeSession> session) {
  inspectors_.push_back(std::move(session));
}

void LoopbackServer::takeOver(const std::shared_ptr<BridgeSession>& session) {
  ioThread_.check("LoopbackServer::takeOver");
  if (stopping_) {
    session->shutdown();
    return;
  }
  if (session->inspector()) {
    session->markOpened(nextId_++);
    log("an inspector connected");
    session->enqueue(webLayerNotice(current_ != nullptr));
    if (handlers_.onInspectorOpen) handlers_.onInspectorOpen(session->id());
    return;
  }
  if (current_) {
    std::shared_ptr<BridgeSession> previous = std::move(current_);
    log("a new web layer connected; closing the previous one");
    previous->closeWith({static_cast<websocket::close_code>(WebSocketOptions::kReplacedCloseCode),
                         "another page took over the bridge"});
    release(*previous);
  }
  session->markOpened(nextId_++);
  current_ = session;
  tellInspectors(webLayerNotice(true));
  if (handlers_.onOpen) handlers_.onOpen(session->id());
}

void LoopbackServer::deliver(BridgeSession& session, std::string message) {
  ioThread_.check("LoopbackServer::deliver");
  if (session.reportedClosed() || !handlers_.onMessage) return;
  if (!session.inspector()) {
    if (current_.get() != &session) return;
    copyToInspectors("in", message);
  }
  try {
    handlers_.onMessage(session.id(), std::move(message));
  } catch (const std::exception& e) {
    // The message ends with its own error: the connection closes, the program goes on.
    log(std::string("handling a message failed: ") + e.what());
    session.closeWith({websocket::close_code::internal_error, "the message cannot be handled"});
  }
}

void LoopbackServer::release(BridgeSession& session) {
  ioThread_.check("LoopbackServer::release");
  if (session.inspector()) {
    std::erase_if(inspectors_, [&](const auto& inspector) { return inspector.get() == &session; });
    if (session.markClosed() && handlers_.onInspectorClose) {
      handlers_.onInspectorClose(session.id());
    }
    return;
  }
  if (current_.get() == &session) {
    current_.reset();
    tellInspectors(webLayerNotice(false));
  }
  if (session.markClosed() && handlers_.onClose) handlers_.onClose(session.id());
}

void LoopbackServer::send(ConnectionId connection, std::string message) {
  net::post(*ioc_, [this, connection, message = std::move(message)]() mutable {
    if (current_ && current_->id() == connection) {
      copyToInspectors("out", message);
      current_->enqueue(std::move(message));
      return;
    }
    for (const std::shared_ptr<BridgeSession>& inspector : inspectors_) {
      if (inspector->live() && inspector->id() == connection) {
        return inspector->enqueue(std::move(message));
      }
    }
  });
}

void LoopbackServer::tellInspectors(const std::string& message) {
  for (const std::shared_ptr<BridgeSession>& inspector : inspectors_) {
    if (inspector->live()) inspector->enqueue(message);
  }
}

void LoopbackServer::copyToInspectors(std::string_view dir, const std::string& message) {
  // Copies of a session that has just ended would only be dropped.
  const auto watching = [](const std::shared_ptr<BridgeSession>& inspector) {
    return inspector->live();
  };
  if (std::none_of(inspectors_.begin(), inspectors_.end(), watching)) return;
  std::string copy = R"({"type":"inspect","dir":")" + std::string(dir) + R"(","time":")" +
                     formatRfc3339(clock_.now()) + "\",";
  // What the bridge sends is always an object; what a web layer sends is whatever it wrote.
  if (dir == "out" || isJsonObject(message, options_.maxMessageBytes)) {
    copy += R"("message":)" + message + "}";
  } else {
    copy += R"("text":)" + wire::encode(platform::JsValue(message)) + "}";
  }
  for (const std::shared_ptr<BridgeSession>& inspector : inspectors_) {
    if (watching(inspector)) inspector->enqueueCopy(copy);
  }
}

void LoopbackServer::journalApiRefusal(HttpApiRefusal refusal) {
  ioThread_.check("LoopbackServer::journalApiRefusal");
  if (refusal.target || admit(journaledRefusals_)) options_.api->journalRefusal(refusal);
}

void LoopbackServer::logRefusal(std::string_view line) {
  ioThread_.check("LoopbackServer::logRefusal");
  if (admit(loggedRefusals_)) log(line);
}

bool LoopbackServer::admit(Trickle& trickle) {
  const RefusalGate::Decision decision = trickle.gate.admit(clock_.steadyNow());
  if (decision.leftOutBefore > 0) trickle.leftOut(decision.leftOutBefore);
  if (!decision.journal) awaitLeftOut(trickle);
  return decision.journal;
}

void LoopbackServer::awaitLeftOut(Trickle& trickle) {
  const std::optional<RefusalGate::TimePoint> due = trickle.gate.leftOutDue();
  if (trickle.timerSet || stopping_ || !due) return;
  trickle.timerSet = true;
  // The clock the gate reads may not be the timer's: the time left is the gate clock's, and a
  // timer that ends before that clock has reached it waits again.
  trickle.timer.expires_after(
      std::max(*due - clock_.steadyNow(), RefusalGate::TimePoint::duration{}));
  trickle.timer.async_wait([this, &trickle](beast::error_code error) {
    trickle.timerSet = false;
    if (error || stopping_) return;
    const std::uint64_t count = trickle.gate.takeLeftOut(clock_.steadyNow());
    if (count > 0) return trickle.leftOut(count);
    awaitLeftOut(trickle);
  });
}

void LoopbackServer::shutdown() {
  ioThread_.check("LoopbackServer::shutdown");
  stopping_ = true;
  beast::error_code ignored;
  for (Trickle* trickle : {&journaledRefusals_, &loggedRefusals_}) {
    trickle->timer.cancel();
    if (const std::uint64_t count = trickle->gate.takeAllLeftOut(); count > 0) {
      trickle->leftOut(count);
    }
  }
  for (const std::unique_ptr<Listener>& listener : listeners_) {
    listener->acceptor.close(ignored);
    listener->retry.cancel();
  }
  for (const std::weak_ptr<Session>& weak : sessions_) {
    if (std::shared_ptr<Session> session = weak.lock()) session->shutdown();
  }
  if (std::shared_ptr<BridgeSession> current = current_) release(*current);
  for (const std::shared_ptr<BridgeSession>& inspector : std::vector(inspectors_)) {
    release(*inspector);
  }
}

void LoopbackServer::stop() {
  if (!thread_.joinable()) {
    beast::error_code ignored;
    for (const std::unique_ptr<Listener>& listener : listeners_) listener->acceptor.close(ignored);
    return;
  }
  net::post(*ioc_, [this] { shutdown(); });
  work_.reset();
  // A peer that does not answer the close handshake must not hold the program.
  if (finished_.wait_for(kStopGrace) != std::future_status::ready) ioc_->stop();
  thread_.join();
  // Whatever did not end in time is cut off; the I/O thread is gone, so this thread may.
  for (const std::weak_ptr<Session>& weak : sessions_) {
    if (std::shared_ptr<Session> session = weak.lock()) session->kill();
  }
  sessions_.clear();
}

}  // namespace host
