#include "host/wire/wire.h"

#include <algorithm>
#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/base/ascii.h"

namespace host::wire {

namespace json = boost::json;

namespace {

// Builds JS values straight from the parser's events. Numbers are read from their text, because
// the parser's own doubles may be off in the last digit and a value must read back as itself once
// it is written out again. Depth is limited by the parser, object members here. Keys are looked up
// in the object while it is small and in an index of its keys once it grows, so that a large
// object is read in linear time. The members of the open arrays and objects wait on one stack, and
// each container is made at its end, at its final size: no container grows member by member.
class Builder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  explicit Builder(const Limits& limits) : limits_(limits) {
    frames_.reserve(8);
    pending_.reserve(32);
  }

  // The decoded value once the document ended; the reason when the builder stopped the parse.
  std::optional<platform::JsValue> result;
  std::string error;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }

  bool on_array_begin(json::error_code&) {
    frames_.emplace_back(true, pending_.size());
    return true;
  }
  bool on_array_end(std::size_t, json::error_code& ec) { return close(ec); }
  bool on_object_begin(json::error_code&) {
    frames_.emplace_back(false, pending_.size());
    return true;
  }
  bool on_object_end(std::size_t, json::error_code& ec) { return close(ec); }

  bool on_string_part(std::string_view part, std::size_t, json::error_code&) {
    text_.append(part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t, json::error_code& ec) {
    return add(platform::JsValue(take(part)), ec);
  }
  bool on_key_part(std::string_view part, std::size_t, json::error_code&) {
    text_.append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, json::error_code& ec) {
    std::string key = take(part);
    Frame& frame = frames_.back();
    if (++frame.members > limits_.maxObjectMembers) {
      return stop(
          "an object has more than " + std::to_string(limits_.maxObjectMembers) + " members", ec);
    }
    const std::optional<std::size_t> present = find(frame, key);
    if (present && limits_.refuseRepeatedKeys) {
      return stop("an object has the member \"" + key + "\" more than once", ec);
    }
    if (present) {
      frame.target = *present;  // the last value wins, in the place of the first
    } else {
      frame.target = pending_.size();
      pending_.push_back({std::move(key), platform::JsValue()});
    }
    return true;
  }

  bool on_number_part(std::string_view part, json::error_code&) {
    text_.append(part);
    return true;
  }
  bool on_int64(std::int64_t, std::string_view part, json::error_code& ec) {
    return number(part, ec);
  }
  bool on_uint64(std::uint64_t, std::string_view part, json::error_code& ec) {
    return number(part, ec);
  }
  bool on_double(double, std::string_view part, json::error_code& ec) { return number(part, ec); }

  bool on_bool(bool b, json::error_code& ec) { return add(platform::JsValue(b), ec); }
  bool on_null(json::error_code& ec) { return add(platform::JsValue(), ec); }
  bool on_comment_part(std::string_view, json::error_code&) { return true; }
  bool on_comment(std::string_view, json::error_code&) { return true; }

 private:
  struct Frame {
    Frame(bool isArray, std::size_t start) : array(isArray), first(start) {}

    bool array;
    std::size_t first;  // its first member in pending_
    // Objects: where the value of the key just read goes in pending_.
    std::size_t target = 0;
    std::size_t members = 0;               // objects: keys read, repeated ones too
    std::unordered_set<std::string> keys;  // objects: every key read, once the object is large
  };

  // Up to this many members an object's keys are compared one by one.
  static constexpr std::size_t kIndexedFrom = 16;

  // The text read so far ended by `part`: `part` alone when it came whole (the usual case).
  std::string take(std::string_view part) {
    if (text_.empty()) return std::string(part);
    text_.append(part);
    return std::exchange(text_, {});
  }

  // Where the object of `frame` already holds `key` in pending_; none when it does not.
  std::optional<std::size_t> find(Frame& frame, const std::string& key) {
    const std::size_t size = pending_.size() - frame.first;
    if (size >= kIndexedFrom) {
      if (frame.keys.empty()) {
        for (std::size_t i = frame.first; i < pending_.size(); ++i) {
          frame.keys.insert(pending_[i].first);
        }
      }
      if (frame.keys.insert(key).second) return std::nullopt;
    }
    for (std::size_t i = frame.first; i < pending_.size(); ++i) {
      if (pending_[i].first == key) return i;
    }
    return std::nullopt;
  }

  bool number(std::string_view part, json::error_code& ec) {
    if (!text_.empty()) {
      text_.append(part);
      part = text_;
    }
    // The parser has checked the JSON number syntax; from_chars rounds correctly. Out of a
    // double's range, strtod reads the number as JavaScript does: too large as infinity, too small
    // as zero.
    double value = 0;
    const auto [end, problem] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (problem == std::errc::result_out_of_range) {
      const std::string copy(part);
      char* stop = nullptr;
      value = std::strtod(copy.c_str(), &stop);
    } else if (problem != std::errc() || end != part.data() + part.size()) {
      return stop("a number could not be read", ec);
    }
    text_.clear();
    return add(platform::JsValue(value), ec);
  }

  bool add(platform::JsValue value, json::error_code&) {
    if (frames_.empty()) {
      result = std::move(value);
    } else if (frames_.back().array) {
      pending_.push_back({std::string(), std::move(value)});
    } else {
      pending_[frames_.back().target].second = std::move(value);
    }
    return true;
  }

  bool close(json::error_code& ec) {
    const Frame frame = std::move(frames_.back());
    frames_.pop_back();
    const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(frame.first);
    platform::JsValue done;
    if (frame.array) {
      platform::JsArray array;
      array.reserve(pending_.size() - frame.first);
      for (auto it = first; it != pending_.end(); ++it) array.push_back(std::move(it->second));
      done = std::move(array);
    } else {
      platform::JsObject object;
      object.reserve(pending_.size() - frame.first);
      for (auto it = first; it != pending_.end(); ++it) {
        object.append(std::move(it->first), std::move(it->second));
      }
      done = std::move(object);
    }
    pending_.erase(first, pending_.end());
    return add(std::move(done), ec);
  }

  bool stop(std::string reason, json::error_code& ec) {
    error = std::move(reason);
    ec = json::error::exception;  // any code: the builder's own reason is reported
    return false;
  }

  const Limits& limits_;
  std::vector<Frame> frames_;
  std::vector<platform::JsObject::Entry> pending_;  // the open containers' members, in order
  std::string text_;  // the part of a string, key or number read so far
};

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it is not one
// (stray continuation bytes, overlong forms, surrogates and code points past U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;  // the range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// `text` with each malformed UTF-8 sequence replaced by U+FFFD, as a browser's decoder shows it:
// JSON text is UTF-8, and what the wire decoder accepted always is, but a string made on this side
// (a service's error text, say) may not be. `text` itself when it is well formed (the usual case),
// else the repaired copy kept in `scratch`.
std::string_view wellFormedUtf8(std::string_view text, std::string& scratch) {
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < text.size() && (length = utf8SequenceLength(text.substr(at))) != 0) at += length;
  if (at == text.size()) return text;
  scratch.assign(text.substr(0, at));
  while (at < text.size()) {
    length = utf8SequenceLength(text.substr(at));
    if (length == 0) {
      scratch += "\xEF\xBF\xBD";
      length = 1;
    } else {
      scratch.append(text.substr(at, length));
    }
    at += length;
  }
  return scratch;
}

// Appends JSON text to a string as it walks a JS value, without building a Boost.JSON tree first
// (one allocation per node, on every message and journal entry). Strings and numbers go through
// Boost.JSON's serializer, so the text is what json::serialize writes for the same value.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void value(const platform::JsValue& value) {
    // Integers beyond 2^53 are not exact in a double anyway; keep them as doubles.
    constexpr double kExactIntegerLimit = 9007199254740992.0;
    switch (value.type()) {
      case platform::JsValue::Type::kNull:
        out_ += "null";
        return;
      case platform::JsValue::Type::kBoolean:
        out_ += *value.asBoolean() ? "true" : "false";
        return;
      case platform::JsValue::Type::kNumber: {
        const double number = *value.asNumber();
        if (!std::isfinite(number)) {
          out_ += "null";
        } else if (auto integer = std::fabs(number) <= kExactIntegerLimit
                                      ? platform::exactInteger(number)
                                      : std::nullopt) {
          char digits[24];  // as the serializer writes an integer: its decimal digits
          out_.append(digits, std::to_chars(digits, digits + sizeof digits, *integer).ptr);
        } else {
          scalar(json::value(number));
        }
        return;
      }
      case platform::JsValue::Type::kString:
        string(*value.asString());
        return;
      case platform::JsValue::Type::kArray: {
        out_ += '[';
        bool first = true;
        for (const auto& element : *value.asArray()) {
          if (!first) out_ += ',';
          first = false;
          this->value(element);
        }
        out_ += ']';
        return;
      }
      case platform::JsValue::Type::kObject:
        object(*value.asObject());
        return;
    }
  }

  // A JsObject's keys are distinct (its contract), so each is written as it stands.
  void object(const platform::JsObject& object) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, member] : object) {
      if (!first) out_ += ',';
      first = false;
      string(key);
      out_ += ':';
      value(member);
    }
    out_ += '}';
  }

  void string(std::string_view text) {
    // Printable ASCII without a quote or a backslash is written as it stands, by the serializer
    // too; only other text needs its escapes and the UTF-8 check.
    const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
      return c >= 0x20 && c < 0x7f && c != '"' && c != '\\';
    });
    if (plain) {
      out_ += '"';
      out_ += text;
      out_ += '"';
      return;
    }
    serializer_.reset(wellFormedUtf8(text, scratch_));
    drain();
  }

  // `"key":` after the first member of an object that the caller opened.
  void key(std::string_view name) {
    out_ += ',';
    string(name);
    out_ += ':';
  }

 private:
  void scalar(const json::value& value) {
    serializer_.reset(&value);
    drain();
  }

  void drain() {
    while (!serializer_.done()) out_.append(serializer_.read(buffer_, sizeof buffer_));
  }

  std::string& out_;
  json::serializer serializer_;
  std::string scratch_;
  char buffer_[256];
};

// Reads a message only until its top-level "id" string is known, then stops the parse.
class IdScanner {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  std::optional<std::string> id;

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return enter(); }
  bool on_array_end(std::size_t, json::error_code&) { return leave(); }
  bool on_object_begin(json::error_code&) { return enter(); }
  bool on_object_end(std::size_t, json::error_code&) { return leave(); }
  bool on_key_part(std::string_view part, std::size_t, json::error_code&) {
    if (depth_ == 1) key_.append(part);
    return true;
  }
  bool on_key(std::string_view part, std::size_t, json::error_code&) {
    if (depth_ == 1) {
      key_.append(part);
      idNext_ = key_ == "id";
      key_.clear();
    }
    return true;
  }
  bool on_string_part(std::string_view part, std::size_t, json::error_code&) {
    if (idNext_ && depth_ == 1) text_.append(part);
    return true;
  }
  bool on_string(std::string_view part, std::size_t, json::error_code&) {
    if (!(idNext_ && depth_ == 1)) return value();
    text_.append(part);
    id = std::move(text_);
    return false;  // found: read no further
  }
  bool on_number_part(std::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, std::string_view, json::error_code&) { return value(); }
  bool on_uint64(std::uint64_t, std::string_view, json::error_code&) { return value(); }
  bool on_double(double, std::string_view, json::error_code&) { return value(); }
  bool on_bool(bool, json::error_code&) { return value(); }
  bool on_null(json::error_code&) { return value(); }
  bool on_comment_part(std::string_view, json::error_code&) { return true; }
  bool on_comment(std::string_view, json::error_code&) { return true; }

 private:
  bool enter() {
    idNext_ = idNext_ && depth_ != 1;
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  bool value() {
    if (depth_ == 1) idNext_ = false;
    return true;
  }

  std::size_t depth_ = 0;
  bool idNext_ = false;
  std::string key_;
  std::string text_;
};

}  // namespace

std::optional<platform::Bytes> bytesFromHex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  platform::Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = ascii::hexDigit(text[i]);
    const int low = ascii::hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

Limits ownTextLimits() {
  Limits own;
  own.maxBytes = std::numeric_limits<std::size_t>::max();
  own.maxDepth = 1024;
  own.maxObjectMembers = std::numeric_limits<std::size_t>::max();
  return own;
}

std::optional<std::string> scanId(std::string_view text, std::size_t maxScan) {
  json::parse_options options;
  options.max_depth = Limits{}.maxDepth;
  json::basic_parser<IdScanner> parser(options);
  json::error_code ec;
  const std::string_view scanned = text.substr(0, maxScan);
  parser.write_some(scanned.size() < text.size(), scanned.data(), scanned.size(), ec);
  return std::move(parser.handler().id);
}

Result<platform::JsValue> decode(std::string_view text, const Limits& limits) {
  if (text.size() > limits.maxBytes) {
    return fail("message of " + std::to_string(text.size()) + " bytes is over the limit of " +
                std::to_string(limits.maxBytes) + " bytes")
        .at(limits.maxBytes);
  }
  json::parse_options options;
  options.max_depth = limits.maxDepth;
  json::basic_parser<Builder> parser(options, limits);
  json::error_code ec;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (!ec && used != text.size()) ec = json::error::extra_data;
  Builder& builder = parser.handler();
  if (!builder.error.empty()) return fail(std::move(builder.error)).at(used);
  if (ec == json::error::too_deep) {
    return fail("nesting deeper than " + std::to_string(limits.maxDepth) + " levels").at(used);
  }
  if (ec) return fail("not valid JSON (" + ec.message() + ")").at(used);
  if (!builder.result) return fail("not valid JSON (no value)").at(used);
  return std::move(*builder.result);
}

Result<std::optional<std::string>> readTextFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec) && !ec) return std::optional<std::string>();
  if (std::filesystem::is_directory(path, ec)) return fail("is a folder, not a file");
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("cannot be opened");
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return fail("cannot be read");
  return std::optional(std::move(text).str());
}

Result<std::optional<platform::JsValue>> readJsonFile(const std::filesystem::path& path) {
  Result<std::optional<std::string>> text = readTextFile(path);
  if (!text) return text.error();
  if (!*text) return std::optional<platform::JsValue>();
  auto decoded = decode(**text, kFileLimits);
  if (!decoded) return fail("is not valid JSON: " + decoded.error().message);
  return std::optional(std::move(*decoded));
}

std::string encode(const platform::JsValue& value) {
  std::string out;
  Writer(out).value(value);
  return out;
}

std::string encode(const platform::JsObject& object) {
  std::string out;
  Writer(out).object(object);
  return out;
}

void encodeTo(std::string& out, std::string_view text) { Writer(out).string(text); }

void encodeTo(std::string& out, const platform::JsObject& object) { Writer(out).object(object); }

namespace {

// Writes one native -> web message: `{"type":"<type>"` and `,"id":"<id>"` when there is one; the
// caller adds its members with key() and the value, then text() closes it.
class Message {
 public:
  Message(std::string_view type, const Id& id) : writer_(out_) {
    out_ = R"({"type":)";
    writer_.string(type);
    if (id) {
      writer_.key("id");
      writer_.string(*id);
    }
  }

  Writer& key(std::string_view name) {
    writer_.key(name);
    return writer_;
  }
  std::string text() && {
    out_ += '}';
    return std::move(out_);
  }

 private:
  std::string out_;
  Writer writer_;
};

}  // namespace

std::string resolveMessage(const Id& id, const std::optional<platform::JsObject>& data) {
  Message message("resolve", id);
  if (data) message.key("data").object(*data);
  return std::move(message).text();
}

std::string rejectMessage(const Id& id, std::string_view text) {
  Message message("reject", id);
  message.key("message").string(text);
  return std::move(message).text();
}

std::string unimplementedMessage(const Id& id, std::string_view text) {
  Message message("unimplemented", id);
  message.key("message").string(text);
  return std::move(message).text();
}

std::string eventMessage(const Id& id, std::string_view plugin, std::string_view event,
                         const platform::JsObject& data) {
  Message message("event", id);
  message.key("plugin").string(plugin);
  message.key("event").string(event);
  message.key("data").object(data);
  return std::move(message).text();
}

std::string releasedMessage(const Id& id) { return Message("released", id).text(); }

std::string errorMessage(const Id& id, std::string_view code, std::string_view text) {
  Message message("error", id);
  message.key("code").string(code);
  message.key("message").string(text);
  return std::move(message).text();
}

std::string deviceDoneMessage(const Id& id, const std::optional<platform::JsObject>& data) {
  Message message("device-result", id);
  message.key("ok").value(true);
  if (data) message.key("data").object(*data);
  return std::move(message).text();
}

std::string deviceFailedMessage(const Id& id, std::string_view text) {
  Message message("device-result", id);
  message.key("ok").value(false);
  message.key("message").string(text);
  return std::move(message).text();
}

}  // namespace host::wire
