// Reading the services' JSON documents: the decoder's settings for them, the members of an object
// matched to field names in either JSON spelling, and the places that errors name.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/services/common/rest_error.h"
#include "host/wire.h"
#include "platform/js_value.h"

namespace host::services {

// What a document may be: far above every limit of the services' own (a template of 3,000
// parameters and 1,000,000 value characters, written with escapes), so that those limits, not
// the decoder, refuse a document and name the place. An object naming a member twice is refused.
wire::Limits documentLimits();

// Decodes a document (a request body, a template file). A fault is a 400 whose message tells the
// line and column: "line 3, column 12: an object has the member \"a\" more than once".
RestResult<platform::JsValue> decodeDocument(std::string_view text);

// The members of one object of a document, matched to its fields. Field names are given in
// lowerCamelCase; a member may spell one in snake_case too ("validate_only" for "validateOnly"),
// as the services' JSON mapping allows.
class Fields {
 public:
  // Matches the members of `value`, found at `place`, to `names` (which must outlive the
  // result). Refuses a value that is not an object, a member that is none of the fields
  // ("<place>.colour: unknown field") and a field given in both spellings.
  static RestResult<Fields> read(const platform::JsValue& value, std::string place,
                                 std::span<const std::string_view> names);

  // The value of the field `name` (one of the names given to read), or nullptr when absent.
  const platform::JsValue* get(std::string_view name) const;
  // Where the field `name` stands, as the document spells it: "message.fcm_options".
  std::string place(std::string_view name) const;
  // Where the object itself stands.
  const std::string& place() const { return place_; }

 private:
  struct Slot {
    const platform::JsValue* value = nullptr;
    std::string_view spelling;
  };
  std::size_t indexOf(std::string_view name) const;

  std::string place_;
  std::span<const std::string_view> names_;
  std::vector<Slot> slots_;
};

// "fcm_options" -> "fcmOptions"; a name without "_" is returned as it is.
std::string lowerCamel(std::string_view name);

// Places in a document, as errors name them: `place.field`, `place["key"]` (the key written as a
// JSON string) and `place[index]`.
std::string fieldPlace(std::string_view place, std::string_view field);
std::string keyPlace(std::string_view place, std::string_view key);
std::string indexPlace(std::string_view place, std::size_t index);

// The number of characters (code points) of UTF-8 text.
std::size_t characterCount(std::string_view text);

}  // namespace host::services
