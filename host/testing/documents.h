// For tests of the document rules: a document from its JSON text, decoded as the services decode
// it (repeated member names refused).
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "host/services/common/document.h"

namespace host::testing {

inline platform::JsValue json(std::string_view text) {
  auto decoded = services::decodeDocument(text);
  EXPECT_TRUE(decoded) << decoded.error().message;
  return decoded ? *decoded : platform::JsValue();
}

}  // namespace host::testing
