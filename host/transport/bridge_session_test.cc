// What a web layer's WebSocket carries and how it ends, through the transport's public face.
#include "host/transport/bridge_session.h"

#include <gtest/gtest.h>

#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/testing/websocket_transport_fixture.h"

namespace host {
namespace {

namespace websocket = boost::beast::websocket;

using testing::Client;
using testing::kToken;
using testing::RawClient;
using testing::WebSocketTransportTest;

// Two calls sent back to back must arrive in the order they were sent, and the answers must come
// back in order too.
TEST_F(WebSocketTransportTest, CarriesMessagesBothWaysInOrder) {
  start();
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  client.send(R"({"type":"call","id":"a"})");
  client.send(R"({"type":"call","id":"b"})");
  // Waiting for the second message is enough to then compare the positions of both.
  ASSERT_TRUE(recorder_.waitFor(R"(message 1 {"type":"call","id":"b"})"));
  const std::vector<std::string> entries = recorder_.entries();
  const auto a = std::find(entries.begin(), entries.end(), R"(message 1 {"type":"call","id":"a"})");
  const auto b = std::find(entries.begin(), entries.end(), R"(message 1 {"type":"call","id":"b"})");
  EXPECT_LT(a, b);

  // A send to id 7, which no connection has, must not disturb connection 1; the reads below
  // confirm that.
  transport_->send(7, "for a connection that never was");
  for (int i = 0; i < 3; ++i) transport_->send(1, "answer " + std::to_string(i));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(client.read(), "answer " + std::to_string(i));
}

// The upgrade request and two frames go out in a single write; the frames are read along with the
// request, and both must still be delivered.
TEST_F(WebSocketTransportTest, AFrameSentWithTheUpgradeRequestIsDelivered) {
  start();
  RawClient client(port_);
  client.send(testing::upgradeRequest(port_, kToken) +
              testing::clientFrame(testing::kTextFrame, "first") +
              testing::clientFrame(testing::kTextFrame, "second"));
  // status() consumes input only up to the blank line that ends the answer, leaving what follows
  // for frame().
  ASSERT_EQ(client.status(), 101u);
  EXPECT_TRUE(recorder_.waitFor("message 1 first"));
  EXPECT_TRUE(recorder_.waitFor("message 1 second"));
  transport_->send(1, "answer");
  const testing::ServerFrame answer = client.frame();
  EXPECT_EQ(answer.opcode, testing::kTextFrame);
  EXPECT_EQ(answer.payload, "answer");
}

TEST_F(WebSocketTransportTest, FramesOutsideTheProtocolCloseWithTheirCodeAndDeliverNothing) {
  start();
  struct Case {
    std::string_view name;
    std::string frames;
    unsigned closeCode;
  };
  // 1003 is unknown_data, the code onRead() closes a binary message with, even when that message
  // comes in parts (opcode 0x0 is a continuation); 1002 is a protocol error.
  const Case cases[] = {
      {"a binary message", testing::clientFrame(testing::kBinaryFrame, "{}"), 1003},
      {"a binary message in parts",
       testing::clientFrame(testing::kBinaryFrame, "{", false) + testing::clientFrame(0x0, "}"),
       1003},
      // A 64-bit length must leave its top bit clear.
      {"a length with the top bit set", std::string("\x81\xff\x80\0\0\0\0\0\0\x02\0\0\0\0{}", 16),
       1002},
  };
  ConnectionId id = 0;
  for (const Case& c : cases) {
    RawClient client(port_);
    client.send(testing::upgradeRequest(port_, kToken));
    ASSERT_EQ(client.status(), 101u) << c.name;
    // Each RawClient is a new connection, so the ids run 1, 2, 3.
    ASSERT_TRUE(recorder_.waitFor("open " + std::to_string(++id))) << c.name;
    client.send(c.frames);
    EXPECT_EQ(client.frame().closeCode(), c.closeCode) << c.name;
    client.end();  // as a browser does once it has the server's close
    EXPECT_TRUE(recorder_.waitFor("close " + std::to_string(id))) << c.name;
  }
  // No case may deliver anything, not even the first part of a binary message.
  for (const std::string& entry : recorder_.entries()) {
    EXPECT_FALSE(entry.starts_with("message")) << entry;
  }
}

TEST_F(WebSocketTransportTest, AMessageWhoseHandlerThrowsClosesItsConnectionOnly) {
  Transport::Handlers handlers = recorder_.handlers();
  // Wraps the recorder's handler so that only the message "boom" throws.
  handlers.onMessage = [deliver = handlers.onMessage](ConnectionId id, std::string message) {
    if (message == "boom") throw std::runtime_error("the handler failed");
    deliver(id, std::move(message));
  };
  start({}, std::move(handlers));
  Client first;
  ASSERT_EQ(first.connect(port_), 101u);
  first.send("boom");
  // The throwing handler ends only its own connection, with 1011; the next connection gets id 2
  // and is served normally.
  EXPECT_EQ(first.readClose().code, websocket::close_code::internal_error);
  EXPECT_TRUE(recorder_.waitFor("log handling a message failed: the handler failed"));

  Client next;
  ASSERT_EQ(next.connect(port_), 101u);
  next.send("fine");
  EXPECT_TRUE(recorder_.waitFor("message 2 fine"));
}

TEST_F(WebSocketTransportTest, AFrameOverTheLimitClosesWith1009AndAReason) {
  WebSocketOptions options;
  options.maxMessageBytes = 1000;
  start(options);
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  const std::string atLimit(1000, 'x');
  // A message exactly at the limit is allowed: 1000 bytes fit in the 1001-byte read, and 1000 is
  // not over 1000.
  client.send(atLimit);
  ASSERT_TRUE(recorder_.waitFor("message 1 " + atLimit));

  // One byte over the limit: the buffer reaches 1001 > 1000, so the connection closes with 1009
  // and a reason that names the limit.
  client.send(std::string(1001, 'y'));
  const websocket::close_reason reason = client.readClose();
  EXPECT_EQ(reason.code, websocket::close_code::too_big);
  EXPECT_EQ(reason.reason, "message too big: the limit is 1000 bytes");
  EXPECT_TRUE(recorder_.waitFor("close 1"));
  // rfind(..., 0) == 0 means the entry starts with that text, so no part of the large message may
  // have been delivered.
  for (const std::string& entry : recorder_.entries()) {
    EXPECT_NE(entry.rfind("message 1 y", 0), 0u) << "a part of the large message was delivered";
  }

  // The server still accepts connections: the next one opens as id 2.
  Client next;
  EXPECT_EQ(next.connect(port_), 101u);
  EXPECT_TRUE(recorder_.waitFor("open 2"));
}

TEST_F(WebSocketTransportTest, AMessageLargerThanTheSendLimitReachesABrowserThatReads) {
  WebSocketOptions options;
  options.maxPendingSendBytes = 64 * 1024;
  start(options);
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  const std::string large(1024 * 1024, 'l');
  // The 1 MiB message is written as soon as it is queued, so it does not count against the 64 KiB
  // limit; only the 8 bytes of "after it" wait behind it.
  transport_->send(1, large);
  transport_->send(1, "after it");
  EXPECT_TRUE(client.read() == large);
  EXPECT_EQ(client.read(), "after it");
  EXPECT_FALSE(recorder_.contains("close 1"));
}

TEST_F(WebSocketTransportTest, ABrowserThatStopsReadingIsDroppedWithoutBlockingSend) {
  WebSocketOptions options;
  options.maxPendingSendBytes = 1024 * 1024;
  start(options);
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  // The client never reads: the kernel buffers fill, then the server's queue.
  const std::string chunk(64 * 1024, 'z');
  // Sends up to 8192 chunks of 64 KiB and stops at the close; each send() must return without
  // waiting for the client. With a 1 MiB limit, the drop comes once more than 16 chunks wait
  // behind the one being written.
  for (int i = 0; i < 8192 && !recorder_.contains("close 1"); ++i) transport_->send(1, chunk);
  EXPECT_TRUE(recorder_.waitFor("close 1"));
}

TEST_F(WebSocketTransportTest, AVanishedBrowserIsReportedClosed) {
  start();
  Client client;
  ASSERT_EQ(client.connect(port_), 101u);
  ASSERT_TRUE(recorder_.waitFor("open 1"));
  // Closes the TCP connection without a close frame; the server's failed read must still be
  // reported as a close.
  client.vanish();
  EXPECT_TRUE(recorder_.waitFor("close 1"));
}

}  // namespace
}  // namespace host
