// Topics of the messaging service: names, the condition language of sends addressed to topics
// ("'news' in topics && !('sport' in topics || 'tv' in topics)"), and the bodies of the topic
// management API (/iid/v1:batchAdd and /iid/v1:batchRemove).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.h"
#include "host/services/common/rest_error.h"
#include "platform/js_value.h"

namespace host::services::messaging {

// How a topic is written where a topic and a token may stand ("/topics/news").
inline constexpr std::string_view kTopicPrefix = "/topics/";
inline constexpr std::size_t kMaxConditionTopics = 5;
inline constexpr std::size_t kMaxBatchTokens = 1'000;
inline constexpr std::size_t kMaxTopicsPerInstance = 2'000;

// A topic name: 1 to 900 of letters, digits and "-_.~%".
bool isValidTopicName(std::string_view name);

// A condition read: terms `'name' in topics` joined with && and ||, with ! and parentheses. A
// parenthesized part is evaluated first and ! applies to the operand after it; then && and ||
// apply strictly from left to right, neither binding tighter than the other:
// `'a' in topics || 'b' in topics && 'c' in topics` is `('a' || 'b') && 'c'`. Made by
// parseTopicCondition.
struct TopicCondition {
  // One step of the expression in postfix order: a topic (its index in `topics`), or an
  // operator on the values before it.
  struct Step {
    enum class Kind { kTopic, kNot, kAnd, kOr };
    Kind kind = Kind::kTopic;
    std::size_t topic = 0;
  };
  std::vector<Step> steps;
  std::vector<std::string> topics;  // in the order written; a topic named twice stands twice

  // Whether the condition holds for an app instance subscribed to the topics `subscribed` says.
  bool holds(const std::function<bool(std::string_view topic)>& subscribed) const;
};

// Reads a condition. A fault says what and where ("expected \"topics\" at character 12, found
// \"topic\""); more than five topics, a name that breaks the rule and nesting deeper than 32 are
// faults too.
Result<TopicCondition> parseTopicCondition(std::string_view text);

// The body of batchAdd and batchRemove: {"to": "/topics/<name>", "registration_tokens": [...]}.
struct TopicBatch {
  std::string topic;  // without "/topics/"
  std::vector<std::string> tokens;
};

// Reads a batch body: a topic name that keeps the rule, 1 to 1,000 tokens, each a string. A fault
// is a 400 that names the field.
RestResult<TopicBatch> readTopicBatch(const platform::JsValue& body);

// The outcome for one token of a batch, in the order of the tokens.
enum class TopicResult { kOk, kNotFound, kInvalidArgument, kInternal, kTooManyTopics };

// {"results": [{} or {"error": "NOT_FOUND" | "INVALID_ARGUMENT" | "INTERNAL" |
// "TOO_MANY_TOPICS"}, ...]}.
platform::JsObject topicBatchAnswer(std::span<const TopicResult> results);

}  // namespace host::services::messaging
