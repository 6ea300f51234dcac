/*
 * Tests the topic condition parser, evaluator and name rule, and the batch body reader and answer
 * builder, using tables of inputs with expected results or messages. Conditions are evaluated
 * against a fixed subscription to "news" and "sport". Fault messages are compared word for word,
 * including their 1-based character positions and the field names they cite.
 */
#include "host/services/messaging/topics.h"

#include <gtest/gtest.h>

#include <set>

#include "host/services/common/document.h"

namespace host::services::messaging {
namespace {

using platform::JsArray;
using platform::JsObject;
using platform::JsValue;

TEST(TopicConditionTest, HoldsAsTheOperatorsAndParenthesesSay) {
  // std::less<> lets contains take the string_view the condition passes without building a string.
  const std::set<std::string, std::less<>> subscribed = {"news", "sport"};
  const auto isSubscribed = [&](std::string_view topic) { return subscribed.contains(topic); };
  // The rows mixing && and || check strict left-to-right order. "'weather' || 'news' && 'tv'" is
  // (false || true) && false, so false, while the row that parenthesizes the && part gives true.
  // "!'weather' in topics" shows ! taking only the term right after it, and "!!'news'" shows two
  // negations cancel.
  const std::pair<std::string_view, bool> cases[] = {
      {"'news' in topics", true},
      {"\"weather\" in topics", false},
      {"'news' in topics && 'sport' in topics", true},
      {"'news' in topics && 'weather' in topics", false},
      {"'weather' in topics || 'sport' in topics", true},
      {"!('news' in topics)", false},
      {"!'weather' in topics", true},
      {"!!'news' in topics", true},
      {"'weather' in topics || 'news' in topics && 'tv' in topics", false},
      {"'news' in topics || 'weather' in topics && 'tv' in topics", false},
      {"'tv' in topics && 'weather' in topics || 'news' in topics", true},
      {"'news' in topics || ('weather' in topics && 'tv' in topics)", true},
      {"!'news' in topics || 'sport' in topics", true},
      {"('weather' in topics || 'news' in topics) && 'sport' in topics", true},
      {"'news' in topics && !('sport' in topics || 'tv' in topics)", false},
      {"  (  'a' in topics||'news' in topics )&&!'b' in topics  ", true},
  };
  for (const auto& [text, expected] : cases) {
    auto condition = parseTopicCondition(text);
    ASSERT_TRUE(condition) << text << ": " << condition.error().message;
    EXPECT_EQ(condition->holds(isSubscribed), expected) << text;
  }
}

TEST(TopicConditionTest, RefusesWhatItCannotReadAndSaysWhere) {
  // Positions are 1-based characters. In "'news' in topic" the word after "in " starts at
  // character 11, and "'news' in topics &&" fails at 20, one past the end. Each "'x' in topics &&
  // " is 17 characters, so the sixth topic opens at 5 × 17 + 1 = 86. The 40 "(" row and the
  // 100,000 "!" row both stop at character 33, where the 33rd level would start.
  const std::pair<std::string, std::string> cases[] = {
      {"", "expected a topic ('name' in topics), \"!\" or \"(\" at character 1, found the end"},
      {"news in topics",
       "expected a topic ('name' in topics), \"!\" or \"(\" at character 1, found \"news\""},
      {"'news' in topic", "expected \"topics\" at character 11, found \"topic\""},
      {"'news' in topicsX", "expected \"topics\" at character 11, found \"topicsX\""},
      {"'news' topics", "expected \"in\" at character 8, found \"topics\""},
      {"'news' in topics &&",
       "expected a topic ('name' in topics), \"!\" or \"(\" at character 20, "
       "found the end"},
      {"('news' in topics", "expected \")\" at character 18, found the end"},
      {"'news' in topics)",
       "expected \"&&\", \"||\", \")\" or the end at character 17, found \")\""},
      {"'news' in topics & 'a' in topics",
       "expected \"&&\", \"||\", \")\" or the end at character 18, found \"&\""},
      {"'news", "a topic name that starts at character 1 is not closed"},
      {"'bad name' in topics",
       "the topic name at character 1 is not 1 to 900 of letters, digits and \"-_.~%\""},
      {"'' in topics",
       "the topic name at character 1 is not 1 to 900 of letters, digits and \"-_.~%\""},
      {"'a' in topics && 'b' in topics && 'c' in topics && 'd' in topics && 'e' in topics || "
       "'f' in topics",
       "a condition names at most 5 topics (the sixth at character 86)"},
      {std::string(40, '(') + "'a' in topics" + std::string(40, ')'),
       "nesting deeper than 32 at character 33"},
      {std::string(100000, '!') + "'a' in topics", "nesting deeper than 32 at character 33"},
  };
  for (const auto& [text, message] : cases) {
    auto condition = parseTopicCondition(text);
    // Only the first 80 characters are printed, since some inputs are 100,000 long.
    ASSERT_FALSE(condition) << text.substr(0, 80);
    EXPECT_EQ(condition.error().message, message) << text.substr(0, 80);
  }
}

// Five names is the limit even when one repeats: 'a' counts twice and is listed twice, in written
// order.
TEST(TopicConditionTest, FiveTopicsAreAllowedAndListedInOrder) {
  auto condition = parseTopicCondition(
      "'a' in topics && 'b' in topics && 'c' in topics && 'd' in topics && 'a' in topics");
  ASSERT_TRUE(condition) << condition.error().message;
  EXPECT_EQ(condition->topics, (std::vector<std::string>{"a", "b", "c", "d", "a"}));
}

// 900 bytes pass and 901 fail. "/" and the two bytes after "caf" are outside the rule, so a name
// still carrying its "/topics/" prefix is refused.
TEST(TopicNameTest, LettersDigitsAndFiveMarksUpTo900) {
  EXPECT_TRUE(isValidTopicName("Aa0-_.~%"));
  EXPECT_TRUE(isValidTopicName(std::string(900, 'x')));
  EXPECT_FALSE(isValidTopicName(std::string(901, 'x')));
  EXPECT_FALSE(isValidTopicName(""));
  EXPECT_FALSE(isValidTopicName("/topics/news"));
  EXPECT_FALSE(isValidTopicName("caf\xc3\xa9"));
}

// The tokens come back in the order given, and an empty token is kept.
TEST(TopicBatchTest, ReadsTheTopicAndTheTokensInOrder) {
  auto batch = readTopicBatch(
      JsObject{{"to", "/topics/news"}, {"registration_tokens", JsArray{"t2", "t1", ""}}});
  ASSERT_TRUE(batch) << batch.error().message;
  EXPECT_EQ(batch->topic, "news");
  EXPECT_EQ(batch->tokens, (std::vector<std::string>{"t2", "t1", ""}));
}

TEST(TopicBatchTest, RefusesABodyOutOfShapeAndNamesTheField) {
  const JsArray tokens{"t"};
  // One more than kMaxBatchTokens; the check after the loop shows exactly 1,000 pass.
  const JsArray tooMany(1001, JsValue("t"));
  const std::string badTo =
      R"(to: must be "/topics/" and a name of 1 to 900 letters, digits and "-_.~%")";
  // The expected messages name the field. It is "registrationTokens" when the field is missing,
  // "registration_tokens" when the body carries it out of shape, and "topic" for a field outside
  // the list. Every case must also come back as a 400.
  const std::pair<JsValue, std::string> cases[] = {
      {JsArray{}, "body: must be an object"},
      {JsObject{{"registration_tokens", tokens}}, badTo},
      {JsObject{{"to", "news"}, {"registration_tokens", tokens}}, badTo},
      {JsObject{{"to", "/topics/bad name"}, {"registration_tokens", tokens}}, badTo},
      {JsObject{{"to", "/topics/news"}},
       "registrationTokens: must be an array of 1 to 1,000 tokens"},
      {JsObject{{"to", "/topics/news"}, {"registration_tokens", JsArray{}}},
       "registration_tokens: must be an array of 1 to 1,000 tokens"},
      {JsObject{{"to", "/topics/news"}, {"registration_tokens", tooMany}},
       "registration_tokens: must be an array of 1 to 1,000 tokens"},
      {JsObject{{"to", "/topics/news"}, {"registration_tokens", JsArray{"t", 1}}},
       "registration_tokens[1]: must be a string"},
      {JsObject{{"to", "/topics/news"}, {"registration_tokens", tokens}, {"topic", "x"}},
       "topic: unknown field"},
  };
  for (const auto& [body, message] : cases) {
    auto batch = readTopicBatch(body);
    ASSERT_FALSE(batch) << message;
    EXPECT_EQ(batch.error().message, message);
    EXPECT_EQ(batch.error().httpStatus(), 400);
  }
  EXPECT_TRUE(readTopicBatch(
      JsObject{{"to", "/topics/news"}, {"registration_tokens", JsArray(1000, JsValue("t"))}}));
}

// Each TopicResult maps to one entry of "results" in the same order.
TEST(TopicBatchTest, AnswersEachTokenInOrder) {
  const TopicResult results[] = {TopicResult::kOk, TopicResult::kNotFound,
                                 TopicResult::kInvalidArgument, TopicResult::kInternal,
                                 TopicResult::kTooManyTopics};
  EXPECT_EQ(JsValue(topicBatchAnswer(results)),
            *decodeDocument(R"({"results": [{}, {"error": "NOT_FOUND"},
                {"error": "INVALID_ARGUMENT"}, {"error": "INTERNAL"},
                {"error": "TOO_MANY_TOPICS"}]})"));
}

}  // namespace
}  // namespace host::services::messaging
