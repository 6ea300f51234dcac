// One service's part of the store: its kept values under one scope, as JSON text. Without a store
// (a test's service, say) it keeps nothing and reads nothing.
//
// A read or write that fails (a full disk, say) is written to standard error as one line that
// names the scope, the key and the file; the service goes on with what it holds in memory, so
// that a call still gets its answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/store/store.h"
#include "platform/js_value.h"

namespace host {

class KeptScope {
 public:
  // `store` may be null; it outlives the scope.
  KeptScope(Store* store, Keeper keeper, std::string scope)
      : store_(store), keeper_(keeper), scope_(std::move(scope)) {}

  bool keeps() const { return store_ != nullptr; }

  // The value kept under `key`; nothing when none is, or when its text is not JSON.
  std::optional<platform::JsValue> read(std::string_view key) const;
  // Every key and value of the scope, in the order the keys were first written.
  std::vector<std::pair<std::string, platform::JsValue>> readAll() const;
  void write(std::string_view key, const platform::JsValue& value) const;
  void erase(std::string_view key) const;
  // Writes (a value) and forgets (none) several keys at once: all of them are kept, or none.
  void change(
      const std::vector<std::pair<std::string, std::optional<platform::JsValue>>>& changes) const;
  void eraseAll() const;

 private:
  void report(std::string_view what, std::string_view key, const Error& error) const;

  Store* store_;
  Keeper keeper_;
  std::string scope_;
};

}  // namespace host
