// Random bytes as a test's own function makes them: failing when the test says so, counting,
// or taken from a real source.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>

#include "host/base/random_source.h"

namespace host::testing {

class FunctionRandom final : public RandomSource {
 public:
  using Fill = std::function<Result<>(std::span<std::uint8_t>)>;

  explicit FunctionRandom(Fill fill) : fill_(std::move(fill)) {}

  Result<> fill(std::span<std::uint8_t> bytes) override { return fill_(bytes); }

 private:
  const Fill fill_;
};

}  // namespace host::testing
