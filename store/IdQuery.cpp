/*
 * Parses a search query into a tree of TIdQueryNode. TLexer cuts the text into tokens on demand,
 * and TParser, a recursive descent parser, looks at one token at a time and builds nodes from it.
 * OR binds weakest, then terms side by side or joined by AND, then exclusion. Errors surface as
 * EIdQueryError with a position counted in characters, for which tokens carry their byte offsets.
 * Each parse has its own lexer and parser, so no state outlives it.
 */
#include "store/IdQuery.h"

#include <charconv>
#include <ctime>
#include <optional>

#include "store/IdSearchTokenizer.h"

EIdQueryError::EIdQueryError(size_t character, const std::string& expected)
    : EIdException("Bad query at character " + std::to_string(character) + ": expected " +
                   expected),
      character_(character) {}

namespace {

constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";
constexpr std::string_view kOpenQuote = "\xE2\x80\x9C";       // “
constexpr std::string_view kCloseQuote = "\xE2\x80\x9D";      // ”
constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";  // ：

// Two terms side by side give no token between them; Conjunction joins them by itself.
enum class TLexeme { End, Open, Close, Or, And, Not, Minus, Term };

// A default token is the end of the query. ValueBegin is set only when Field is.
struct TToken {
  TLexeme Lexeme = TLexeme::End;
  size_t Begin = 0;  // byte offset in the query
  std::string Word;  // a term: the word or the phrase's text
  bool Quoted = false;
  std::string Field;      // the field a term was given, lowercase, or empty
  size_t ValueBegin = 0;  // where the value of a field starts
};

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Changes ASCII letters only, so the bytes of UTF-8 characters pass through unharmed.
std::string Lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// A name not listed here makes no field, so "12:30" stays one ordinary word with its colon. A name
// added here also needs a branch in TParser::Term, or it ends up in DateTerm.
bool IsFieldName(std::string_view name) {
  static constexpr std::string_view kFields[] = {"from",     "to",     "cc",     "subject", "body",
                                                 "filename", "folder", "id",     "thread",  "is",
                                                 "has",      "after",  "before", "date"};
  for (const std::string_view field : kFields) {
    if (name == field) return true;
  }
  return false;
}

// Keeps a view of the query, not a copy, so the text must outlive the lexer.
class TLexer {
 public:
  explicit TLexer(std::string_view query) : query_(query) {}

  // The character (from 1) that byte offset starts.
  size_t CharacterAt(size_t offset) const {
    // Counts the bytes that start a character: in "é(" the parenthesis is at byte 2 but is
    // character 2, as the second byte of "é" is not counted.
    size_t character = 1;
    for (size_t i = 0; i < offset && i < query_.size(); ++i) {
      if ((static_cast<unsigned char>(query_[i]) & 0xC0) != 0x80) ++character;
    }
    return character;
  }

  [[noreturn]] void Fail(size_t offset, const std::string& expected) const {
    throw EIdQueryError(CharacterAt(offset), expected);
  }

  TToken Next() {
    SkipSpaces();
    TToken token;
    // Taken after the blanks, so errors point at the token. At the end it is the query's length,
    // one past the last character.
    token.Begin = at_;
    if (at_ >= query_.size()) return token;
    const char c = query_[at_];
    if (c == '(' || c == ')') {
      ++at_;
      token.Lexeme = c == '(' ? TLexeme::Open : TLexeme::Close;
      return token;
    }
    // A "-" before a blank, a ")" or the end is read as a word. The hyphen in "e-mail" never gets
    // here, because Word takes it along.
    if (c == '-' && StartsTermAt(at_ + 1)) {
      ++at_;
      token.Lexeme = TLexeme::Minus;
      return token;
    }
    token.Lexeme = TLexeme::Term;
    if (QuoteAt(at_)) {
      token.Word = Phrase();
      token.Quoted = true;
      return token;
    }
    // Every delimiter has been dealt with above, so Word moves on by at least one byte. A
    // delimiter added to IsDelimiterAt must be handled before this point too, or Next would return
    // empty words without advancing.
    const std::string word = Word();
    // Operators count only in capitals and unquoted: "or" is a word to search for, and a quoted OR
    // has already been returned as a phrase.
    if (word == "OR" || word == "AND" || word == "NOT") {
      token.Lexeme = word == "OR" ? TLexeme::Or : word == "AND" ? TLexeme::And : TLexeme::Not;
      return token;
    }
    // A field, with an ASCII or a full-width colon (as a Chinese input
    // method types it).
    size_t colon = word.find(':');
    size_t colonLength = 1;
    const size_t wideColon = word.find(kFullWidthColon);
    // npos is the largest value, so this also holds when there is no ASCII colon. With both kinds
    // present, the first one splits.
    if (wideColon < colon) {
      colon = wideColon;
      colonLength = kFullWidthColon.size();
    }
    // Only the first colon splits: "subject:a:b" searches the subject for "a:b".
    if (colon != std::string::npos && IsFieldName(Lowercase(word.substr(0, colon)))) {
      token.Field = Lowercase(word.substr(0, colon));
      token.Word = word.substr(colon + colonLength);
      token.ValueBegin = token.Begin + colon + colonLength;
      // Word stops at a quote, so from:"Ann Lee" arrives here with an empty value and the phrase
      // is read next. A blank after the colon is an error.
      if (token.Word.empty()) {
        if (!QuoteAt(at_)) Fail(at_, "a value after \"" + word + "\"");
        token.Word = Phrase();
        token.Quoted = true;
      }
      return token;
    }
    token.Word = word;
    return token;
  }

 private:
  void SkipSpaces() {
    while (at_ < query_.size()) {
      if (IsSpace(query_[at_])) {
        ++at_;
      } else if (query_.substr(at_, kIdeographicSpace.size()) == kIdeographicSpace) {
        at_ += kIdeographicSpace.size();
      } else {
        break;
      }
    }
  }

  // The length of the quote at offset, or 0.
  size_t QuoteAt(size_t offset) const {
    if (offset >= query_.size()) return 0;
    if (query_[offset] == '"') return 1;
    if (query_.substr(offset, kOpenQuote.size()) == kOpenQuote) return kOpenQuote.size();
    return 0;
  }

  // Whether a term or a group can start at offset: what "-" needs after it
  // to exclude something.
  bool StartsTermAt(size_t offset) const {
    return offset < query_.size() && !IsSpace(query_[offset]) && query_[offset] != ')' &&
           query_.substr(offset, kIdeographicSpace.size()) != kIdeographicSpace;
  }

  // offset must lie within the query, as the byte there is read unchecked.
  bool IsDelimiterAt(size_t offset) const {
    const char c = query_[offset];
    return IsSpace(c) || c == '(' || c == ')' || QuoteAt(offset) != 0 ||
           query_.substr(offset, kIdeographicSpace.size()) == kIdeographicSpace;
  }

  std::string Word() {
    const size_t begin = at_;
    while (at_ < query_.size() && !IsDelimiterAt(at_)) ++at_;
    return std::string(query_.substr(begin, at_ - begin));
  }

  // The text between a quote at at_ and its closing quote: " closes ",
  // ” closes “.
  std::string Phrase() {
    // Kept so that the error for a missing closing quote points at the opening one. There is no
    // escape: the first closing quote ends the phrase.
    const size_t begin = at_;
    const bool ascii = query_[at_] == '"';
    at_ += QuoteAt(at_);
    const size_t end = ascii ? query_.find('"', at_) : query_.find(kCloseQuote, at_);
    if (end == std::string_view::npos) {
      Fail(begin,
           std::string("a closing ") + (ascii ? "\"" : "\xE2\x80\x9D") + " for the quote here");
    }
    std::string text(query_.substr(at_, end - at_));
    at_ = end + (ascii ? 1 : kCloseQuote.size());
    return text;
  }

  std::string_view query_;
  size_t at_ = 0;
};

// ---- Dates ----

struct TDay {
  int Year, Month, Day;
};

std::optional<TDay> ReadDay(std::string_view text) {
  // YYYY-MM-DD exactly.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  const auto number = [&](size_t from, size_t length) -> std::optional<int> {
    int value = 0;
    for (size_t i = from; i < from + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto year = number(0, 4), month = number(5, 2), day = number(8, 2);
  if (!year || !month || !day || *year < 1 || *month < 1 || *month > 12 || *day < 1) {
    return std::nullopt;
  }
  // Days that do not exist are refused, so mktime cannot shift them quietly: 2024-02-29 and
  // 2000-02-29 pass, 2023-02-29 and 1900-02-29 do not.
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
  const int days = kDays[*month - 1] + (*month == 2 && leap ? 1 : 0);
  if (*day > days) return std::nullopt;
  return TDay{*year, *month, *day};
}

// The first second of the day, plus dayOffset days, in local time.
int64_t LocalMidnight(const TDay& day, int dayOffset) {
  std::tm tm{};
  tm.tm_year = day.Year - 1900;
  tm.tm_mon = day.Month - 1;
  // mktime carries a day past the month's end over, so January 31 plus 1 becomes February 1.
  // Adding 86400 seconds instead would be wrong on days when the clocks change.
  tm.tm_mday = day.Day + dayOffset;
  // Lets mktime find out whether summer time applies on that day.
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm));
}

// ---- The parser ----

// Bounds that keep the compiled condition within what the database parses
// (its parser stack and expression depth) and the parser's own recursion
// small.
constexpr int kMaxDepth = 16;
constexpr int kMaxTerms = 200;

TIdQueryNode MakeNode(TIdQueryKind kind, size_t character) {
  TIdQueryNode node;
  node.Kind = kind;
  node.Character = character;
  return node;
}

// Each method starts with token_ at its first token and leaves it at the first one it did not use.
// Reading the first token in the constructor means that it can throw already.
class TParser {
 public:
  explicit TParser(std::string_view query) : lexer_(query) { Advance(); }

  TIdQueryNode Query() {
    if (token_.Lexeme == TLexeme::End) return TIdQueryNode{};
    TIdQueryNode node = Alternatives();
    // Alternatives stops only at the end or at a ")", so a leftover token here is a parenthesis
    // nobody opened.
    if (token_.Lexeme == TLexeme::Close) lexer_.Fail(token_.Begin, "a \"(\" before this \")\"");
    return node;
  }

 private:
  void Advance() { token_ = lexer_.Next(); }

  size_t Character() const { return lexer_.CharacterAt(token_.Begin); }

  TIdQueryNode Alternatives() {
    TIdQueryNode first = Conjunction();
    if (token_.Lexeme != TLexeme::Or) return first;
    // The position is read before first is moved from.
    TIdQueryNode node = MakeNode(TIdQueryKind::Or, first.Character);
    node.Children.push_back(std::move(first));
    // All alternatives become children of one node, so "a OR b OR c" has three children and does
    // not nest deeper with each term.
    while (token_.Lexeme == TLexeme::Or) {
      Advance();
      node.Children.push_back(Conjunction());
    }
    return node;
  }

  bool EndsConjunction() const {
    return token_.Lexeme == TLexeme::End || token_.Lexeme == TLexeme::Close ||
           token_.Lexeme == TLexeme::Or;
  }

  TIdQueryNode Conjunction() {
    std::vector<TIdQueryNode> items;
    // At least one item is demanded, so "()", "a OR" and a leading OR reach Unary, which raises
    // the error.
    while (!EndsConjunction() || items.empty()) {
      // An AND is skipped only after an item, and just one: a leading AND, "a AND" and "a AND AND
      // b" all fail in Unary.
      if (token_.Lexeme == TLexeme::And && !items.empty()) Advance();
      items.push_back(Unary());
    }
    // A single item is returned as it is, without an And node around it.
    if (items.size() == 1) return std::move(items.front());
    TIdQueryNode node = MakeNode(TIdQueryKind::And, items.front().Character);
    node.Children = std::move(items);
    return node;
  }

  // Counts one more group or exclusion around what follows.
  class TNesting {
   public:
    explicit TNesting(TParser& parser) : parser_(parser) {
      // If this throws, the destructor does not run and depth_ stays raised, which does no harm as
      // the exception ends the whole parse.
      if (++parser_.depth_ > kMaxDepth) {
        parser_.lexer_.Fail(parser_.token_.Begin, "at most " + std::to_string(kMaxDepth) +
                                                      " groups and exclusions inside one another");
      }
    }
    ~TNesting() { --parser_.depth_; }
    TNesting(const TNesting&) = delete;
    TNesting& operator=(const TNesting&) = delete;

   private:
    TParser& parser_;
  };

  TIdQueryNode Unary() {
    const size_t character = Character();
    switch (token_.Lexeme) {
      case TLexeme::Minus:
      case TLexeme::Not: {
        // Lives until the case is left, so it covers the recursion: "NOT -(a)" takes three levels,
        // and a 17th one fails.
        const TNesting nesting(*this);
        Advance();
        TIdQueryNode node = MakeNode(TIdQueryKind::Not, character);
        // Takes one item only, so "-a b" excludes a and requires b.
        node.Children.push_back(Unary());
        return node;
      }
      case TLexeme::Open: {
        const TNesting nesting(*this);
        // Advance overwrites token_, so the position is saved for the message about a missing ")".
        const size_t open = token_.Begin;
        Advance();
        TIdQueryNode node = Alternatives();
        if (token_.Lexeme != TLexeme::Close) {
          lexer_.Fail(token_.Begin, "a \")\" for the \"(\" at character " +
                                        std::to_string(lexer_.CharacterAt(open)));
        }
        Advance();
        return node;
      }
      case TLexeme::Term: {
        // Counted over the whole query and not per group: 200 terms pass and the next one fails.
        if (++terms_ > kMaxTerms) {
          lexer_.Fail(token_.Begin, "at most " + std::to_string(kMaxTerms) + " terms");
        }
        // Term reads token_, so the parser may move on only afterwards.
        TIdQueryNode node = Term();
        Advance();
        return node;
      }
      default:
        lexer_.Fail(token_.Begin, "a search term");
    }
  }

  TIdQueryNode Term() {
    const std::string& field = token_.Field;
    if (field.empty()) return TextTerm(TIdQueryField::Any);
    if (field == "from") return TextTerm(TIdQueryField::From);
    if (field == "to") return TextTerm(TIdQueryField::To);
    if (field == "cc") return TextTerm(TIdQueryField::Cc);
    if (field == "subject") return TextTerm(TIdQueryField::Subject);
    if (field == "body") return TextTerm(TIdQueryField::Body);
    if (field == "filename") return TextTerm(TIdQueryField::Filename);
    if (field == "folder") return FolderTerm();
    if (field == "id") return MessageIdTerm();
    if (field == "thread") return ThreadTerm();
    if (field == "is") return FlagTerm();
    if (field == "has") return AttachmentTerm();
    // after, before and date are the field names left.
    return DateTerm();
  }

  TIdQueryNode Node(TIdQueryKind kind) const { return MakeNode(kind, Character()); }

  // Where the value of a field term starts, for errors about it.
  size_t ValueBegin() const { return token_.Field.empty() ? token_.Begin : token_.ValueBegin; }

  TIdQueryNode TextTerm(TIdQueryField field) {
    TIdQueryNode node = Node(TIdQueryKind::Text);
    node.Field = field;
    node.Text = token_.Word;
    // An unquoted "inv*" becomes a prefix search for "inv". A lone "*" and one inside quotes stay
    // part of the text.
    if (!token_.Quoted && node.Text.size() > 1 && node.Text.back() == '*') {
      node.Text.pop_back();
      node.Prefix = true;
    }
    if (SearchTokens(node.Text).empty()) {
      lexer_.Fail(ValueBegin(), "letters, digits or CJK characters to search for");
    }
    return node;
  }

  TIdQueryNode FolderTerm() {
    // Trailing slashes are dropped, so "default/INBOX/" names the same folder as "default/INBOX".
    TIdQueryNode node = Node(TIdQueryKind::Folder);
    node.Text = token_.Word;
    while (node.Text.size() > 1 && node.Text.back() == '/') node.Text.pop_back();
    return node;
  }

  TIdQueryNode MessageIdTerm() {
    TIdQueryNode node = Node(TIdQueryKind::MessageId);
    std::string_view id = token_.Word;
    // Brackets are optional and removed only as a pair; "<>" leaves nothing and is refused below.
    if (id.size() >= 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
    if (id.empty()) lexer_.Fail(ValueBegin(), "a Message-ID after \"id:\"");
    node.Text = std::string(id);
    return node;
  }

  TIdQueryNode ThreadTerm() {
    TIdQueryNode node = Node(TIdQueryKind::Thread);
    const std::string& word = token_.Word;
    // The whole word has to be the number: "12a" stops early, and a number out of range sets
    // error.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), node.Number);
    if (error != std::errc() || end != word.data() + word.size()) {
      lexer_.Fail(ValueBegin(), "a thread number after \"thread:\"");
    }
    return node;
  }

  TIdQueryNode FlagTerm() {
    TIdQueryNode node = Node(TIdQueryKind::Flag);
    const std::string value = Lowercase(token_.Word);
    if (value == "unread") {
      node.Flag = TIdQueryFlag::Unread;
    } else if (value == "flagged") {
      node.Flag = TIdQueryFlag::Flagged;
    } else if (value == "replied") {
      node.Flag = TIdQueryFlag::Replied;
    } else if (value == "draft") {
      node.Flag = TIdQueryFlag::Draft;
    } else {
      lexer_.Fail(ValueBegin(), "unread, flagged, replied or draft after \"is:\"");
    }
    return node;
  }

  TIdQueryNode AttachmentTerm() {
    if (Lowercase(token_.Word) != "attachment") {
      lexer_.Fail(ValueBegin(), "attachment after \"has:\"");
    }
    return Node(TIdQueryKind::HasAttachment);
  }

  TDay Day(std::string_view text, size_t offset) const {
    const auto day = ReadDay(text);
    if (!day) lexer_.Fail(offset, "a day written YYYY-MM-DD");
    return *day;
  }

  TIdQueryNode DateTerm() {
    TIdQueryNode node = Node(TIdQueryKind::DateRange);
    const std::string& field = token_.Field;
    const std::string_view value = token_.Word;
    const size_t begin = ValueBegin();
    if (field == "after") {
      // Starts with the named day itself, as its first second is the bound; before: puts its bound
      // at the same second.
      node.DateFrom = LocalMidnight(Day(value, begin), 0);
    } else if (field == "before") {
      node.DateUntil = LocalMidnight(Day(value, begin), 0);
    } else {
      // date:A..B, date:A.., date:..B, date:A
      const size_t dots = value.find("..");
      // Without ".." both parts are the whole value, so a single day is treated as a range from
      // that day to itself.
      const std::string_view first = value.substr(0, dots);
      const std::string_view last = dots == std::string_view::npos ? value : value.substr(dots + 2);
      if (dots != std::string_view::npos && first.empty() && last.empty()) {
        lexer_.Fail(begin, "a day written YYYY-MM-DD");
      }
      if (!first.empty()) node.DateFrom = LocalMidnight(Day(first, begin), 0);
      if (!last.empty()) {
        // Lets the error point at the second day: in "date:2026-01-01..2026-13-01" it starts at
        // byte 5 + 10 + 2 = 17, which is character 18.
        const size_t lastBegin = dots == std::string_view::npos ? begin : begin + dots + 2;
        // The midnight after the last day, so that day is covered in full. A side left empty keeps
        // the node's default.
        node.DateUntil = LocalMidnight(Day(last, lastBegin), 1);
      }
    }
    return node;
  }

  TLexer lexer_;
  TToken token_;
  int depth_ = 0;
  int terms_ = 0;
};

}  // namespace

// The parser and its view of query end with this call, while the nodes hold their own strings.
TIdQueryNode ParseQuery(std::string_view query) {
  return TParser(query).Query();
}
