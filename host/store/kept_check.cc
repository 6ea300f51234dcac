/*
 * Checks the kept values of every scope that a rule names, and gives rules their tests and fault
 * words. checkKept reads each rule's scope whole, decodes each value as JSON and asks the scope's
 * rule about it. The first value that is not JSON or that the rule rejects ends the check with a
 * message calling the file damaged. keptKeys turns a table of keys into such a rule, and mustBe
 * and kindOf word its faults.
 */
#include "host/store/kept_check.h"

#include <algorithm>

#include "host/wire/wire.h"

namespace host {

Result<> checkKept(Store& store, const std::vector<KeptScopeRule>& rules) {
  for (const KeptScopeRule& scope : rules) {
    auto items = store.readAll(scope.keeper, scope.scope);
    // A scope that cannot be read is an error, but it does not call the file damaged.
    if (!items) return fail("cannot read " + store.file() + ": " + items.error().message);
    for (const KeptItem& item : *items) {
      // Built for each item, so the message names the scope and key of the value that failed.
      auto damaged = [&](const std::string& fault) {
        return fail(store.file() + " is damaged: the kept " + scope.scope + "/" + item.key + " " +
                    fault);
      };
      auto value = wire::decode(item.value, wire::ownTextLimits());
      if (!value) return damaged("is not JSON (" + value.error().message + ")");
      // The rule's words follow the key, so the message reads "the kept svc/id must be a string or
      // null, not an array".
      if (std::optional<std::string> fault = scope.rule(item.key, *value)) return damaged(*fault);
    }
  }
  return {};
}

KeptRule keptKeys(std::vector<KeptKey> keys) {
  return [keys = std::move(keys)](std::string_view key,
                                  const platform::JsValue& value) -> std::optional<std::string> {
    for (const KeptKey& known : keys) {
      if (known.key == key) {
        // The first entry with this key decides, so a later duplicate in the table is never
        // reached.
        return known.fits(value) ? std::nullopt : std::optional(mustBe(known.wanted, value));
      }
    }
    return std::nullopt;
  };
}

std::string_view kindOf(const platform::JsValue& value) {
  switch (value.type()) {
    case platform::JsValue::Type::kNull:
      return "null";
    case platform::JsValue::Type::kBoolean:
      return "a boolean";
    case platform::JsValue::Type::kNumber:
      return "a number";
    case platform::JsValue::Type::kString:
      return "a string";
    case platform::JsValue::Type::kArray:
      return "an array";
    case platform::JsValue::Type::kObject:
      return "an object";
  }
  return "a value";
}

std::string mustBe(std::string_view wanted, const platform::JsValue& value) {
  std::string fault = "must be " + std::string(wanted);
  // This is a prefix test. For wanted "an object of strings" and an object value, kindOf gives "an
  // object", which starts it, so no "not" is added; a string value adds ", not a string".
  if (!wanted.starts_with(kindOf(value))) fault += ", not " + std::string(kindOf(value));
  return fault;
}

bool isObjectOfStrings(const platform::JsValue& value) {
  const platform::JsObject* object = value.asObject();
  // An empty object fits, since all_of over no members is true; an empty array fits
  // isArrayOfStrings in the same way.
  return object != nullptr && std::all_of(object->begin(), object->end(), [](const auto& entry) {
           return entry.second.isString();
         });
}

bool isArrayOfStrings(const platform::JsValue& value) {
  const platform::JsArray* array = value.asArray();
  return array != nullptr &&
         std::all_of(array->begin(), array->end(),
                     [](const platform::JsValue& item) { return item.isString(); });
}

}  // namespace host
