#include "host/transport/frame_length_guard.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace host {
namespace {

constexpr unsigned char kText = 0x81;  // FIN and the text opcode
constexpr unsigned char kTextPart = 0x01;
constexpr unsigned char kContinuationEnd = 0x80;
constexpr unsigned char kClose = 0x88;
constexpr unsigned char kPing = 0x89;
constexpr unsigned char kPong = 0x8a;
constexpr std::uint64_t kTopBit = std::uint64_t{1} << 63;

enum class Form { kShort, kTwoBytes, kEightBytes };

// A frame as a client writes it: `first`, the mask bit and `length` written in `form` whatever the
// payload's size (so that lengths the protocol forbids can be written), the mask key when
// `masked`, then `payload`. The mask key has its top bits set, so that a guard that took it for
// a length would change it.
std::string frame(unsigned char first, std::uint64_t length, Form form, bool masked,
                  std::string_view payload) {
  std::string out{static_cast<char>(first)};
  const unsigned maskBit = masked ? 0x80 : 0;
  const auto put = [&](std::uint64_t byte) { out.push_back(static_cast<char>(byte & 0xff)); };
  switch (form) {
    case Form::kShort:
      put(maskBit | length);
      break;
    case Form::kTwoBytes:
      put(maskBit | 126);
      put(length >> 8);
      put(length);
      break;
    case Form::kEightBytes:
      put(maskBit | 127);
      for (int shift = 56; shift >= 0; shift -= 8) put(length >> shift);
      break;
  }
  if (masked) out += "\xff\x80\xff\x80";
  return out.append(payload);
}

// A payload of `size` bytes that reads as frame headers with forbidden lengths, so that a guard
// that lost track of where the payload ends would change it.
std::string payload(std::size_t size) {
  const std::string_view trap("\x81\xff\xff\xff\xff\xff\xff\xff\xff\xff", 10);
  std::string out;
  while (out.size() < size) out.append(trap.substr(0, size - out.size()));
  return out;
}

// Sent after a frame that ends: the guard must stand at the next frame's start to zero its length.
const std::string kProbe = frame(kText, kTopBit | 2, Form::kEightBytes, true, "");
const std::string kProbeHandedOn = frame(kText, 0, Form::kEightBytes, true, "");

struct Case {
  std::string_view name;
  std::string bytes;     // what the web layer sends
  std::string handedOn;  // what the guard passes to the WebSocket library
};

// Each frame that ends is followed by the probe, and what is handed on by what the probe becomes.
std::string thenProbe(std::string bytes) { return bytes + kProbe; }
std::string thenProbeHandedOn(std::string bytes) { return bytes + kProbeHandedOn; }

Case unchanged(std::string_view name, const std::string& frame) {
  return {name, thenProbe(frame), thenProbeHandedOn(frame)};
}

std::vector<Case> cases() {
  return {
      unchanged("a short unmasked frame", frame(kText, 5, Form::kShort, false, payload(5))),
      unchanged("a short masked frame", frame(kText, 5, Form::kShort, true, payload(5))),
      unchanged("an empty unmasked frame", frame(kText, 0, Form::kShort, false, "")),
      unchanged("an empty masked frame", frame(kText, 0, Form::kShort, true, "")),
      unchanged("the longest short length", frame(kText, 125, Form::kShort, true, payload(125))),
      unchanged("the shortest 16-bit length",
                frame(kText, 126, Form::kTwoBytes, true, payload(126))),
      unchanged("a 16-bit length with its top bit set",
                frame(kText, 0x8000, Form::kTwoBytes, true, payload(0x8000))),
      unchanged("the shortest 64-bit length",
                frame(kText, 0x10000, Form::kEightBytes, true, payload(0x10000))),
      // Not the shortest form: the WebSocket library refuses it, the guard lets it be.
      unchanged("a small length in 64 bits", frame(kText, 3, Form::kEightBytes, true, payload(3))),
      unchanged("an empty payload in 64 bits", frame(kText, 0, Form::kEightBytes, false, "")),
      unchanged("a ping", frame(kPing, 4, Form::kShort, true, "ping")),
      unchanged("an empty pong", frame(kPong, 0, Form::kShort, true, "")),
      unchanged("a close with its code",
                frame(kClose, 5, Form::kShort, true, std::string("\x03\xe8", 2) + "bye")),
      unchanged("a message in two frames, a ping between them",
                frame(kTextPart, 3, Form::kShort, true, payload(3)) +
                    frame(kPing, 0, Form::kShort, true, "") +
                    frame(kContinuationEnd, 200, Form::kTwoBytes, true, payload(200))),
      {"a 64-bit length with its top bit set",
       thenProbe(frame(kText, kTopBit | 2, Form::kEightBytes, true, "")),
       thenProbeHandedOn(frame(kText, 0, Form::kEightBytes, true, ""))},
      {"an unmasked 64-bit length with every bit set",
       thenProbe(frame(kText, ~std::uint64_t{0}, Form::kEightBytes, false, "")),
       thenProbeHandedOn(frame(kText, 0, Form::kEightBytes, false, ""))},
      {"a forbidden length after a good frame", frame(kText, 2, Form::kShort, true, "{}") + kProbe,
       frame(kText, 2, Form::kShort, true, "{}") + kProbeHandedOn},
      {"a good 64-bit length after a forbidden one",
       thenProbe(frame(kText, kTopBit, Form::kEightBytes, true, "") +
                 frame(kText, 3, Form::kEightBytes, true, payload(3))),
       thenProbeHandedOn(frame(kText, 0, Form::kEightBytes, true, "") +
                         frame(kText, 3, Form::kEightBytes, true, payload(3)))},
      // Frames whose payload has not all come yet: only their first bytes are sent.
      {"the longest allowed length",
       frame(kText, kTopBit - 1, Form::kEightBytes, true, payload(30)),
       frame(kText, kTopBit - 1, Form::kEightBytes, true, payload(30))},
      {"a top bit in a later length byte",
       frame(kText, kTopBit >> 8, Form::kEightBytes, true, payload(30)),
       frame(kText, kTopBit >> 8, Form::kEightBytes, true, payload(30))},
      {"a length over the message limit",
       frame(kText, 64 * 1024 * 1024, Form::kEightBytes, true, payload(30)),
       frame(kText, 64 * 1024 * 1024, Form::kEightBytes, true, payload(30))},
  };
}

// What the guard hands on when `bytes` arrive in two reads, cut at `cut`; in `out`, which is
// reused so that the thousands of cuts of a long frame take no allocation each.
const std::string& passedInTwo(const std::string& bytes, std::size_t cut, std::string& out) {
  out.assign(bytes);
  FrameLengthGuard guard;
  const std::span<char> all(out);
  guard.pass(all.first(cut));
  guard.pass(all.subspan(cut));
  return out;
}

// ... and when they arrive one byte a read.
std::string passedByteByByte(std::string bytes) {
  FrameLengthGuard guard;
  for (char& byte : bytes) guard.pass({&byte, 1});
  return bytes;
}

TEST(FrameLengthGuardTest, HandsOnTheSameBytesHoweverTheFramesAreCutIntoReads) {
  std::string out;
  for (const Case& c : cases()) {
    // A cut at 0 or at the end is one read of everything.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      if (passedInTwo(c.bytes, cut, out) != c.handedOn) {
        ADD_FAILURE() << c.name << ": read in two, cut after byte " << cut;
        break;
      }
    }
    EXPECT_EQ(passedByteByByte(c.bytes), c.handedOn) << c.name << ": read a byte at a time";
  }
}

}  // namespace
}  // namespace host
