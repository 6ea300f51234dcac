/*
 * Resolves a template for one device. resolveFetch builds a Resolver, which evaluates every
 * condition once into held_, then resolves each top-level parameter and then each grouped one.
 * Each parameter tries its conditional values whose condition held, in condition order, then its
 * default, and notes the rollout and personalization values it passes over. resolutionToJs turns
 * the result into the journal's object, with one warning for each user property that could not be
 * read.
 */
#include "host/services/remote_config/fetch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace host::services::remote_config {

namespace {

using platform::JsArray;
using platform::JsObject;

class Resolver {
 public:
  Resolver(const Template& tmpl, const Evaluation& evaluation, FetchResolution& resolution)
      : tmpl_(tmpl), evaluation_(evaluation) {
    // The copy points its last field at the resolution's set, so every term that cannot read a
    // too-long user property notes the name there.
    const Evaluation noting{evaluation.facts, evaluation.now, evaluation.sha256,
                            &resolution.unreadUserProperties};
    held_.reserve(tmpl.conditions.size());
    for (const Condition& condition : tmpl.conditions) {
      held_.push_back(holds(condition.parsed, noting));
    }
  }

  KeyResolution resolve(const Parameter& parameter) {
    KeyResolution resolution;
    resolution.key = parameter.key;
    // The values whose condition holds, earliest condition first.
    candidates_.clear();
    for (const ConditionalValue& conditional : parameter.conditionalValues) {
      // conditional.condition indexes tmpl.conditions, so it must be less than held_.size().
      if (held_[conditional.condition]) candidates_.push_back(&conditional);
    }
    // Sorting by index lets the earliest condition win whatever order the values are listed in.
    // With ios at 0 and german at 1, a device that is both iOS and German gets the ios value.
    std::sort(candidates_.begin(), candidates_.end(),
              [](const ConditionalValue* a, const ConditionalValue* b) {
                return a->condition < b->condition;
              });
    for (const ConditionalValue* candidate : candidates_) {
      // A candidate that is not taken (personalization, or a rollout the device is outside) falls
      // through to the next candidate, then to the default.
      if (take(candidate->value, tmpl_.conditions[candidate->condition].name, resolution)) {
        return resolution;
      }
    }
    if (parameter.defaultValue && take(*parameter.defaultValue, {}, resolution)) return resolution;
    // Reached when nothing decides the key, including when the default itself was passed over; the
    // value stays empty.
    resolution.reason = KeyResolution::Reason::kNoValue;
    return resolution;
  }

  std::vector<std::pair<std::string, bool>> conditions() const {
    std::vector<std::pair<std::string, bool>> out;
    out.reserve(held_.size());
    for (std::size_t i = 0; i < held_.size(); ++i)
      out.emplace_back(tmpl_.conditions[i].name, held_[i]);
    return out;
  }

 private:
  // Whether `value` (of `condition`; empty for the default) decides the key; a value passed over
  // is noted.
  bool take(const ParameterValue& value, const std::string& condition, KeyResolution& resolution) {
    if (const std::string* text = std::get_if<std::string>(&value)) {
      resolution.value = *text;
      resolution.condition = condition;
      resolution.reason = KeyResolution::Reason::kValue;
      return true;
    }
    // Decides the key but sets no value, so values() leaves the key out.
    if (std::holds_alternative<InAppDefault>(value)) {
      resolution.condition = condition;
      resolution.reason = KeyResolution::Reason::kInAppDefault;
      return true;
    }
    if (const auto* personalization = std::get_if<PersonalizationValue>(&value)) {
      resolution.passedOver.push_back(
          {condition, PassedOver::Why::kPersonalization, personalization->personalizationId});
      return false;
    }
    const auto& rollout = std::get<RolloutValue>(value);
    const auto& installation = evaluation_.facts.installationId;
    // The bound is in millionths of a percent: 85 gives 85,000,000 and 90 gives 90,000,000, so the
    // test's percentile of 85.071473 for "fid-1" falls inside only the second.
    const auto bound = static_cast<std::uint64_t>(std::llround(rollout.percent * 1'000'000));
    // A device without an installation id is outside every rollout and is noted as passed over.
    if (installation && percentile(evaluation_.sha256, rollout.rolloutId, *installation) < bound) {
      resolution.value = rollout.value;
      resolution.condition = condition;
      resolution.reason = KeyResolution::Reason::kInsideRollout;
      return true;
    }
    resolution.passedOver.push_back(
        {condition, PassedOver::Why::kOutsideRollout, rollout.rolloutId});
    return false;
  }

  const Template& tmpl_;
  const Evaluation& evaluation_;
  std::vector<bool> held_;
  std::vector<const ConditionalValue*> candidates_;
};

std::string_view reasonName(KeyResolution::Reason reason) {
  switch (reason) {
    case KeyResolution::Reason::kValue:
      return "value";
    case KeyResolution::Reason::kInsideRollout:
      return "insideRollout";
    case KeyResolution::Reason::kInAppDefault:
      return "inAppDefault";
    case KeyResolution::Reason::kNoValue:
      return "noValue";
  }
  // Reached only for a value outside the four enumerators.
  return "noValue";
}

}  // namespace

FetchedValues FetchResolution::values() const {
  FetchedValues values;
  for (const KeyResolution& key : keys) {
    // Keys without a value (in-app default, no value) are left out; for a key that appears twice,
    // emplace keeps the first.
    if (key.value) values.emplace(key.key, *key.value);
  }
  return values;
}

FetchResolution resolveFetch(const Template& tmpl, const Evaluation& evaluation) {
  FetchResolution resolution;
  Resolver resolver(tmpl, evaluation, resolution);
  resolution.conditions = resolver.conditions();
  resolution.keys.reserve(parameterCount(tmpl));
  for (const Parameter& parameter : tmpl.parameters) {
    resolution.keys.push_back(resolver.resolve(parameter));
  }
  for (const ParameterGroup& group : tmpl.parameterGroups) {
    for (const Parameter& parameter : group.parameters) {
      resolution.keys.push_back(resolver.resolve(parameter));
    }
  }
  return resolution;
}

JsObject resolutionToJs(const FetchResolution& resolution) {
  JsObject conditions;
  for (const auto& [name, held] : resolution.conditions) conditions.append(name, held);
  JsObject parameters;
  for (const KeyResolution& key : resolution.keys) {
    JsObject entry;
    if (key.value) entry.append("value", *key.value);
    // Left out for a default value and when nothing decided the key.
    if (!key.condition.empty()) entry.append("condition", key.condition);
    entry.append("reason", reasonName(key.reason));
    if (!key.passedOver.empty()) {
      JsArray passed;
      for (const PassedOver& over : key.passedOver) {
        JsObject item;
        if (!over.condition.empty()) item.append("condition", over.condition);
        // The item's key says why the value was passed over; its value is the rollout or
        // personalization id.
        item.append(
            over.why == PassedOver::Why::kOutsideRollout ? "outsideRollout" : "personalization",
            over.id);
        passed.push_back(std::move(item));
      }
      entry.append("passedOver", std::move(passed));
    }
    parameters.append(key.key, std::move(entry));
  }
  JsObject out{{"conditions", std::move(conditions)}, {"parameters", std::move(parameters)}};
  if (!resolution.unreadUserProperties.empty()) {
    JsArray warnings;
    // The set holds each name once, sorted, however many terms asked about it.
    for (const std::string& name : resolution.unreadUserProperties) {
      warnings.push_back("the user property \"" + name + "\" has more than the " +
                         std::to_string(kMaxReadCharacters) +
                         " characters a condition reads: the terms about it are false");
    }
    out.append("warnings", std::move(warnings));
  }
  return out;
}

}  // namespace host::services::remote_config
