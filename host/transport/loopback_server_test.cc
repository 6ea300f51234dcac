// How the server takes connections, makes room, hands the bridge from one web layer to the
// next and stops, through the transport's public face.
#include "host/transport/loopback_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "host/testing/websocket_transport_fixture.h"

namespace host {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using testing::Client;
using testing::Watchdog;
using testing::WebSocketTransportTest;

TEST_F(WebSocketTransportTest, ANewWebLayerTakesOverAndThePreviousOneIsToldWhy) {
  start();
  Client first;
  ASSERT_EQ(first.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  Client second;
  ASSERT_EQ(second.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 2"));

  const websocket::close_reason reason = first.readClose();
  EXPECT_EQ(reason.code, WebSocketOptions::kReplacedCloseCode);
  EXPECT_EQ(reason.reason, "another page took over the bridge");
  const std::vector<std::string> entries = recorder_.entries();
  EXPECT_LT(std::find(entries.begin(), entries.end(), "close 1"),
            std::find(entries.begin(), entries.end(), "open 2"));

  transport_->send(1, "to the old page");
  transport_->send(2, "to the new page");
  EXPECT_EQ(second.read(), "to the new page");
}

TEST_F(WebSocketTransportTest, WhenFullTheLongestIdleHttpConnectionGivesWayAndTheBridgeStays) {
  WebSocketOptions options;
  options.maxConnections = 3;
  start(options);
  Client bridge;
  ASSERT_EQ(bridge.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  net::io_context ioc;
  std::vector<tcp::socket> idle;
  for (int i = 0; i < 4; ++i) {
    idle.emplace_back(ioc).connect({net::ip::make_address("127.0.0.1"), port_});
    // Sends nothing; a round trip makes sure the server has taken it before the next comes.
    EXPECT_EQ(get("/").status, 200u);
  }
  // The first idle connections were closed for the later ones.
  Watchdog watchdog(idle.front().native_handle());
  char byte;
  beast::error_code error;
  idle.front().read_some(net::buffer(&byte, 1), error);
  EXPECT_EQ(error, net::error::eof);

  bridge.send("still here");
  EXPECT_TRUE(recorder_.waitFor("message 1 still here"));
  transport_->send(1, "and answered");
  EXPECT_EQ(bridge.read(), "and answered");
}

TEST_F(WebSocketTransportTest, StopClosesTheWebLayerAsGoingAway) {
  start();
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  std::future<websocket::close_reason> reason =
      std::async(std::launch::async, [&client] { return client.readClose(); });
  transport_->stop();
  EXPECT_TRUE(recorder_.contains("close 1"));
  EXPECT_EQ(reason.get().code, websocket::close_code::going_away);
}

TEST_F(WebSocketTransportTest, StopDoesNotWaitForABrowserThatIgnoresTheClose) {
  start();
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  transport_->stop();  // the client reads nothing until this has returned
  EXPECT_TRUE(recorder_.contains("close 1"));
  EXPECT_EQ(client.readClose().code, websocket::close_code::going_away);
}

TEST(WebSocketTransportStartTest, StartUrlCarriesAFreshTokenAndBadStartsThrow) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  WebSocketOptions options;
  options.port = 0;
  options.webDir = dir;
  options.log = [](std::string_view) {};
  const SystemClock clock;
  OpenSslRandom random;
  WebSocketTransport a(options, clock, random);
  WebSocketTransport b(options, clock, random);
  EXPECT_EQ(a.token().size(), 64u);
  EXPECT_NE(a.token(), b.token());
  EXPECT_EQ(a.startUrl(),
            "http://127.0.0.1:" + std::to_string(a.port()) + "/_console/#token=" + a.token());
  EXPECT_EQ(a.appUrl(), "http://127.0.0.1:" + std::to_string(a.port()) + "/#token=" + a.token());

  options.token = "a b+c";
  EXPECT_EQ(WebSocketTransport(options, clock, random)
                .startUrl()
                .substr(WebSocketTransport(options, clock, random).startUrl().find('#')),
            "#token=a%20b%2Bc");
  options.webDir = dir / "no such folder";
  EXPECT_THROW((WebSocketTransport{options, clock, random}), std::invalid_argument);

  options.webDir = dir;
  options.port = a.port();  // taken
  EXPECT_THROW((WebSocketTransport{options, clock, random}), std::system_error);
}

}  // namespace
}  // namespace host
