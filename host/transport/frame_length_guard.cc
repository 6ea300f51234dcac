/*
 * Walks each frame's header across reads: pass skips payload bytes in bulk and feeds header bytes
 * to step, which moves through the first byte, the length byte, the extended length, the mask key
 * and the payload.
 */
#include "host/transport/frame_length_guard.h"

#include <algorithm>
#include <cstddef>

namespace host {

void FrameLengthGuard::pass(std::span<char> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (state_ == State::payload) {
      // Skips at most what this read holds; the rest of the payload is skipped in later calls.
      const std::size_t skip =
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size() - i));
      i += skip;
      remaining_ -= skip;
      if (remaining_ == 0) state_ = State::first;
      continue;
    }
    step(bytes[i++]);
  }
}

void FrameLengthGuard::step(char& c) {
  const auto byte = static_cast<unsigned char>(c);
  switch (state_) {
    case State::first:
      state_ = State::second;
      return;
    case State::second:
      masked_ = (byte & 0x80) != 0;
      remaining_ = byte & 0x7f;
      if (remaining_ < 126) return headerLengthDone();
      // A length byte of 126 or 127 means the real length follows in 2 or 8 bytes.
      lengthLeft_ = remaining_ == 126 ? 2 : 8;
      remaining_ = 0;
      forbidden_ = false;
      state_ = State::length;
      return;
    case State::length:
      if (lengthLeft_ == 8 && (byte & 0x80) != 0) forbidden_ = true;
      // Once the first of 8 bytes has its top bit set, it and every later length byte become 0. So
      // 0x80 00 00 00 00 00 00 02 is read and handed on as length 0.
      if (forbidden_) c = 0;
      remaining_ = (remaining_ << 8) | static_cast<unsigned char>(c);
      if (--lengthLeft_ == 0) headerLengthDone();
      return;
    case State::mask:
      if (--maskLeft_ == 0) payloadStarts();
      return;
    case State::payload:
      return;
  }
}

void FrameLengthGuard::headerLengthDone() {
  maskLeft_ = masked_ ? 4 : 0;
  if (maskLeft_ > 0) {
    state_ = State::mask;
  } else {
    payloadStarts();
  }
}

void FrameLengthGuard::payloadStarts() { state_ = remaining_ > 0 ? State::payload : State::first; }

}  // namespace host
