// The frame-length guard in front of the bridge's WebSocket: it watches the frame headers that a
// web layer sends go by and changes a length the protocol forbids before the WebSocket library
// reads it. Beast takes a 64-bit payload length with its top bit set; the guard hands such a length
// on as zero, a length that is not the shortest form, which Beast refuses with close 1002 as it
// should the original.
#pragma once

#include <cstdint>
#include <span>

namespace host {

class FrameLengthGuard {
 public:
  // Passes bytes in the order they arrived, however they were cut into reads, changing a forbidden
  // length in place. One connection's bytes, from its first frame on.
  void pass(std::span<char> bytes);

 private:
  enum class State { first, second, length, mask, payload };

  void step(char& c);
  void headerLengthDone();
  void payloadStarts();

  State state_ = State::first;
  bool masked_ = false;
  bool forbidden_ = false;
  int lengthLeft_ = 0;
  int maskLeft_ = 0;
  std::uint64_t remaining_ = 0;
};

}  // namespace host
