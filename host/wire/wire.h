// The wire codec: protocol messages (JSON texts) to and from the platform's JS values. Boost.JSON
// is used here, at the transport edge, and nowhere past it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.h"
#include "platform/foundation.h"
#include "platform/js_value.h"

namespace host::wire {

// Limits on what a peer may send; docs/protocol.md states them.
struct Limits {
  // Largest message text, in bytes.
  std::size_t maxBytes = 1024 * 1024;
  // Deepest nesting of arrays and objects; the message object itself is level 1.
  std::size_t maxDepth = 64;
  // Most members of one object. Objects keep their keys in order and look them up one by one, so
  // this bounds the work a single message can cause.
  std::size_t maxObjectMembers = 1024;
  // Whether an object that names a member twice is refused. Off for the bridge protocol, where a
  // repeated key keeps its last value; on for the services' documents, which refuse it.
  bool refuseRepeatedKeys = false;
};

// For texts this program wrote itself (the journal's entries, the store's values): no limit of
// the wire applies to them.
Limits ownTextLimits();

// Parses one JSON text. Numbers become doubles (as in JavaScript); a repeated key keeps its last
// value unless the limits refuse it; text that is not UTF-8 is an error. Time linear in the size of
// the text. Thread-safe. An error says what is wrong with the text, and its offset how many bytes
// of it were read when the fault was found (for a syntax error, where it stands; for a repeated
// key, the closing quote of that key).
Result<platform::JsValue> decode(std::string_view text, const Limits& limits = {});

// Limits for the developer's own files (settings, start-up data): they may be far larger than a
// message; the limits only stop a runaway file.
inline constexpr Limits kFileLimits{64 * 1024 * 1024, 64, 1 << 16, false};

// The text of the file at `path`, for a reader with rules of its own; nothing for a missing
// file, an error for a folder or a file that cannot be opened or read.
Result<std::optional<std::string>> readTextFile(const std::filesystem::path& path);

// The JSON document of the file `path`: none when there is no file there; otherwise an error that
// says, after the file's name, what is wrong ("cannot be opened", "cannot be read", "is not valid
// JSON: ..."). Read with kFileLimits.
Result<std::optional<platform::JsValue>> readJsonFile(const std::filesystem::path& path);

// The top-level "id" of a message that cannot be decoded whole (too large, or malformed after its
// id), found by reading no more than its first `maxScan` bytes; none when no string id stands
// there. So that a refused message is still answered with its id.
std::optional<std::string> scanId(std::string_view text, std::size_t maxScan = 64 * 1024);

// The JSON text of `value`. Whole numbers up to 2^53 are written without exponent or fraction;
// NaN and infinities, which JSON cannot carry, are written as null (as JavaScript does).
std::string encode(const platform::JsValue& value);
std::string encode(const platform::JsObject& object);
// The same texts appended to `out`, for a caller that writes a larger text around them.
void encodeTo(std::string& out, std::string_view text);
void encodeTo(std::string& out, const platform::JsObject& object);

// The bytes of hex text (upper- or lower-case digits, two per byte), as byte buffers travel in
// JSON; nothing for other text.
std::optional<platform::Bytes> bytesFromHex(std::string_view text);

// Error codes of the `error` message.
inline constexpr std::string_view kBadMessage = "BAD_MESSAGE";
inline constexpr std::string_view kUnknownType = "UNKNOWN_TYPE";
inline constexpr std::string_view kUnknownPlugin = "UNKNOWN_PLUGIN";
// A call while the app is not running, or pending when it was terminated.
inline constexpr std::string_view kAppNotRunning = "APP_NOT_RUNNING";
inline constexpr std::string_view kUnknownMethod = "UNKNOWN_METHOD";
inline constexpr std::string_view kDuplicateId = "DUPLICATE_ID";

// The native -> web messages. An absent `id` leaves the key out.
using Id = std::optional<std::string>;
// {"type":"resolve","id"} without `data`, or with `data` when given (an empty object as {}).
std::string resolveMessage(const Id& id, const std::optional<platform::JsObject>& data);
std::string rejectMessage(const Id& id, std::string_view message);
std::string unimplementedMessage(const Id& id, std::string_view message);
std::string eventMessage(const Id& id, std::string_view plugin, std::string_view event,
                         const platform::JsObject& data);
std::string releasedMessage(const Id& id);
std::string errorMessage(const Id& id, std::string_view code, std::string_view message);
// A device action's answer: {"type":"device-result","id","ok":true} with `data` when given, or
// {...,"ok":false,"message"}.
std::string deviceDoneMessage(const Id& id, const std::optional<platform::JsObject>& data);
std::string deviceFailedMessage(const Id& id, std::string_view message);

}  // namespace host::wire
