// The host's one way to return a value or an error: Boost's result type, with the host's error
// by default. A function that can fail returns `Result<T>` (or `Result<>` when it has no value);
// callers test it (`if (!r)`) and read `r.value()` or `r.error().message`. The one other error
// type is the services' REST error (host/services/common/rest_error.h), which carries what the
// REST APIs answer with: a status, details and the fields at fault.
#pragma once

#include <boost/system/result.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace host {

// What went wrong, in words for the person who reads it ("url must be a string"), and what a
// caller that acts on it needs beside. Made by fail() only: an error that could be made from a
// bare string would make a Result<std::string> unable to take its value from one.
struct Error {
  Error() = default;  // what Boost's result reads from a result that holds a value

  std::string message;
  // Which failure it is, for a caller that acts on the kind, in the terms of the function that
  // failed (an HTTP status for a refused request, an enumerator the function names); 0 when it
  // names none.
  int code = 0;
  // For a failure found in text that was being read: how many bytes of it were read by then.
  std::size_t offset = 0;

  // `return fail("...").withCode(404);`
  Error withCode(int value) && {
    code = value;
    return std::move(*this);
  }
  // `return fail("...").at(read);`
  Error at(std::size_t bytes) && {
    offset = bytes;
    return std::move(*this);
  }

 private:
  explicit Error(std::string text) : message(std::move(text)) {}
  friend Error fail(std::string message);
};

// Reached only when a caller reads the value of a failed result without testing it first.
[[noreturn]] inline void throw_exception_from_error(const Error& error,
                                                    const boost::source_location&) {
  throw std::logic_error("read the value of a failed result: " + error.message);
}

template <class T = void, class E = Error>
using Result = boost::system::result<T, E>;

// `return fail("...")` in a function that returns a Result with the default error.
inline Error fail(std::string message) { return Error(std::move(message)); }

}  // namespace host
