// The host's one way to return a value or an error: Boost's result type, with a plain error text
// by default. A function that can fail returns `Result<T>` (or `Result<>` when it has no value);
// callers test it (`if (!r)`) and read `r.value()` or `r.error().message`. A component whose
// errors carry more than a text (an HTTP status, a field path) names its own error type as the
// second argument; it provides `throw_exception_from_error` like `Error` below.
#pragma once

#include <boost/system/result.hpp>

#include <stdexcept>
#include <string>
#include <utility>

namespace host {

// What went wrong, in words for the person who reads it ("url must be a string"). Made by fail()
// only: an error that could be made from a bare string would make a Result<std::string> unable
// to take its value from one.
struct Error {
  Error() = default;  // what Boost's result reads from a result that holds a value

  std::string message;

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
