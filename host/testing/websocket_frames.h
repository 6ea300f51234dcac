// WebSocket frames written and read by hand, for tests that send what no well-behaved client
// library sends: frames in the same write as the upgrade request, binary frames, forbidden
// lengths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host::testing {

inline constexpr unsigned char kTextFrame = 0x1;
inline constexpr unsigned char kBinaryFrame = 0x2;
inline constexpr unsigned char kCloseFrame = 0x8;

// The subprotocols a web layer offers at "/bridge": its role and the token.
inline std::string bridgeOffer(std::string_view token) {
  return "app-bridge, token." + std::string(token);
}

// The upgrade request for "/bridge" with `token`, as a browser on 127.0.0.1:`port` sends it.
inline std::string upgradeRequest(std::uint16_t port, std::string_view token) {
  return "GET /bridge HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Protocol: " +
         bridgeOffer(token) + "\r\n\r\n";
}

// A frame as a client writes it, masked with the key 0 so that the payload stays as it is.
inline std::string clientFrame(unsigned char opcode, std::string_view payload, bool fin = true) {
  std::string frame{static_cast<char>((fin ? 0x80 : 0) | opcode)};
  if (payload.size() < 126) {
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() <= 0xffff) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(payload.size() >> 8));
    frame.push_back(static_cast<char>(payload.size() & 0xff));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(
          static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> shift) & 0xff));
    }
  }
  frame.append(4, '\0');
  return frame.append(payload);
}

struct ServerFrame {
  unsigned opcode = 0;
  std::string payload;
  bool fin = true;  // the last frame of its message

  // The code of a close frame; 0 for any other frame.
  unsigned closeCode() const {
    if (opcode != kCloseFrame || payload.size() < 2) return 0;
    return static_cast<unsigned char>(payload[0]) * 256u + static_cast<unsigned char>(payload[1]);
  }
};

// Takes the first frame the server sent (never masked) out of `bytes`; nothing while it is not
// all there yet.
inline std::optional<ServerFrame> takeServerFrame(std::string& bytes) {
  if (bytes.size() < 2) return std::nullopt;
  std::size_t header = 2;
  std::uint64_t length = static_cast<unsigned char>(bytes[1]) & 0x7f;
  if (length >= 126) {
    const std::size_t extra = length == 126 ? 2 : 8;
    if (bytes.size() < 2 + extra) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < extra; ++i) {
      length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
    }
    header += extra;
  }
  if (bytes.size() - header < length) return std::nullopt;
  ServerFrame frame{static_cast<unsigned char>(bytes[0]) & 0x0fu,
                    bytes.substr(header, static_cast<std::size_t>(length)),
                    (static_cast<unsigned char>(bytes[0]) & 0x80u) != 0};
  bytes.erase(0, header + static_cast<std::size_t>(length));
  return frame;
}

}  // namespace host::testing
