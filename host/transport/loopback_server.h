// The loopback HTTP/WebSocket server behind WebSocketTransport: it listens on 127.0.0.1 and [::1],
// accepts connections up to its cap (making room by closing the idle HTTP connection that has
// waited longest), runs the I/O thread, and keeps the one web layer's connection and the
// inspectors' that reach the transport's handlers. Each inspector gets a copy of every message to
// and from the web layer:
//   {"type":"inspect","dir":"in"|"out","time":"<RFC 3339>","message":{...}}
// (a message from the web layer that is not a JSON object comes as "text", a string, instead of
// "message"), and whether a web layer is connected, when it connects and whenever that changes:
//   {"type":"inspect-web-layer","connected":true|false}
// What a connection does is its session's: HttpSession for a request, BridgeSession
// once it is the bridge's WebSocket.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "host/base/clock.h"
#include "host/base/random_source.h"
#include "host/base/thread_check.h"
#include "host/transport/http_api.h"
#include "host/transport/http_security.h"
#include "host/transport/refusal_gate.h"
#include "host/transport/transport.h"
#include "host/transport/websocket_transport.h"

namespace host {

class BridgeSession;

// What the server calls itself in its answers' `Server` header.
inline constexpr std::string_view kServerName = "app-host";

class LoopbackServer {
 public:
  // How readily a connection gives way when the server is full: idle HTTP connections go first,
  // the longest idle first, then HTTP connections that are answering.
  struct EvictionRank {
    bool answering = false;
    std::chrono::steady_clock::time_point since;
    bool operator<(const EvictionRank& other) const {
      return std::tie(answering, since) < std::tie(other.answering, other.since);
    }
  };

  // A connection the server must be able to end when it stops or needs room. I/O thread only,
  // but for kill().
  class Session {
   public:
    virtual ~Session() = default;
    // Whether the session holds an open socket.
    virtual bool open() const = 0;
    // Its rank when the server needs room; nothing when it never gives way (a bridge connection).
    virtual std::optional<EvictionRank> evictionRank() const = 0;
    // Closes the connection at once to make room for another.
    virtual void evict() = 0;
    // Ends the session in an orderly way.
    virtual void shutdown() = 0;
    // Once the I/O thread has stopped: closes the socket at once.
    virtual void kill() = 0;
  };

  // Posts to the I/O thread from any thread, as long as the server exists; afterwards what is
  // posted is dropped.
  class Poster {
   public:
    explicit Poster(std::weak_ptr<boost::asio::io_context> ioc) : ioc_(std::move(ioc)) {}
    void post(std::function<void()> task) const {
      if (std::shared_ptr<boost::asio::io_context> ioc = ioc_.lock()) {
        boost::asio::post(*ioc, std::move(task));
      }
    }

   private:
    std::weak_ptr<boost::asio::io_context> ioc_;
  };

  // Listens at once (see WebSocketTransport's constructor for what it throws, and what `clock`
  // and `random` are for).
  LoopbackServer(WebSocketOptions options, const Clock& clock, RandomSource& random);
  ~LoopbackServer();

  void start(Transport::Handlers handlers);
  void send(ConnectionId connection, std::string message);
  void stop();

  std::uint16_t port() const { return listening_.port; }
  const Listening& listening() const { return listening_; }
  const std::string& token() const { return options_.token; }
  const WebSocketOptions& options() const { return options_; }
  const Clock& clock() const { return clock_; }
  const std::filesystem::path& root() const { return root_; }
  // The canonical bridgeModuleDir; empty when there is none.
  const std::filesystem::path& bridgeModuleRoot() const { return bridgeModuleRoot_; }
  // The canonical consoleDir; empty when there is none.
  const std::filesystem::path& consoleRoot() const { return consoleRoot_; }
  void log(std::string_view line) const { options_.log(line); }
  Poster executorWhileRunning() const { return Poster(ioc_); }

  // Room for bytes that are read only to be dropped; I/O thread only.
  boost::asio::mutable_buffer scratch() {
    ioThread_.check("LoopbackServer::scratch");
    return boost::asio::buffer(scratch_);
  }

  // I/O thread only, from here on.
  void track(std::weak_ptr<Session> session);
  // Journals, through the API, a request for it that the server refused: every one whose sender
  // showed the token, and of the others what the RefusalGate lets through, with the count of the
  // rest once their second has passed (or when the server stops).
  void journalApiRefusal(HttpApiRefusal refusal);
  // Logs a line about a refused request, as many a second as the RefusalGate lets through, with
  // the count of the rest as journalApiRefusal journals it: a client that sends request after
  // request writes no more to standard error than to the journal.
  void logRefusal(std::string_view line);
  // Whether another inspector may connect: fewer than maxInspectors are connected or connecting.
  bool inspectorRoom() const;
  // An inspector whose upgrade is being answered takes a place, free again at its release().
  void addInspector(std::shared_ptr<BridgeSession> session);
  // An upgrade was accepted: a web layer takes the bridge over, an inspector joins.
  void takeOver(const std::shared_ptr<BridgeSession>& session);
  void deliver(BridgeSession& session, std::string message);
  void release(BridgeSession& session);

 private:
  using tcp = boost::asio::ip::tcp;

  // One listening socket and its accept loop.
  struct Listener {
    tcp::acceptor acceptor;
    boost::asio::steady_timer retry;
  };

  void listen();
  void accept(Listener& listener);
  // Closes the connection that gives way most readily; false when none does.
  bool makeRoom();
  // Out of descriptors with nothing to close: takes the next waiting connection with the spare
  // descriptor and closes it at once, so that its client is not left hanging.
  bool turnAway(tcp::acceptor& acceptor);
  std::size_t openConnections();
  void shutdown();
  // Sends `message` to every inspector (never dropped, as a copy may be).
  void tellInspectors(const std::string& message);
  // Sends a copy of a message to or from the web layer to every inspector.
  void copyToInspectors(std::string_view dir, const std::string& message);
  // Refusals let through at a bounded rate, and what is done with the count of the rest.
  struct Trickle {
    Trickle(boost::asio::io_context& ioc, std::function<void(std::uint64_t)> leftOut)
        : timer(ioc), leftOut(std::move(leftOut)) {}
    RefusalGate gate;
    boost::asio::steady_timer timer;
    bool timerSet = false;
    std::function<void(std::uint64_t count)> leftOut;
  };
  // Whether a refusal now goes through `trickle`; before it, the count of a second that has passed
  // goes to the trickle's leftOut.
  bool admit(Trickle& trickle);
  // Hands the trickle's leftOut the count of the refusals left out once their second has passed
  // by the clock; until then, waits for it.
  void awaitLeftOut(Trickle& trickle);

  WebSocketOptions options_;
  const Clock& clock_;
  std::filesystem::path root_;
  std::filesystem::path bridgeModuleRoot_;
  std::filesystem::path consoleRoot_;
  // Shared with the posters of answers that may come from other threads after the server is gone.
  std::shared_ptr<boost::asio::io_context> ioc_ = std::make_shared<boost::asio::io_context>(1);
  std::vector<std::unique_ptr<Listener>> listeners_;
  Listening listening_;
  std::size_t maxConnections_ = 0;
  // A descriptor held in reserve for turnAway(); -1 while it is not.
  int spare_ = -1;
  // Set while the server is short of descriptors or full, so that this is logged once a time.
  bool short_ = false;
  Transport::Handlers handlers_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::thread thread_;
  std::future<void> finished_;

  std::shared_ptr<BridgeSession> current_;
  // Connected and connecting inspectors, in the order they came.
  std::vector<std::shared_ptr<BridgeSession>> inspectors_;
  std::vector<std::weak_ptr<Session>> sessions_;
  ConnectionId nextId_ = 1;
  bool stopping_ = false;
  std::array<char, 4096> scratch_{};
  Trickle journaledRefusals_{
      *ioc_, [this](std::uint64_t count) { options_.api->journalRefusalsLeftOut(count); }};
  Trickle loggedRefusals_{*ioc_, [this](std::uint64_t count) {
                            log("left out " + std::to_string(count) +
                                " lines about refused requests of one second (at most " +
                                std::to_string(RefusalGate::kPerSecond) + " are written a second)");
                          }};
  ThreadCheck ioThread_{"the I/O thread", ThreadCheck::BindAtFirstCheck{}};
};

}  // namespace host
