/*
 * Parses condition text once into a ConditionExpression and evaluates it against a device's facts
 * at each fetch. Parser reads one token ahead: advance fills token_, and each grammar method
 * consumes the tokens it expects or throws a Refusal at the first mismatch or crossed limit, which
 * parseCondition turns into a failed Result. Counters on the parser carry installation ids,
 * substrings, regular expressions and their program sizes across every term of one expression.
 * holds visits each term with TermHolds, which looks up the device's value for the term's subject,
 * and requires all terms to hold. percentile and compareVersions back the percent and version
 * terms.
 */
#include "host/services/remote_config/condition.h"

#include <string.h>  // memmem

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "host/adapters/re2_matcher.h"
#include "host/base/ascii.h"
#include "host/services/common/document.h"

namespace host::services::remote_config {

namespace {

// One lexical unit read by advance; kEnd, the default kind, marks that the text is used up.
struct Token {
  enum class Kind { kEnd, kWord, kString, kNumber, kSymbol };
  Kind kind = Kind::kEnd;
  std::string_view raw;  // as written
  std::string text;      // a string's value; otherwise the raw text
  // Byte offset of the token's first character; for kEnd it is the text's size, so a message can
  // point just past the last character.
  std::size_t offset = 0;
};

// Thrown inside the parser only; parseCondition turns it into the error it returns.
struct Refusal {
  std::string message;
};

// Letters and '_' start a word and digits may follow it (see advance), so 'app2' is one word while
// '2app' reads as the number 2 and then the word app.
bool isWordStart(char c) { return ascii::isLetter(c) || c == '_'; }

constexpr std::string_view kTerm = "a term (device, app, dateTime, percent, true or false)";

// Recursive-descent reader over one condition text. The constructor reads the first token, so
// token_ always holds the next token not yet consumed, and every grammar method leaves it that
// way.
class Parser {
 public:
  Parser(std::string_view text, const TimeZones& zones) : text_(text), zones_(zones) { advance(); }

  // Reads term (&& term)* up to the end. The count is checked before the next term is read, so
  // with kMaxTerms at 10 the tenth "&&" is refused at its own position rather than at the eleventh
  // term.
  ConditionExpression expression() {
    ConditionExpression expression;
    expression.terms.push_back(term());
    while (isSymbol("&&")) {
      if (expression.terms.size() == kMaxTerms) {
        throw Refusal{"a condition has at most " + std::to_string(kMaxTerms) +
                      " terms (the \"&&\" at character " +
                      std::to_string(character(token_.offset)) + " adds one more)"};
      }
      const std::size_t at = token_.offset;
      // A blank must sit right before the "&&" and right after it unless it ends the text; 'a &&
      // b' passes and 'a&& b' is refused. When "&&" ends the text, the next term() reports the
      // missing term instead. at > 0 keeps the read inside the text.
      const bool spaced =
          at > 0 && isBlank(text_[at - 1]) && (at + 2 == text_.size() || isBlank(text_[at + 2]));
      if (!spaced) {
        throw Refusal{"\"&&\" at character " + std::to_string(character(at)) +
                      " needs a space on each side"};
      }
      advance();
      expression.terms.push_back(term());
    }
    // Anything left after the last term, such as a stray ')' or a second term without "&&", is
    // refused here.
    if (token_.kind != Token::Kind::kEnd) fail("\"&&\" or the end");
    // textTerm added up this sum over the regular expressions of all terms.
    expression.programSize = programSize_;
    return expression;
  }

 private:
  // Dispatches on the leading word; every branch either returns a whole term or throws, so the
  // trailing fail covers any other word.
  Term term() {
    if (token_.kind != Token::Kind::kWord) fail(kTerm);
    if (take("true")) return ConstantTerm{true};
    if (take("false")) return ConstantTerm{false};
    if (take("device")) return deviceTerm();
    if (take("app")) return appTerm();
    if (take("dateTime")) {
      const Comparison comparison = ordering();
      // The form is 'dateTime < dateTime(...)', with the word repeated after the operator;
      // firstOpen false makes evaluation compare the fetch time.
      expectWord("dateTime");
      return TimeTerm{false, comparison, instant()};
    }
    if (take("percent")) return percentTerm();
    fail(kTerm);
  }

  // device.os takes == or != and one platform name, compared exactly as written, so 'iOS' is
  // refused; country and language take only 'in [list]' and are never negated.
  Term deviceTerm() {
    expectSymbol(".");
    if (take("os")) {
      const bool negated = equality();
      const Token platform = string();
      if (platform.text != "ios" && platform.text != "android" && platform.text != "web") {
        refuse("a platform is 'ios', 'android' or 'web'", platform);
      }
      return MembershipTerm{Subject::kPlatform, negated, {platform.text}};
    }
    if (take("country")) return MembershipTerm{Subject::kCountry, false, inList()};
    if (take("language")) return MembershipTerm{Subject::kLanguage, false, inList()};
    fail("\"os\", \"country\" or \"language\"");
  }

  Term appTerm() {
    expectSymbol(".");
    if (take("id")) {
      const bool negated = equality();
      // Like device.os, but any text is accepted as the app id.
      return MembershipTerm{Subject::kAppId, negated, {string().text}};
    }
    if (take("version")) return versionTerm(Subject::kAppVersion);
    if (take("build")) return versionTerm(Subject::kAppBuild);
    if (take("userProperty")) return propertyTerm(Subject::kUserProperty);
    if (take("customSignal")) return propertyTerm(Subject::kCustomSignal);
    if (take("firebaseInstallationId")) {
      expectWord("in");
      return MembershipTerm{Subject::kInstallationId, false, list(false, [this](const Token& id) {
                              // The counter lives on the parser, so the bound spans every
                              // installation-id term in the expression; with 50 allowed, the 51st
                              // id is refused at its own token.
                              if (++installationIds_ > kMaxInstallationIds) {
                                refuse("a condition names at most " +
                                           std::to_string(kMaxInstallationIds) +
                                           " installation ids",
                                       id);
                              }
                            })};
    }
    if (take("audiences")) return audienceTerm();
    if (take("firstOpenTimestamp")) {
      const Comparison comparison = ordering();
      return TimeTerm{true, comparison, instant()};
    }
    fail(
        "\"id\", \"version\", \"build\", \"userProperty\", \"customSignal\", "
        "\"firebaseInstallationId\", \"firstOpenTimestamp\" or \"audiences\"");
  }

  // app.audiences: `.op([names])`.
  Term audienceTerm() {
    // take compares whole words, so 'inAll' never matches the start of 'inAtLeastOne' and the
    // table's order does not matter.
    static constexpr std::pair<std::string_view, AudienceTerm::Op> kOps[] = {
        {"inAtLeastOne", AudienceTerm::Op::kInAtLeastOne},
        {"notInAtLeastOne", AudienceTerm::Op::kNotInAtLeastOne},
        {"inAll", AudienceTerm::Op::kInAll},
        {"notInAll", AudienceTerm::Op::kNotInAll},
    };
    expectSymbol(".");
    for (const auto& [name, op] : kOps) {
      // Only quoted strings are taken as audience names, and at least one, since list reads a
      // value before it looks for a comma.
      if (take(name)) return AudienceTerm{op, arguments(false)};
    }
    fail("\"inAtLeastOne\", \"notInAtLeastOne\", \"inAll\" or \"notInAll\"");
  }

  // app.version / app.build: `.op([values])`.
  Term versionTerm(Subject subject) {
    expectSymbol(".");
    // A word after the dot names a text operator; textOp only peeks, so the word is consumed here.
    // Otherwise a comparison symbol follows the dot, as in 'app.version.>=(['2.1.0'])'. Numbers
    // are taken unquoted in both lists and kept as written, so 42 becomes "42".
    if (auto op = textOp()) {
      advance();
      return textTerm(subject, {}, *op, true);
    }
    const Token at = token_;
    const Comparison comparison = this->comparison();
    std::vector<std::string> values = arguments(true);
    // The comparison form keeps the list syntax but takes exactly one value; a list of two is
    // refused at the operator's position.
    if (values.size() != 1) refuse("a comparison takes one value", at);
    return CompareTerm{subject, {}, comparison, true, std::move(values.front()), 0};
  }

  // app.userProperty['name'] / app.customSignal['name']: `.op([values])` or `op number` or
  // `op version('text')`.
  Term propertyTerm(Subject subject) {
    expectSymbol("[");
    const Token name = string();
    if (name.text.empty()) refuse("a name is not empty", name);
    const bool signal = subject == Subject::kCustomSignal;
    // Counted in characters, not bytes, so a 250-character key of multi-byte letters is still
    // accepted.
    if (signal && characterCount(name.text) > kMaxSignalKeyCharacters) {
      refuse("a custom signal's key has at most " + std::to_string(kMaxSignalKeyCharacters) +
                 " characters",
             name);
    }
    expectSymbol("]");
    // With a dot a text operator follows; without one, a comparison against either version('text')
    // or a bare number.
    if (isSymbol(".")) {
      advance();
      const auto op = textOp();
      if (!op) fail("\"exactlyMatches\", \"contains\", \"notContains\" or \"matches\"");
      advance();
      return textTerm(subject, name.text, *op, false);
    }
    const Comparison comparison = this->comparison();
    if (take("version")) {
      expectSymbol("(");
      const Token version = string();
      if (signal) signalValueCheck(version);
      expectSymbol(")");
      return CompareTerm{subject, name.text, comparison, true, version.text, 0};
    }
    // Only a number token's length is checked here; any other token is refused by number() below.
    if (signal && token_.kind == Token::Kind::kNumber) signalValueCheck(token_);
    return CompareTerm{subject, name.text, comparison, false, {}, number()};
  }

  // Refuses a value compared with a custom signal that is longer than the service takes.
  void signalValueCheck(const Token& value) const {
    // Measured in characters, like the key, for both version strings and number tokens.
    if (characterCount(value.text) > kMaxSignalValueCharacters) {
      refuse("a value compared with a custom signal has at most " +
                 std::to_string(kMaxSignalValueCharacters) + " characters",
             value);
    }
  }

  // The text operator's list, `([values])`, with what each value must keep: a custom signal's
  // values are bounded in length; a condition searches for a bounded number of substrings and
  // regular expressions; each regular expression compiles with RE2 within kPatternMemoryBytes,
  // and is kept compiled in the term.
  TextTerm textTerm(Subject subject, std::string name, TextTerm::Op op, bool numbers) {
    const bool signal = subject == Subject::kCustomSignal;
    const bool pattern = op == TextTerm::Op::kMatches;
    const bool substring = op == TextTerm::Op::kContains || op == TextTerm::Op::kNotContains;
    std::vector<BoundedRegex> compiled;
    // The check runs on each value's token before the value is stored, so a refusal points at the
    // value that crossed a limit.
    std::vector<std::string> values = arguments(numbers, [&](const Token& value) {
      if (signal && pattern && characterCount(value.text) > kMaxSignalPatternCharacters) {
        refuse("a regular expression compared with a custom signal has at most " +
                   std::to_string(kMaxSignalPatternCharacters) + " characters",
               value);
      }
      if (signal && !pattern) signalValueCheck(value);
      // substrings_ counts across the whole expression; with kMaxSubstrings at 5, a sixth value in
      // any .contains or .notContains list is refused.
      if (substring && ++substrings_ > kMaxSubstrings) {
        refuse("a condition searches for at most " + std::to_string(kMaxSubstrings) +
                   " substrings (the values of .contains and .notContains)",
               value);
      }
      // Only .matches values go on to be compiled; the others stay as text.
      if (!pattern) return;
      if (++patterns_ > kMaxPatterns) {
        refuse("a condition has at most " + std::to_string(kMaxPatterns) + " regular expressions",
               value);
      }
      // Compiled here so evaluation only searches; the result is moved into the term's patterns in
      // the same order as values.
      BoundedRegex regex(value.text, kPatternMemoryBytes);
      if (regex.fault() == BoundedRegex::Fault::kTooLarge) {
        refuse("the regular expression " + quoted(value.text) + " needs more than the " +
                   grouped(static_cast<std::size_t>(kPatternMemoryBytes)) +
                   " bytes of memory a regular expression may use",
               value);
      }
      if (regex.fault() != BoundedRegex::Fault::kNone) {
        refuse(
            "the regular expression " + quoted(value.text) + " is not valid RE2: " + regex.error(),
            value);
      }
      // Added to the expression's total only after the pattern compiled without a fault.
      programSize_ += static_cast<std::size_t>(regex.programSize());
      compiled.push_back(std::move(regex));
    });
    return TextTerm{subject, std::move(name), op, std::move(values), std::move(compiled)};
  }

  // The seed is optional; without '(' it stays empty, and percentile then hashes "." and the
  // installation id.
  Term percentTerm() {
    PercentTerm term;
    if (isSymbol("(")) {
      advance();
      const Token seed = string();
      // size() counts bytes, but every allowed character is one byte, so the bound is 1 to 32
      // characters.
      const bool valid = !seed.text.empty() && seed.text.size() <= 32 &&
                         std::all_of(seed.text.begin(), seed.text.end(), [](char c) {
                           return isWordStart(c) || ascii::isDigit(c) || c == '.' || c == '-';
                         });
      if (!valid) refuse("a seed is 1 to 32 of A-Z, a-z, 0-9, \"_\", \".\" and \"-\"", seed);
      term.seed = seed.text;
      expectSymbol(")");
    }
    // 'between' keeps both ends in micro-percent; equal ends are accepted, and since evaluation
    // needs low <= p < high such a term holds for no device.
    if (take("between")) {
      term.between = true;
      term.low = percent();
      expectWord("and");
      const Token at = token_;
      term.high = percent();
      if (term.high < term.low) refuse("the range ends below its start", at);
      return term;
    }
    // Without 'between', one of <, <=, > or >= and a single bound.
    term.comparison = ordering();
    term.bound = percent();
    return term;
  }

  // `('YYYY-MM-DDTHH:MM:SS')` or `('YYYY-MM-DDTHH:MM:SS', 'Zone/Name')`, as an instant.
  std::chrono::sys_seconds instant() {
    expectSymbol("(");
    const Token time = string();
    // The time is checked before the zone is read, so a malformed time is refused before any zone
    // lookup.
    const auto civil = parseCivilTime(time.text);
    if (!civil) refuse("a time is written 'YYYY-MM-DDTHH:MM:SS'", time);
    std::string zone = "UTC";
    Token zoneToken = time;
    if (isSymbol(",")) {
      advance();
      zoneToken = string();
      zone = zoneToken.text;
    }
    expectSymbol(")");
    // The zone defaults to UTC; an unknown zone is refused at the zone string, or at the time
    // string when no zone was written.
    const auto instant = zones_.toSys(zone, *civil);
    if (!instant) refuse("unknown time zone \"" + zone + "\"", zoneToken);
    return *instant;
  }

  // `in [strings]`.
  std::vector<std::string> inList() {
    expectWord("in");
    return list(false);
  }

  // `([values])`.
  std::vector<std::string> arguments(bool numbers,
                                     const std::function<void(const Token&)>& check = {}) {
    expectSymbol("(");
    std::vector<std::string> values = list(numbers, check);
    expectSymbol(")");
    return values;
  }

  // `[value, ...]`: strings, and numbers (as written) when `numbers`; `check`, when given, sees
  // each value's token first and may refuse it.
  std::vector<std::string> list(bool numbers, const std::function<void(const Token&)>& check = {}) {
    expectSymbol("[");
    std::vector<std::string> values;
    do {
      // The comma was seen by isSymbol at the loop's end but left unconsumed, so it is skipped
      // here. An empty '[]' or a trailing comma fails at ']' with "expected a quoted string".
      if (!values.empty()) advance();  // the comma
      if (!(numbers && token_.kind == Token::Kind::kNumber) &&
          token_.kind != Token::Kind::kString) {
        fail("a quoted string");
      }
      if (check) check(token_);
      // For a number, text is the raw token, so 1.50 keeps its trailing zero.
      values.push_back(token_.text);
      advance();
    } while (isSymbol(","));
    expectSymbol("]");
    return values;
  }

  // `text` in double quotes, cut after 40 bytes, as messages quote what a condition holds.
  static std::string quoted(std::string_view text) {
    std::string out(1, '"');
    out.append(text.substr(0, 40));
    if (text.size() > 40) out.append("…");
    out.push_back('"');
    return out;
  }

  // Peeks only; callers advance once they accept the operator.
  std::optional<TextTerm::Op> textOp() const {
    if (token_.kind != Token::Kind::kWord) return std::nullopt;
    if (token_.text == "exactlyMatches") return TextTerm::Op::kExactlyMatches;
    if (token_.text == "contains") return TextTerm::Op::kContains;
    if (token_.text == "notContains") return TextTerm::Op::kNotContains;
    if (token_.text == "matches") return TextTerm::Op::kMatches;
    return std::nullopt;
  }

  Comparison comparison() {
    static constexpr std::pair<std::string_view, Comparison> kComparisons[] = {
        {"<", Comparison::kLess},    {"<=", Comparison::kLessOrEqual},
        {"==", Comparison::kEqual},  {"!=", Comparison::kNotEqual},
        {">", Comparison::kGreater}, {">=", Comparison::kGreaterOrEqual},
    };
    // Each symbol is already a whole token, since advance tries '<=' before '<', so an exact match
    // of the token text suffices.
    for (const auto& [symbol, comparison] : kComparisons) {
      if (isSymbol(symbol)) {
        advance();
        return comparison;
      }
    }
    fail("a comparison (<, <=, ==, !=, >, >=)");
  }

  // One of <, <=, >, >=.
  Comparison ordering() {
    const Token at = token_;
    const Comparison result = comparison();
    // Equality is refused for times and percents, pointing at the operator.
    if (result == Comparison::kEqual || result == Comparison::kNotEqual) {
      refuse("times and percentiles compare with <, <=, > or >=", at);
    }
    return result;
  }

  // `==` (false) or `!=` (true).
  bool equality() {
    const Token at = token_;
    const Comparison result = comparison();
    // Only == and != are accepted; any ordering is refused at the operator.
    if (result != Comparison::kEqual && result != Comparison::kNotEqual) {
      refuse("this term compares with == or !=", at);
    }
    return result == Comparison::kNotEqual;
  }

  double number() {
    if (token_.kind != Token::Kind::kNumber) fail("a number");
    double value = 0;
    // The lexer admits only an optional '-', digits and an optional '.digits' fraction, which
    // from_chars reads in its default format.
    std::from_chars(token_.text.data(), token_.text.data() + token_.text.size(), value);
    advance();
    return value;
  }

  // A percent from 0 to 100, in micro-percent.
  std::uint64_t percent() {
    const Token at = token_;
    const double value = number();
    if (!(value >= 0 && value <= 100)) refuse("a percent is from 0 to 100", at);
    // Range checked before scaling: 25.5 becomes 25,500,000 micro-percent after rounding, while -1
    // or 100.5 are refused at the number.
    return static_cast<std::uint64_t>(std::llround(value * 1'000'000));
  }

  Token string() {
    if (token_.kind != Token::Kind::kString) fail("a quoted string");
    // The token is moved out, as advance replaces token_ right after.
    Token string = std::move(token_);
    advance();
    return string;
  }

  bool take(std::string_view word) {
    // Matches a whole word and consumes it only on success, so callers can try several words in
    // turn.
    if (token_.kind != Token::Kind::kWord || token_.text != word) return false;
    advance();
    return true;
  }
  void expectWord(std::string_view word) {
    if (!take(word)) fail('"' + std::string(word) + '"');
  }
  bool isSymbol(std::string_view symbol) const {
    return token_.kind == Token::Kind::kSymbol && token_.text == symbol;
  }
  void expectSymbol(std::string_view symbol) {
    if (!isSymbol(symbol)) fail('"' + std::string(symbol) + '"');
    advance();
  }

  std::size_t character(std::size_t offset) const {
    // A 1-based position in characters, not bytes, counted over the text before the offset; offset
    // 0 is character 1.
    return characterCount(text_.substr(0, offset)) + 1;
  }

  // Names what was expected and quotes the token found in its source form, cut after 40 bytes, or
  // says "the end" when the text is used up.
  [[noreturn]] void fail(std::string_view expected) const {
    std::string found = "the end";
    if (token_.kind != Token::Kind::kEnd) {
      found =
          '"' + std::string(token_.raw.substr(0, 40)) + (token_.raw.size() > 40 ? "…" : "") + '"';
    }
    throw Refusal{"expected " + std::string(expected) + " at character " +
                  std::to_string(character(token_.offset)) + ", found " + found};
  }
  // Points at a given token, often one already consumed, so a limit reports the value that crossed
  // it rather than whatever follows.
  [[noreturn]] void refuse(const std::string& why, const Token& at) const {
    throw Refusal{why + " (at character " + std::to_string(character(at.offset)) + ")"};
  }

  // Reads the next token into token_.
  void advance() {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
    // Resetting first makes a text that ends in blanks yield kEnd at its size.
    token_ = Token{};
    token_.offset = at_;
    if (at_ == text_.size()) return;
    const std::size_t start = at_;
    const char c = text_[at_];
    const auto rest = text_.substr(at_);
    if (isWordStart(c)) {
      while (at_ < text_.size() && (isWordStart(text_[at_]) || ascii::isDigit(text_[at_]))) ++at_;
      token_.kind = Token::Kind::kWord;
    } else if (ascii::isDigit(c) || (c == '-' && rest.size() > 1 && ascii::isDigit(rest[1]))) {
      ++at_;
      while (at_ < text_.size() && ascii::isDigit(text_[at_])) ++at_;
      // A fraction needs a digit after the dot: '2.' reads as 2 then '.', and 1.2.3 as 1.2, '.',
      // 3.
      if (at_ + 1 < text_.size() && text_[at_] == '.' && ascii::isDigit(text_[at_ + 1])) {
        ++at_;
        while (at_ < text_.size() && ascii::isDigit(text_[at_])) ++at_;
      }
      token_.kind = Token::Kind::kNumber;
    } else if (c == '\'' || c == '"') {
      std::string value;
      ++at_;
      while (at_ < text_.size() && text_[at_] != c) {
        // A backslash takes the next character literally, so 'it\'s' holds it's; no other escapes
        // are decoded.
        if (text_[at_] == '\\' && at_ + 1 < text_.size()) ++at_;
        value += text_[at_++];
      }
      if (at_ == text_.size()) {
        throw Refusal{"a string that starts at character " + std::to_string(character(start)) +
                      " is not closed"};
      }
      ++at_;
      token_.kind = Token::Kind::kString;
      token_.text = std::move(value);
    } else if (rest.starts_with("||")) {
      throw Refusal{"\"||\" at character " + std::to_string(character(start)) +
                    ": terms are joined with \"&&\" only"};
    } else if (c == '!' && !rest.starts_with("!=")) {
      throw Refusal{"\"!\" at character " + std::to_string(character(start)) +
                    ": a term cannot be negated; terms are joined with \"&&\" only"};
    } else {
      static constexpr std::string_view kSymbols[] = {"&&", "==", "!=", "<=", ">=", "<", ">",
                                                      ".",  "(",  ")",  "[",  "]",  ","};
      for (std::string_view symbol : kSymbols) {
        if (rest.starts_with(symbol)) {
          at_ += symbol.size();
          token_.kind = Token::Kind::kSymbol;
          break;
        }
      }
      if (token_.kind != Token::Kind::kSymbol) {
        std::size_t length = 1;  // the whole character
        while (length < rest.size() && (rest[length] & 0xC0) == 0x80) ++length;
        throw Refusal{"unexpected \"" + std::string(rest.substr(0, length)) + "\" at character " +
                      std::to_string(character(start))};
      }
    }
    token_.raw = text_.substr(start, at_ - start);
    // A string's text was already set to its unescaped value; other kinds copy their raw text.
    if (token_.kind != Token::Kind::kString) token_.text = std::string(token_.raw);
  }

  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  // A view only, so the condition text must outlive the parser and the raw slices of its tokens.
  std::string_view text_;
  // Held by reference and used only by instant.
  const TimeZones& zones_;
  // The next byte to read; it is always at or past the end of token_.
  std::size_t at_ = 0;
  Token token_;
  std::size_t installationIds_ = 0;  // named so far
  std::size_t patterns_ = 0;         // regular expressions so far
  std::size_t substrings_ = 0;       // substrings searched for so far
  std::size_t programSize_ = 0;      // of the regular expressions so far
};

// --- Evaluation ---

// 'en-US' matches "en-US" and "en_us"; 'en' matches every English. Reads no further than the
// listed language is long.
bool languageMatches(std::string_view listed, std::string_view device) {
  // Examples: 'en' against 'en_GB' matches its prefix case-blind, and the next device character
  // normalizes to '-', so it holds; 'en' against 'eng' fails at 'g'; 'en-US' against 'en-US-x'
  // fails because the listed language has a region.
  const auto normal = [](char c) { return c == '_' ? '-' : ascii::toLower(c); };
  if (device.size() < listed.size()) return false;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (normal(listed[i]) != normal(device[i])) return false;
  }
  if (device.size() == listed.size()) return true;
  // A language without a region matches each of its regions.
  return listed.find_first_of("-_") == std::string_view::npos &&
         normal(device[listed.size()]) == '-';
}

// Whether `part` occurs in `text`: in time linear in both (glibc's memmem), where a plain search
// may take their product.
bool containsText(std::string_view text, std::string_view part) {
  // An empty part occurs in every text, including an empty one.
  return part.empty() || memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

// Whether a term may read `value`: at most kMaxReadCharacters characters, counted only when its
// bytes leave the question open.
bool readable(std::string_view value) {
  // Bytes bound the count when counting UTF-8 characters: a character takes 1 to 4 bytes, so 500
  // bytes or fewer is at most 500 characters and more than 2,000 bytes is more than 500; only
  // sizes in between are counted.
  if (value.size() <= kMaxReadCharacters) return true;
  return value.size() <= 4 * kMaxReadCharacters && characterCount(value) <= kMaxReadCharacters;
}

// Maps a three-way order (negative, zero, positive) to the truth of a comparison.
bool compared(int order, Comparison comparison) {
  switch (comparison) {
    case Comparison::kLess:
      return order < 0;
    case Comparison::kLessOrEqual:
      return order <= 0;
    case Comparison::kEqual:
      return order == 0;
    case Comparison::kNotEqual:
      return order != 0;
    case Comparison::kGreater:
      return order > 0;
    case Comparison::kGreaterOrEqual:
      return order >= 0;
  }
  // Reached only for a value outside the enum.
  return false;
}

template <class T>
int order(const T& a, const T& b) {
  // Uses only '<', so it serves doubles, sizes and instants alike.
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The text as a decimal number, all of it; none otherwise.
std::optional<double> numberOf(std::string_view text) {
  // from_chars does not take a leading '+', so one is dropped; '+21' gives 21, '1e3' gives 1000,
  // while '21 ', 'abc' and 'inf' give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  const auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The device's value for a subject; none when it has none, or when it is a user property too long
// to read (noted in `evaluation`).
const std::string* subjectValue(Subject subject, std::string_view name,
                                const Evaluation& evaluation) {
  const DeviceFacts& facts = evaluation.facts;
  // The maps' std::less<> lets a string_view name be looked up without building a string.
  const auto named = [name](const std::map<std::string, std::string, std::less<>>& map) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
  };
  switch (subject) {
    case Subject::kPlatform:
      return &facts.platform;
    case Subject::kCountry:
      return &facts.country;
    case Subject::kLanguage:
      return &facts.language;
    case Subject::kAppId:
      return &facts.appId;
    case Subject::kAppVersion:
      return &facts.appVersion;
    case Subject::kAppBuild:
      return &facts.appBuild;
    case Subject::kUserProperty: {
      const std::string* value = named(facts.userProperties);
      // Only user properties are length-checked; an unreadable one is recorded by name in unread,
      // when given, and the term sees no value.
      if (value == nullptr || readable(*value)) return value;
      if (evaluation.unread != nullptr) evaluation.unread->emplace(name);
      return nullptr;
    }
    case Subject::kCustomSignal:
      return named(facts.customSignals);
    case Subject::kInstallationId:
      return facts.installationId ? &*facts.installationId : nullptr;
  }
  return nullptr;
}

// A visitor with one overload per Term alternative; each returns false when the device lacks the
// value it needs.
struct TermHolds {
  const Evaluation& evaluation;

  bool operator()(const ConstantTerm& term) const { return term.value; }

  bool operator()(const MembershipTerm& term) const {
    // No name is passed, as membership subjects are fixed device or app facts.
    const std::string* value = subjectValue(term.subject, {}, evaluation);
    if (value == nullptr) return false;
    const bool member = std::any_of(term.values.begin(), term.values.end(), [&](const auto& v) {
      switch (term.subject) {
        case Subject::kCountry:
          return ascii::equalsCaseBlind(v, *value);
        case Subject::kLanguage:
          return languageMatches(v, *value);
        default:
          return v == *value;
      }
    });
    // negated flips the result only when the device has a value; with none the term is false even
    // for !=.
    return member != term.negated;
  }

  bool operator()(const TextTerm& term) const {
    const std::string* value = subjectValue(term.subject, term.name, evaluation);
    if (value == nullptr) return false;
    const auto any = [&](auto&& test) {
      return std::any_of(term.values.begin(), term.values.end(), test);
    };
    switch (term.op) {
      case TextTerm::Op::kExactlyMatches:
        return any([&](const std::string& v) { return v == *value; });
      case TextTerm::Op::kContains:
        return any([&](const std::string& v) { return containsText(*value, v); });
      case TextTerm::Op::kNotContains:
        // Holds when no listed value occurs; as an empty string occurs in every text, a list
        // holding '' makes this false.
        return !any([&](const std::string& v) { return containsText(*value, v); });
      case TextTerm::Op::kMatches:
        // Searches the compiled patterns, not the value texts, so nothing is compiled during
        // evaluation.
        return std::any_of(term.patterns.begin(), term.patterns.end(),
                           [&](const BoundedRegex& regex) { return regex.search(*value); });
    }
    return false;
  }

  bool operator()(const CompareTerm& term) const {
    const std::string* value = subjectValue(term.subject, term.name, evaluation);
    if (value == nullptr) return false;
    if (term.asVersion) return compared(compareVersions(*value, term.version), term.comparison);
    const auto number = numberOf(*value);
    // A value that does not read as a whole finite number makes the term false for every
    // comparison, != included.
    return number && compared(order(*number, term.number), term.comparison);
  }

  bool operator()(const TimeTerm& term) const {
    // A device without a first-open time fails any firstOpenTimestamp term; now is always present.
    const std::optional<Instant> at = term.firstOpen ? evaluation.facts.firstOpen : evaluation.now;
    return at && compared(order<Instant>(*at, term.instant), term.comparison);
  }

  // For listed audiences a and b and a device in a only: inAtLeastOne and notInAtLeastOne hold,
  // inAll and notInAll do not.
  bool operator()(const AudienceTerm& term) const {
    const auto& mine = evaluation.facts.audiences;
    const auto member = [&mine](const std::string& audience) { return mine.contains(audience); };
    const auto& listed = term.audiences;
    switch (term.op) {
      case AudienceTerm::Op::kInAtLeastOne:
        return std::any_of(listed.begin(), listed.end(), member);
      case AudienceTerm::Op::kNotInAtLeastOne:
        return !std::all_of(listed.begin(), listed.end(), member);
      case AudienceTerm::Op::kInAll:
        return std::all_of(listed.begin(), listed.end(), member);
      case AudienceTerm::Op::kNotInAll:
        return std::none_of(listed.begin(), listed.end(), member);
    }
    return false;
  }

  bool operator()(const PercentTerm& term) const {
    // Without an installation id there is no percentile, so the term is false.
    if (!evaluation.facts.installationId) return false;
    const std::uint64_t p =
        percentile(evaluation.sha256, term.seed, *evaluation.facts.installationId);
    // Half-open, so adjacent ranges such as 0 to 25 and 25 to 50 never both hold for one device.
    if (term.between) return term.low <= p && p < term.high;
    return compared(order(p, term.bound), term.comparison);
  }
};

}  // namespace

Result<ConditionExpression> parseCondition(std::string_view text, const TimeZones& zones) {
  // Counted in characters before any parsing, so a 4,097-character text is refused whatever it
  // holds.
  if (const std::size_t length = characterCount(text); length > kMaxExpressionCharacters) {
    return fail("a condition has at most " + grouped(kMaxExpressionCharacters) +
                " characters; this one has " + grouped(length));
  }
  try {
    // A fresh parser per call starts every per-expression counter at zero.
    return Parser(text, zones).expression();
  } catch (Refusal& refusal) {
    return fail(std::move(refusal.message));
  }
}

bool holds(const ConditionExpression& expression, const Evaluation& evaluation) {
  // Stops at the first term that does not hold; the parser always yields at least one term.
  return std::all_of(expression.terms.begin(), expression.terms.end(),
                     [&](const Term& term) { return std::visit(TermHolds{evaluation}, term); });
}

std::uint64_t percentile(platform::Sha256& sha256, std::string_view seed,
                         std::string_view installationId) {
  std::string input;
  input.reserve(seed.size() + 1 + installationId.size());
  // The bytes hashed are the seed, a dot and the id; an empty seed gives ".id".
  input.append(seed).append(".").append(installationId);
  const platform::Sha256Digest digest = sha256.digest(input);
  std::uint64_t value = 0;
  // Reads the first 8 digest bytes big-endian into 64 bits.
  for (int i = 0; i < 8; ++i) value = (value << 8) | digest[i];
  // Gives 0 to 99,999,999, the same micro-percent scale as percent(), so 25% is 25,000,000.
  return value % 100'000'000;
}

int compareVersions(std::string_view a, std::string_view b) {
  // The next part of `text`, taken from it; "0" for an empty or missing part.
  const auto nextPart = [](std::string_view& text) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    // Replacing an empty or missing part by "0" makes "1.2" equal "1.2.0": the third parts are "0"
    // and "0".
    return part.empty() ? std::string_view("0") : part;
  };
  const auto allDigits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), ascii::isDigit);
  };
  // Runs while either side has parts left, so the shorter version is padded with zero parts.
  while (!a.empty() || !b.empty()) {
    std::string_view x = nextPart(a);
    std::string_view y = nextPart(b);
    int result = 0;
    if (allDigits(x) && allDigits(y)) {
      // Numbers of any length: without leading zeros, the longer is larger.
      x.remove_prefix(std::min(x.find_first_not_of('0'), x.size() - 1));
      y.remove_prefix(std::min(y.find_first_not_of('0'), y.size() - 1));
      result = x.size() != y.size() ? order(x.size(), y.size()) : x.compare(y);
    } else {
      // A part with any non-digit compares as text on both sides: "1a" against "10" is greater,
      // since 'a' sorts after '0'.
      result = x.compare(y);
    }
    if (result != 0) return result < 0 ? -1 : 1;
  }
  return 0;
}

}  // namespace host::services::remote_config
