/*
 * Checks topic names, parses topic conditions into a postfix list of steps and evaluates them, and
 * reads and answers the bodies of batch topic requests. Parser walks the text once by recursive
 * descent: sequence calls unary, and unary calls term or sequence again. Each rule appends its
 * step only after its operands' steps, so steps come out in postfix order for holds to run on a
 * stack. Every parse fault is thrown as a Refusal and caught in parseTopicCondition, so callers
 * only get a Result. readTopicBatch shares isValidTopicName with the parser.
 */
#include "host/services/messaging/topics.h"

#include <array>

#include "host/base/ascii.h"
#include "host/services/common/document.h"

namespace host::services::messaging {

namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

// Bounds the depth of ! and ( together, since unary counts each level. With 40 opening
// parentheses, the 33rd unary call sees depth 32 and refuses. It also keeps recursion from growing
// with input such as 100,000 exclamation marks.
constexpr std::size_t kMaxNesting = 32;
// The fields a batch body may carry, passed to Fields::read.
constexpr std::array<std::string_view, 2> kBatchFields = {"to", "registrationTokens"};

// Thrown inside the parser only; parseTopicCondition turns it into the error it returns.
struct Refusal {
  std::string message;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  // Blanks before the first operand are skipped here; every take and term skips the blanks after
  // its token. Anything left once the outer sequence returns, such as an unmatched ")", is a fault
  // at that position.
  TopicCondition parse() {
    skipBlanks();
    sequence(0);
    if (at_ != text_.size()) fail("\"&&\", \"||\", \")\" or the end");
    return std::move(condition_);
  }

 private:
  using Step = TopicCondition::Step;

  // Operands joined by && and ||, taken strictly from left to right: neither binds tighter.
  void sequence(std::size_t depth) {
    unary(depth);
    for (;;) {
      Step::Kind kind = Step::Kind::kAnd;
      // || is tried first. take matches whole symbols, so a lone "&" matches neither operator and
      // ends the sequence, leaving parse to report it.
      if (take("||")) {
        kind = Step::Kind::kOr;
      } else if (!take("&&")) {
        return;
      }
      unary(depth);
      // The operator step goes after both operands' steps, so "a || b && c" yields a b || c &&.
      // holds evaluates that as (a || b) && c.
      condition_.steps.push_back({kind, 0});
    }
  }

  void unary(std::size_t depth) {
    // The check comes before any token is taken, so the reported character is where the too-deep
    // operand starts. After 32 "(" at_ is 32, reported as character 33.
    if (depth == kMaxNesting) {
      throw Refusal{"nesting deeper than " + std::to_string(kMaxNesting) + " at character " +
                    std::to_string(character(at_))};
    }
    if (take("!")) {
      unary(depth + 1);
      // ! wraps only the single operand unary reads, so "!'a' in topics && 'b' in topics" negates
      // 'a' alone.
      condition_.steps.push_back({Step::Kind::kNot, 0});
      return;
    }
    if (take("(")) {
      // A parenthesized part is a full sequence one level deeper, so its steps land before
      // anything that follows the ")".
      sequence(depth + 1);
      if (!take(")")) fail("\")\"");
      return;
    }
    term();
  }

  // 'name' in topics
  void term() {
    // A name must open with ' or ", and the same mark closes it. There is no escape; a name
    // holding the other mark is refused by isValidTopicName.
    if (at_ == text_.size() || (text_[at_] != '\'' && text_[at_] != '"')) {
      fail("a topic ('name' in topics), \"!\" or \"(\"");
    }
    const std::size_t start = at_;
    const char quote = text_[at_];
    const std::size_t end = text_.find(quote, at_ + 1);
    if (end == std::string_view::npos) {
      throw Refusal{"a topic name that starts at character " + std::to_string(character(start)) +
                    " is not closed"};
    }
    // For "'news' in topics", at_ is 0 and end is 5, giving substr(1, 4) == "news".
    const std::string_view name = text_.substr(at_ + 1, end - at_ - 1);
    if (!isValidTopicName(name)) {
      throw Refusal{"the topic name at character " + std::to_string(character(start)) +
                    " is not 1 to 900 of letters, digits and \"-_.~%\""};
    }
    // The limit is checked before the name is stored or the cursor moves, so the sixth topic is
    // reported at its opening quote. A repeated name counts again.
    if (condition_.topics.size() == kMaxConditionTopics) {
      throw Refusal{"a condition names at most 5 topics (the sixth at character " +
                    std::to_string(character(start)) + ")"};
    }
    at_ = end + 1;
    skipBlanks();
    if (!takeWord("in")) fail("\"in\"");
    if (!takeWord("topics")) fail("\"topics\"");
    // The step records the index the name is about to take in topics, so steps and topics line up.
    condition_.steps.push_back({Step::Kind::kTopic, condition_.topics.size()});
    condition_.topics.emplace_back(name);
  }

  // Plain prefix match with no word boundary, used for operators and parentheses; trailing blanks
  // are skipped only on success.
  bool take(std::string_view symbol) {
    if (!text_.substr(at_).starts_with(symbol)) return false;
    at_ += symbol.size();
    skipBlanks();
    return true;
  }

  bool takeWord(std::string_view word) {
    const std::string_view rest = text_.substr(at_);
    if (!rest.starts_with(word)) return false;
    // The word must be followed by a non-word character or the end, so "topicsX" is not taken as
    // "topics".
    if (rest.size() > word.size() && isWordCharacter(rest[word.size()])) return false;
    at_ += word.size();
    skipBlanks();
    return true;
  }

  static bool isWordCharacter(char c) { return ascii::isLetterOrDigit(c) || c == '_'; }

  void skipBlanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  // Turns a byte offset into the 1-based position used in messages, by applying characterCount to
  // the text before it.
  std::size_t character(std::size_t offset) const {
    return characterCount(text_.substr(0, offset)) + 1;
  }

  [[noreturn]] void fail(std::string_view expected) const {
    std::string found = "the end";
    if (at_ < text_.size()) {
      // The found snippet runs to the next space, at most 20 bytes: for "'news' in topic" it is
      // "topic".
      std::size_t length = 0;
      while (at_ + length < text_.size() && length < 20 && text_[at_ + length] != ' ') ++length;
      found = '"' + std::string(text_.substr(at_, std::max<std::size_t>(length, 1))) + '"';
    }
    throw Refusal{"expected " + std::string(expected) + " at character " +
                  std::to_string(character(at_)) + ", found " + found};
  }

  std::string_view text_;
  std::size_t at_ = 0;
  TopicCondition condition_;
};

}  // namespace

// Checks bytes one at a time, so each byte of a multi-byte character is judged on its own, and the
// 900 limit counts bytes.
bool isValidTopicName(std::string_view name) {
  if (name.empty() || name.size() > 900) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return ascii::isLetterOrDigit(c) || std::string_view("-_.~%").find(c) != std::string_view::npos;
  });
}

// Runs the steps on a stack of booleans. A topic pushes subscribed(name), ! flips the top, and &&
// and || pop the right operand and fold it into the new top. An empty step list gives false.
bool TopicCondition::holds(const std::function<bool(std::string_view topic)>& subscribed) const {
  std::vector<bool> stack;
  stack.reserve(steps.size());
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::Kind::kTopic:
        stack.push_back(subscribed(topics[step.topic]));
        break;
      case Step::Kind::kNot:
        stack.back() = !stack.back();
        break;
      case Step::Kind::kAnd:
      case Step::Kind::kOr: {
        const bool right = stack.back();
        stack.pop_back();
        stack.back() =
            step.kind == Step::Kind::kAnd ? stack.back() && right : stack.back() || right;
        break;
      }
    }
  }
  return !stack.empty() && stack.back();
}

Result<TopicCondition> parseTopicCondition(std::string_view text) {
  try {
    return Parser(text).parse();
  } catch (Refusal& refusal) {
    return fail(std::move(refusal.message));
  }
}

// A body that is not an object, or that has a field outside kBatchFields, fails in Fields::read,
// as the tests show.
RestResult<TopicBatch> readTopicBatch(const JsValue& body) {
  const Place root = Place::document("body");
  auto fields = Fields::read(body, root, kBatchFields);
  if (!fields) return fields.error();
  TopicBatch batch;
  const JsValue* to = fields->get("to");
  const std::string* topic = to ? to->asString() : nullptr;
  // The name is checked after the prefix is cut off. "/topics/" alone fails as an empty name, and
  // "news" without the prefix fails the prefix test.
  if (topic == nullptr || !topic->starts_with(kTopicPrefix) ||
      !isValidTopicName(std::string_view(*topic).substr(kTopicPrefix.size()))) {
    return fields->place("to").error(
        "must be \"/topics/\" and a name of 1 to 900 letters, digits and \"-_.~%\"");
  }
  batch.topic = topic->substr(kTopicPrefix.size());
  const JsValue* tokens = fields->get("registrationTokens");
  const JsArray* list = tokens ? tokens->asArray() : nullptr;
  const Place tokensAt = fields->place("registrationTokens");
  // Tokens are not checked beyond being strings: empty and repeated ones are kept, in order.
  if (list == nullptr || list->empty() || list->size() > kMaxBatchTokens) {
    return tokensAt.error("must be an array of 1 to 1,000 tokens");
  }
  batch.tokens.reserve(list->size());
  for (std::size_t i = 0; i < list->size(); ++i) {
    const std::string* token = (*list)[i].asString();
    // The error names the index of the first non-string, e.g. registration_tokens[1].
    if (token == nullptr) return tokensAt.index(i).error("must be a string");
    batch.tokens.push_back(*token);
  }
  return batch;
}

// Builds one entry per result, in the same order; kOk becomes an empty object.
JsObject topicBatchAnswer(std::span<const TopicResult> results) {
  JsArray out;
  out.reserve(results.size());
  for (TopicResult result : results) {
    switch (result) {
      case TopicResult::kOk:
        out.push_back(JsObject{});
        break;
      case TopicResult::kNotFound:
        out.push_back(JsObject{{"error", "NOT_FOUND"}});
        break;
      case TopicResult::kInvalidArgument:
        out.push_back(JsObject{{"error", "INVALID_ARGUMENT"}});
        break;
      case TopicResult::kInternal:
        out.push_back(JsObject{{"error", "INTERNAL"}});
        break;
      case TopicResult::kTooManyTopics:
        out.push_back(JsObject{{"error", "TOO_MANY_TOPICS"}});
        break;
    }
  }
  return {{"results", std::move(out)}};
}

}  // namespace host::services::messaging
