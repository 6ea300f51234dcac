#include "host/transport/stdio_transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace host {
namespace {

using ::testing::ElementsAre;

struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  ~Pipe() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

// The test writes what the transport reads, and reads what it writes.
class StdioTransportTest : public ::testing::Test {
 protected:
  // The reader records into members declared below the transport: stop it first.
  ~StdioTransportTest() override { transport_.stop(); }

  // With `batches`, the ends of each read's run of messages are recorded too.
  void start(bool batches = false) {
    Transport::Handlers handlers{[this](ConnectionId c) { record("open " + std::to_string(c)); },
                                 [this](ConnectionId, std::string m) { record("message " + m); },
                                 [this](ConnectionId) { record("close"); },
                                 [this] { record("end"); },
                                 {},
                                 {}};
    if (batches) {
      handlers.onBatchBegin = [this] { record("read"); };
      handlers.onBatchEnd = [this] { record("read done"); };
    }
    transport_.start(std::move(handlers));
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(in_.fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void endInput() {
    ::close(in_.fds[1]);
    in_.fds[1] = -1;
  }
  std::vector<std::string> waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return events_.size() >= count; });
    return events_;
  }
  std::string readOutput(std::size_t bytes) {
    std::string text(bytes, '\0');
    std::size_t done = 0;
    while (done < bytes) {
      const ssize_t n = ::read(out_.fds[0], text.data() + done, bytes - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    return text.substr(0, done);
  }

  Pipe in_;
  Pipe out_;
  LineWriter writer_{out_.fds[1]};
  StdioTransport transport_{in_.fds[0], writer_, 16};

 private:
  void record(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

TEST_F(StdioTransportTest, EveryNonBlankLineIsAMessageAndEndOfInputEnds) {
  start();
  write("{\"a\":1}\n\n  \r\n[1]\r\n{\"b\"");
  write(":2}\nlast");
  endInput();
  EXPECT_THAT(waitFor(6), ElementsAre("open 1", "message {\"a\":1}", "message [1]",
                                      "message {\"b\":2}", "message last", "end"));
}

// Each write is shorter than a pipe's atomic size, and the next is made once the last was read:
// one read each.
TEST_F(StdioTransportTest, TheMessagesOfOneReadComeBetweenTheEndsOfTheirBatchALoneOneWithout) {
  start(true);
  write("a\nb\n");
  waitFor(5);
  write("c\n");
  endInput();
  EXPECT_THAT(waitFor(7), ElementsAre("open 1", "read", "message a", "message b", "read done",
                                      "message c", "end"));
}

TEST_F(StdioTransportTest, AnOverlongLineIsCutJustPastTheLimit) {
  start();
  write(std::string(40, 'x') + "\nok\n");
  endInput();
  EXPECT_THAT(waitFor(4),
              ElementsAre("open 1", "message " + std::string(17, 'x'), "message ok", "end"));
}

TEST_F(StdioTransportTest, SendWritesOneLinePerMessageToItsConnectionOnly) {
  start();
  transport_.send(StdioTransport::kConnection, "{\"type\":\"resolve\"}");
  transport_.send(7, "{\"not\":\"sent\"}");
  writer_.writeLine("plain");
  EXPECT_EQ(readOutput(25), "{\"type\":\"resolve\"}\nplain\n");
}

TEST_F(StdioTransportTest, StopReturnsWhileInputIsStillOpen) {
  start();
  waitFor(1);
  transport_.stop();
  write("{}\n");
  EXPECT_THAT(waitFor(1), ElementsAre("open 1"));
}

}  // namespace
}  // namespace host
