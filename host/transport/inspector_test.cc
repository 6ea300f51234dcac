// Inspectors at "/bridge": what they see of the web layer's traffic, what they may send, and what
// the server does about too many of them, foreign ones and slow ones.
#include <gtest/gtest.h>

#include <boost/beast/websocket.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/testing/websocket_transport_fixture.h"
#include "host/transport/http_security.h"
#include "host/wire/wire.h"

namespace host {
namespace {

namespace http = boost::beast::http;

using platform::JsObject;
using testing::Client;
using testing::kToken;
using testing::WebSocketTransportTest;

// The subprotocols an inspector offers.
std::string inspectorOffer() { return "app-inspector, token." + std::string(kToken); }

// Adds to the shared WebSocket fixture the inspector handshake and the server's own origin, which
// the origin tests compare against.
class InspectorTest : public WebSocketTransportTest {
 protected:
  // Connects `client` as an inspector; the HTTP status the server answered.
  unsigned inspect(Client& client, std::optional<std::string> origin = std::nullopt) {
    // Offers the inspector role and the token together as subprotocols on "/bridge". The origin is
    // passed on as given, and the limit test connects both with and without one.
    return client.connect(port_, "/bridge", hostHeader(), std::move(origin), inspectorOffer());
  }
  // This is the origin of a page the server itself serves: loopback host and the test's port. The
  // origin test shows that only this origin, or none, is let in as an inspector.
  std::string ownOrigin() const { return "http://127.0.0.1:" + std::to_string(port_); }
};

// The next message `client` reads, decoded.
JsObject next(Client& client) {
  // A missing read means the connection ended. ADD_FAILURE rather than ASSERT lets this helper
  // still return a value, so callers get an empty object.
  const std::optional<std::string> text = client.read();
  if (!text) {
    ADD_FAILURE() << "the connection ended";
    return {};
  }
  auto decoded = wire::decode(*text);
  if (!decoded || !decoded->isObject()) {
    ADD_FAILURE() << "not a JSON object: " << *text;
    return {};
  }
  return *decoded->asObject();
}

std::string field(const JsObject& message, std::string_view name) {
  const platform::JsValue* value = message.find(name);
  return value != nullptr && value->isString() ? *value->asString() : "<none>";
}

// Each array element is one Sec-WebSocket-Protocol header value, and one value may list the token
// before the role. Offering both "app-bridge" and "app-inspector" makes readBridgeOffer fail, even
// when they are split across two headers.
TEST(BridgeOfferTest, NamesTheInspectorsRoleAndRefusesTwoRoles) {
  const std::string_view inspector[] = {"token.t, app-inspector"};
  const Result<BridgeOffer> offer = readBridgeOffer(inspector);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->role, BridgeRole::kInspector);
  EXPECT_EQ(bridgeRoleProtocol(BridgeRole::kInspector), "app-inspector");
  const std::string_view both[] = {"app-bridge", "app-inspector, token.t"};
  EXPECT_FALSE(readBridgeOffer(both));
}

// The page connects first and the inspector second, which the recorder shows as "open 1" and
// "inspector open 2".
TEST_F(InspectorTest, SeesEveryMessageToAndFromTheWebLayerWhichStaysConnected) {
  start();
  Client page;
  ASSERT_EQ(page.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  Client inspector;
  ASSERT_EQ(inspect(inspector, ownOrigin()), 101u);
  // The server answers with the role alone, not the token.
  EXPECT_EQ(inspector.response()[http::field::sec_websocket_protocol], "app-inspector");
  ASSERT_TRUE(recorder_.waitFor("inspector open 2"));
  // An inspector first learns whether a web layer is connected; here the page already is.
  EXPECT_EQ(inspector.read(), R"({"type":"inspect-web-layer","connected":true})");

  page.send(R"({"type":"call","id":"c1","plugin":"P","method":"m"})");
  ASSERT_TRUE(
      recorder_.waitFor(R"(message 1 {"type":"call","id":"c1","plugin":"P","method":"m"})"));
  transport_->send(1, R"({"type":"resolve","id":"c1","data":{"x":1}})");
  EXPECT_EQ(page.read(), R"({"type":"resolve","id":"c1","data":{"x":1}})");
  // Text that is not JSON is still mirrored. The inspector's copies come in the order the traffic
  // happened: in, out, then the bad text.
  page.send("not json");

  const JsObject in = next(inspector);
  EXPECT_EQ(field(in, "type"), "inspect");
  EXPECT_EQ(field(in, "dir"), "in");
  // Only the length of "time" is checked, against a timestamp with milliseconds, so the clock's
  // value does not matter.
  EXPECT_EQ(field(in, "time").size(), std::string_view("2026-12-13T04:12:44.123Z").size());
  EXPECT_EQ(wire::encode(*in.find("message")),
            R"({"type":"call","id":"c1","plugin":"P","method":"m"})");
  const JsObject out = next(inspector);
  EXPECT_EQ(field(out, "dir"), "out");
  EXPECT_EQ(wire::encode(*out.find("message")), R"({"type":"resolve","id":"c1","data":{"x":1}})");
  // What is no JSON object cannot stand as one: it comes as its text.
  const JsObject bad = next(inspector);
  EXPECT_EQ(field(bad, "dir"), "in");
  EXPECT_EQ(bad.find("message"), nullptr);
  EXPECT_EQ(field(bad, "text"), "not json");

  // Being inspected did not close the page's connection.
  EXPECT_FALSE(recorder_.contains("close 1"));
}

// Connection 1 is the page and 2 and 3 are the inspectors. An inspector's own message reaches the
// handler under its own id, and a send to that id reaches only that inspector.
TEST_F(InspectorTest, SpeaksForItselfAndIsAnsweredAloneWithoutTakingTheBridge) {
  start();
  Client page;
  ASSERT_EQ(page.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  Client first;
  Client second;
  ASSERT_EQ(inspect(first), 101u);
  ASSERT_EQ(inspect(second), 101u);
  ASSERT_TRUE(recorder_.waitFor("inspector open 3"));
  const std::string connected = R"({"type":"inspect-web-layer","connected":true})";
  EXPECT_EQ(first.read(), connected);
  EXPECT_EQ(second.read(), connected);

  first.send(R"({"type":"device","id":"d1","action":"device.actions"})");
  ASSERT_TRUE(
      recorder_.waitFor(R"(message 2 {"type":"device","id":"d1","action":"device.actions"})"));
  // A send to connection 2 arrives at the first inspector raw, not wrapped as an "inspect" copy.
  transport_->send(2, "for the first inspector");
  EXPECT_EQ(first.read(), "for the first inspector");
  // Neither the page nor another inspector sees an inspector's own traffic.
  transport_->send(1, R"({"type":"released","id":"k"})");
  EXPECT_EQ(page.read(), R"({"type":"released","id":"k"})");
  // Both inspectors get the copy of the page's reply. Neither got a copy of the first inspector's
  // own exchange, because this "out" copy is the next message each reads.
  EXPECT_EQ(field(next(second), "dir"), "out");
  EXPECT_EQ(field(next(first), "dir"), "out");

  // An inspector leaving closes only itself; the page and the other inspector keep working.
  first.vanish();
  EXPECT_TRUE(recorder_.waitFor("inspector close 2"));
  page.send("{}");
  EXPECT_TRUE(recorder_.waitFor("message 1 {}"));
  EXPECT_FALSE(recorder_.contains("close 1"));
  EXPECT_EQ(field(next(second), "dir"), "in");

  // The others learn when the page goes and when one comes.
  page.vanish();
  // Losing the page is reported as connected:false, and a new web layer connecting is reported as
  // connected:true again.
  EXPECT_EQ(second.read(), R"({"type":"inspect-web-layer","connected":false})");
  Client another;
  ASSERT_EQ(another.connect(port_), 101u);
  EXPECT_EQ(second.read(), connected);
}

// allowedOrigins lets localhost:5173 open the bridge. Inspectors are still refused with 403 from
// that origin, from any other page and from the opaque "null".
TEST_F(InspectorTest, AtMostFourAtATimeAndOnlyFromTheServersOwnPages) {
  WebSocketOptions options;
  options.allowedOrigins = {{"http", "localhost", 5173}};
  start(options);
  struct Case {
    std::string_view name;
    std::optional<std::string> origin;
    unsigned status;
  };
  const Case refused[] = {
      {"another page", "http://evil.example", 403},
      {"a page allowed to open the bridge", "http://localhost:5173", 403},
      {"an opaque origin", "null", 403},
  };
  for (const Case& c : refused) {
    Client client;
    EXPECT_EQ(inspect(client, c.origin), c.status) << c.name;
  }

  // Four inspectors fill the limit, alternating the server's origin with no origin, and both kinds
  // count.
  std::vector<std::unique_ptr<Client>> inspectors;
  for (int i = 0; i < 4; ++i) {
    inspectors.push_back(std::make_unique<Client>());
    ASSERT_EQ(inspect(*inspectors.back(), i % 2 == 0 ? std::optional(ownOrigin()) : std::nullopt),
              101u);
  }
  Client fifth;
  // While four are open, the fifth is turned away with 429.
  EXPECT_EQ(inspect(fifth), 429u);
  // A web layer is no inspector: it still connects.
  Client page;
  // The limit counts only inspectors, so a web layer still gets 101.
  EXPECT_EQ(page.connect(port_), 101u);

  // Closing one frees a slot. Waiting for the server's close record before retrying keeps the
  // retry from racing the count.
  inspectors.front()->vanish();
  ASSERT_TRUE(recorder_.waitFor("inspector close 1"));
  Client again;
  EXPECT_EQ(inspect(again), 101u);
}

TEST_F(InspectorTest, OneThatDoesNotReadNeverHoldsUpTheWebLayerAndLearnsWhatItMissed) {
  WebSocketOptions options;
  // This caps the copies queued for one inspector at 64 KiB. That is far below the 2000 messages
  // of about 16 KiB each sent here, roughly 32 MB in all.
  options.maxInspectCopyBytes = 64 * 1024;
  start(options);
  Client page;
  ASSERT_EQ(page.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  Client idle;
  ASSERT_EQ(inspect(idle), 101u);
  ASSERT_TRUE(recorder_.waitFor("inspector open 2"));

  // Far more than the kernel's buffers and the copy limit together hold.
  const std::string data(16 * 1024, 'x');
  constexpr int kCount = 2000;
  for (int i = 0; i < kCount; ++i) {
    transport_->send(1, R"({"type":"resolve","id":"c)" + std::to_string(i) + R"(","data":{"d":")" +
                            data + R"("}})");
  }
  // The page must get every message, in order, while the inspector reads nothing.
  for (int i = 0; i < kCount; ++i) {
    const std::optional<std::string> text = page.read();
    ASSERT_TRUE(text) << "the page lost its connection at message " << i;
    ASSERT_TRUE(text->starts_with(R"({"type":"resolve","id":"c)" + std::to_string(i) + "\""));
  }
  page.send("{}");
  EXPECT_TRUE(recorder_.waitFor("message 1 {}"));
  // The idle inspector is not closed for falling behind.
  EXPECT_FALSE(recorder_.contains("inspector close 2"));

  // Once it reads, it gets what fitted, then how many copies were dropped, then the rest.
  std::uint64_t copies = 0;
  double dropped = 0;
  // Reads until all copies are accounted for, each either received or counted as dropped. That is
  // the 2000 sends plus the page's "{}", so 2001.
  while (copies + static_cast<std::uint64_t>(dropped) < kCount + 1) {
    const JsObject message = next(idle);
    // State notices can arrive in between; they are not copies.
    if (field(message, "type") == "inspect-web-layer") continue;
    if (field(message, "type") == "inspect-dropped") {
      // "count" is a JSON number, hence a double, and one notice can stand for many dropped
      // copies.
      dropped += *message.find("count")->asNumber();
    } else {
      ASSERT_EQ(field(message, "type"), "inspect");
      ++copies;
    }
  }
  // Both must be positive: some copies fitted under the cap and some were dropped.
  EXPECT_GT(dropped, 0);
  EXPECT_GT(copies, 0u);
}

}  // namespace
}  // namespace host
