// Reading the services' JSON documents: the decoder's settings for them, the members of an object
// matched to field names in either JSON spelling, and the places that errors name.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "host/services/common/rest_error.h"
#include "host/wire/wire.h"
#include "platform/js_value.h"

namespace host::services {

// What a document may be: far above every limit of the services' own (a template of 3,000
// parameters and 1,000,000 value characters, written with escapes), so that those limits, not
// the decoder, refuse a document and name the place. An object naming a member twice is refused.
wire::Limits documentLimits();

// Decodes a document (a request body, a template file). A fault is a 400 whose message tells the
// line and column: "line 3, column 12: an object has the member \"a\" more than once".
RestResult<platform::JsValue> decodeDocument(std::string_view text);

// Where a value stands in a document, as errors name it: `parameters["1st_banner"]`,
// `conditions[2].expression`, `message.fcm_options.analytics_label`. A place refers to the place
// it stands in and to the names it was made from, so that reading a document costs nothing for
// places until an error writes one out. Those must outlive it: make a child place from a parent
// that is a named object, never from a temporary.
class Place {
 public:
  // A root that every place starts with ("message").
  explicit Place(std::string_view root) : name_(root) {}
  // A document whose places start with its fields ("parameters[\"a\"]"); the document itself is
  // named `name` ("template").
  static Place document(std::string_view name) {
    Place place(name);
    place.kind_ = Kind::kDocument;
    return place;
  }

  Place field(std::string_view name) const { return {this, Kind::kField, name, 0}; }
  Place key(std::string_view key) const { return {this, Kind::kKey, key, 0}; }  // as JSON text
  Place index(std::size_t index) const { return {this, Kind::kIndex, {}, index}; }

  std::string text() const;
  // 400 INVALID_ARGUMENT for this place: "<place>: <description>", with its field violation.
  RestError error(std::string description) const;

 private:
  enum class Kind { kRoot, kDocument, kField, kKey, kIndex };
  Place(const Place* parent, Kind kind, std::string_view name, std::size_t index)
      : parent_(parent), kind_(kind), name_(name), index_(index) {}
  void write(std::string& out) const;

  const Place* parent_ = nullptr;
  Kind kind_ = Kind::kRoot;
  std::string_view name_;
  std::size_t index_ = 0;
};

// The members of one object of a document, matched to its fields. Field names are given in
// lowerCamelCase; a member may spell one in snake_case too ("validate_only" for "validateOnly"),
// as the services' JSON mapping allows.
class Fields {
 public:
  static constexpr std::size_t kMaxFields = 32;

  // Matches the members of `value`, found at `place`, to `names` (at most kMaxFields; they, the
  // value and the place's parents must outlive the result). Refuses a value that is not an
  // object, a member that is none of the fields ("<place>.colour: unknown field") and a field
  // given in both spellings.
  static RestResult<Fields> read(const platform::JsValue& value, const Place& place,
                                 std::span<const std::string_view> names);

  // The value of the field `name` (one of the names given to read), or nullptr when absent.
  const platform::JsValue* get(std::string_view name) const;
  // Where the field `name` stands, as the document spells it ("message.fcm_options"); valid
  // while these fields are.
  Place place(std::string_view name) const;
  // Where the object itself stands.
  const Place& place() const { return place_; }

 private:
  struct Slot {
    const platform::JsValue* value = nullptr;
    std::string_view spelling;
  };
  explicit Fields(const Place& place) : place_(place) {}
  std::size_t indexOf(std::string_view name) const;

  Place place_;
  std::span<const std::string_view> names_;
  std::array<Slot, kMaxFields> slots_{};
};

// The number of characters (code points) of UTF-8 text.
std::size_t characterCount(std::string_view text);

// A count with its thousands grouped, as messages write it: 3000 -> "3,000".
std::string grouped(std::size_t number);

}  // namespace host::services
