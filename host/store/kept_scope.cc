/*
 * Implements KeptScope. Reads go straight to the store, and their text is decoded as JSON. Writes
 * are encoded here and posted as work to the store's writer, which runs them in the order they
 * were posted. Each write gives back a KeptWrite holding the writer and the post's ticket, so the
 * caller can wait for that change. report prints failures to standard error: a read's on the
 * calling thread, a write's from the writer's callback.
 */
#include "host/store/kept_scope.h"

#include <cstdio>

#include "host/wire/wire.h"

namespace host {

namespace {

std::optional<platform::JsValue> decodeKept(const std::string& text) {
  auto decoded = wire::decode(text, wire::ownTextLimits());
  // Text the decoder rejects reads as if nothing were kept, and the decoder's error is dropped.
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

void KeptWrite::wait() const {
  // A default KeptWrite, as returned without a store, has no writer, so this returns at once.
  if (writer_ != nullptr) writer_->waitFor(ticket_);
}

void KeptScope::report(std::string_view what, std::string_view key, const Error& error) const {
  std::fprintf(stderr, "app: could not %.*s %s/%.*s in %s: %s\n", static_cast<int>(what.size()),
               what.data(), scope_.c_str(), static_cast<int>(key.size()), key.data(),
               store_->file().c_str(), error.message.c_str());
}

std::optional<platform::JsValue> KeptScope::read(std::string_view key) const {
  if (store_ == nullptr) return std::nullopt;
  auto text = store_->read(keeper_, scope_, key);
  if (!text) {
    report("read", key, text.error());
    return std::nullopt;
  }
  // The store was read without error but holds nothing under this key.
  if (!*text) return std::nullopt;
  return decodeKept(**text);
}

std::vector<std::pair<std::string, platform::JsValue>> KeptScope::readAll() const {
  std::vector<std::pair<std::string, platform::JsValue>> values;
  if (store_ == nullptr) return values;
  auto items = store_->readAll(keeper_, scope_);
  if (!items) {
    report("read", "*", items.error());
    return values;
  }
  for (KeptItem& item : *items) {
    // Values that are not JSON are skipped, so the list can be shorter than the rows read.
    if (auto value = decodeKept(item.value))
      values.emplace_back(std::move(item.key), std::move(*value));
  }
  return values;
}

KeptWrite KeptScope::queue(StoreWriter::Work work, std::string key, std::string_view what) const {
  // The report runs on the writer's thread, after the scope may have been replaced (keepIn): it
  // holds copies of what it names.
  const StoreWriter::Ticket ticket = store_->writer().post(
      std::move(work), [copy = *this, key = std::move(key), what](const Result<>& written) {
        // Only a failed write prints a line; success prints nothing.
        if (!written) copy.report(what, key, written.error());
      });
  return {&store_->writer(), ticket};
}

KeptWrite KeptScope::write(std::string_view key, const platform::JsValue& value) const {
  return change({{std::string(key), value}});
}

KeptWrite KeptScope::erase(std::string_view key) const {
  return change({{std::string(key), std::nullopt}});
}

KeptWrite KeptScope::change(
    const std::vector<std::pair<std::string, std::optional<platform::JsValue>>>& changes) const {
  // Without a store, nothing is encoded and the KeptWrite has nothing to wait for.
  if (store_ == nullptr) return {};
  std::vector<KeptChange> texts;
  texts.reserve(changes.size());
  for (const auto& [key, value] : changes) {
    // A change with no value carries no text, which is how the key is marked to be forgotten.
    texts.push_back({key, value ? std::optional<std::string>(wire::encode(*value)) : std::nullopt});
  }
  std::string named = changes.size() == 1 ? changes.front().first : "*";
  return queue(Store::changeWork(keeper_, scope_, std::move(texts)), std::move(named), "keep");
}

KeptWrite KeptScope::eraseAll() const {
  if (store_ == nullptr) return {};
  return queue(Store::eraseAllWork(keeper_, scope_), "*", "forget");
}

}  // namespace host
