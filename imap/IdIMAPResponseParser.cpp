/*
 * Builds IMAP responses from bytes that arrive in pieces of any size. Feed hands them to FeedLine
 * or FeedLiteral by mode; a finished line goes through EndSegment to ParseHeader if it starts a
 * response, or to ParseValues if it goes on after a literal. Lists still open wait on stack_,
 * whose bottom entry collects the top-level values, so nesting survives a literal in its midst.
 * Finish moves the result to done_, and Feed takes nothing more until that is emptied. Any failure
 * resets the parser before the exception leaves it.
 */
#include "imap/IdIMAPResponseParser.h"

#include <charconv>
#include <cstring>

namespace {

// BODYSTRUCTURE nests a list per MIME level; a server sending more than
// this is not describing a message.
constexpr size_t kMaxListDepth = 64;
// Digits of a literal's size: 2^63 has 19.
constexpr size_t kMaxSizeDigits = 19;

// Room the line buffer keeps from one line to the next.
constexpr size_t kKeptLineRoom = 64 * 1024;

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperText(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = Upper(c);
  return result;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Fails on empty text, on signs and on values past 64 bits: 18446744073709551615 is read, one more
// is refused.
bool ParseUnsigned(std::string_view text, uint64_t& value) {
  if (!IsDigits(text)) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

// A short, printable view of a line for an error message.
std::string Excerpt(std::string_view line, size_t position) {
  // The position must not lie past the line's end, or substr throws. For position 100 in a line of
  // 200 bytes, bytes 60 to 139 are shown with dots on both sides.
  const size_t start = position > 40 ? position - 40 : 0;
  const std::string_view part = line.substr(start, 80);
  std::string shown = start > 0 ? "..." : "";
  for (const char c : part) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 15];
    } else {
      shown += c;
    }
  }
  if (start + part.size() < line.size()) shown += "...";
  return shown;
}

TIdIMAPValue MakeValue(TIdIMAPValue::TKind kind) {
  TIdIMAPValue value;
  value.Kind = kind;
  return value;
}

bool IsStatusName(std::string_view name) {
  return name == "OK" || name == "NO" || name == "BAD" || name == "BYE" || name == "PREAUTH";
}

}  // namespace

bool TIdIMAPValue::IsNumber() const {
  uint64_t value = 0;
  // Only atoms count, so a quoted "5" is text and not a number.
  return Kind == vkAtom && ParseUnsigned(Text, value);
}

uint64_t TIdIMAPValue::Number(const char* what) const {
  uint64_t value = 0;
  if (Kind != vkAtom || !ParseUnsigned(Text, value)) {
    throw EIdIMAPSyntaxError(std::string("Malformed IMAP response: expected a number for ") + what +
                             ", got \"" + Excerpt(Text, 0) + "\".");
  }
  return value;
}

bool TIdIMAPResponse::IsStatus() const {
  // A numbered response is not a status even if its name is OK, so "* 3 OK" is read as values.
  return Kind != rkContinuation && !Numbered && IsStatusName(Name);
}

// Blanks and parentheses both just separate words, so "(\Answered \Flagged)" gives two words and
// any nesting is lost.
std::vector<std::string> TIdIMAPResponse::CodeWords() const {
  std::vector<std::string> words;
  std::string word;
  for (const char c : CodeArguments) {
    if (c == ' ' || c == '(' || c == ')') {
      if (!word.empty()) words.push_back(std::move(word));
      // A moved-from string has no promised content, so it is cleared before the next word.
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool TIdIMAPResponseParser::Idle() const {
  return mode_ == TMode::Header && line_.empty() && current_ == nullptr && done_ == nullptr;
}

// Drops a half-built response and one that is finished but not yet taken. The limits, the sink and
// keepLines_ stay as they were set.
void TIdIMAPResponseParser::Reset() {
  mode_ = TMode::Header;
  line_.clear();
  responseBytes_ = 0;
  heldBytes_ = 0;
  current_.reset();
  stack_.clear();
  literalLeft_ = 0;
  inLiteral_ = false;
  literalStream_ = nullptr;
  done_.reset();
}

// Returns how many bytes were used. That is less than size when a response ends early; the
// remaining bytes belong to the next one and must be fed again after the finished one is taken.
size_t TIdIMAPResponseParser::Feed(const char* data, size_t size) {
  size_t used = 0;
  try {
    while (used < size && done_ == nullptr) {
      used += mode_ == TMode::Literal ? FeedLiteral(data + used, size - used)
                                      : FeedLine(data + used, size - used);
    }
  } catch (...) {
    // Fail has already reset by now, but a sink, a stream or an allocation can throw too, and
    // would otherwise leave a half-read response behind.
    Reset();
    throw;
  }
  return used;
}

size_t TIdIMAPResponseParser::FeedLine(const char* data, size_t size) {
  const auto* lineFeed = static_cast<const char*>(std::memchr(data, '\n', size));
  const size_t take = lineFeed == nullptr ? size : static_cast<size_t>(lineFeed - data);
  // Counts the response's earlier lines, what is gathered of this one and the new bytes, before
  // anything is copied. A line without an end thus cannot grow past the limit.
  if (responseBytes_ + line_.size() + take > maxLineBytes_) {
    Fail("a response of at most " + std::to_string(maxLineBytes_) + " bytes outside its literals",
         line_, line_.size());
  }
  line_.append(data, take);
  if (lineFeed == nullptr) return size;
  // Looked for in line_ rather than in the new data, as CR and LF may come in separate calls. A
  // bare LF ends a line as well.
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  EndSegment();
  return take + 1;
}

size_t TIdIMAPResponseParser::FeedLiteral(const char* data, size_t size) {
  // Takes no more than the literal still needs; what follows in the same data is the rest of the
  // response's line.
  const size_t take = literalLeft_ < size ? static_cast<size_t>(literalLeft_) : size;
  if (literalStream_ != nullptr) {
    literalStream_->WriteBuffer(data, static_cast<int64_t>(take));
  } else {
    // StartLiteral put the literal's value last in the innermost open list, and nothing is added
    // until its bytes are complete.
    stack_.back().Items.back().Text.append(data, take);
  }
  literalLeft_ -= take;
  if (literalLeft_ == 0) {
    literalStream_ = nullptr;
    mode_ = TMode::Values;
  }
  return take;
}

void TIdIMAPResponseParser::EndSegment() {
  // Parsed where it was gathered, then cleared: the buffer keeps its room
  // for the next line instead of a new one per line (unless a long one
  // made it large).
  const std::string_view line = line_;
  if (line.find('\0') != std::string_view::npos) {
    Fail("a line without NUL bytes", line, line.find('\0'));
  }
  // Added up over all lines of a response, so splitting it with many literals does not get round
  // FeedLine's limit. Finish sets it back to zero.
  responseBytes_ += line.size();
  if (mode_ == TMode::Header) {
    ParseHeader(line);
  } else {
    if (keepLines_) current_->Lines.emplace_back(line);
    ParseValues(line, 0);
  }
  if (line_.capacity() > kKeptLineRoom) {
    std::string().swap(line_);
  } else {
    line_.clear();
  }
}

void TIdIMAPResponseParser::ParseHeader(std::string_view line) {
  current_ = std::make_unique<TIdIMAPResponse>();
  // The bottom list stands for the response itself and is never closed by a ')'.
  stack_.assign(1, MakeValue(TIdIMAPValue::vkList));
  if (keepLines_) current_->Lines.emplace_back(line);
  if (line.empty()) Fail("a tag, '*' or '+'", line, 0);
  if (line[0] == '+') {
    current_->Kind = TIdIMAPResponse::rkContinuation;
    // "+ idling" and "+idling" both give "idling"; a lone "+" gives empty text.
    current_->Text = std::string(line.substr(line.size() > 1 && line[1] == ' ' ? 2 : 1));
    Finish();
    return;
  }
  size_t position = line.find(' ');
  if (position == std::string_view::npos) position = line.size();
  if (line[0] == '*') {
    if (position != 1) Fail("a space after '*'", line, 1);
    current_->Kind = TIdIMAPResponse::rkUntagged;
  } else {
    current_->Kind = TIdIMAPResponse::rkTagged;
    current_->Tag = std::string(line.substr(0, position));
    for (size_t i = 0; i < position; ++i) {
      const auto c = static_cast<unsigned char>(line[i]);
      if (c <= 0x20 || c >= 0x7f || std::strchr("(){%*\"\\", c) != nullptr) {
        Fail("a tag of letters and digits", line, i);
      }
    }
  }
  if (position >= line.size()) Fail("a space after the tag", line, position);
  ++position;
  size_t end = line.find(' ', position);
  if (end == std::string_view::npos) end = line.size();
  std::string_view word = line.substr(position, end - position);
  if (current_->Kind == TIdIMAPResponse::rkUntagged && IsDigits(word)) {
    uint64_t number = 0;
    // Parsed in 64 bits first, so that 4294967296 is refused instead of wrapping to 0 in the
    // 32-bit field.
    if (!ParseUnsigned(word, number) || number > UINT32_MAX) {
      Fail("a message number below 2^32", line, position);
    }
    current_->Numbered = true;
    current_->Number = static_cast<uint32_t>(number);
    if (end >= line.size()) Fail("a response name after the number", line, end);
    // For "* 12 FETCH (FLAGS ())" the number is 12, the name then runs from byte 5 to 9, and end
    // is 10, where the values are read from.
    position = end + 1;
    end = line.find(' ', position);
    if (end == std::string_view::npos) end = line.size();
    word = line.substr(position, end - position);
  }
  if (word.empty()) Fail("a response name", line, position);
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.' && c != '_') {
      Fail("a response name of letters", line, position + i);
    }
  }
  current_->Name = UpperText(word);
  const std::string_view rest = end < line.size() ? line.substr(end + 1) : std::string_view();
  if (current_->IsStatus()) {
    ParseStatusText(rest);
    Finish();
    return;
  }
  if (current_->Kind == TIdIMAPResponse::rkTagged)
    Fail("OK, NO or BAD after the tag", line, position);
  mode_ = TMode::Values;
  // Starts at the blank after the name, which ParseValues skips. If the line ends there, the
  // response finishes with no values.
  ParseValues(line, end);
}

// "[UIDNEXT 4392] Predicted" gives the code UIDNEXT, the arguments "4392" and the text
// "Predicted". Without a leading '[' everything is text. Byte positions in errors count from the
// start of rest, not of the line.
void TIdIMAPResponseParser::ParseStatusText(std::string_view rest) {
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) Fail("']' ending the response code", rest, rest.size());
    const std::string_view inside = rest.substr(1, close - 1);
    const size_t blank = inside.find(' ');
    current_->Code = UpperText(inside.substr(0, blank));
    if (current_->Code.empty()) Fail("a response code's name", rest, 1);
    if (blank != std::string_view::npos)
      current_->CodeArguments = std::string(inside.substr(blank + 1));
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
  }
  current_->Text = std::string(rest);
}

// Reads one line's values into the innermost open list. Blanks are skipped and not required, so
// "(a)(b)" gives two lists.
void TIdIMAPResponseParser::ParseValues(std::string_view line, size_t position) {
  while (position < line.size()) {
    const char c = line[position];
    if (c == ' ') {
      ++position;
    } else if (c == '(') {
      // The stack also holds the bottom list, so 64 nested lists make a size of 65 and the next
      // '(' fails.
      if (stack_.size() > kMaxListDepth) {
        Fail("lists nested at most " + std::to_string(kMaxListDepth) + " deep", line, position);
      }
      stack_.push_back(MakeValue(TIdIMAPValue::vkList));
      ++position;
    } else if (c == ')') {
      if (stack_.size() == 1) Fail("a value, not a ')' that closes no list", line, position);
      // A list joins its parent only when closed, so until then the parent's Items lack it.
      TIdIMAPValue list = std::move(stack_.back());
      stack_.pop_back();
      AddValue(std::move(list));
      ++position;
    } else if (c == '"') {
      position = ParseQuoted(line, position);
    } else if (c == '{') {
      StartLiteral(line, position, false);
      // A literal ends its line but not the response: open lists stay on the stack, and the check
      // and Finish below must wait for a later line.
      return;
    } else if (c == '~' && position + 1 < line.size() && line[position + 1] == '{') {
      StartLiteral(line, position + 1, true);
      return;
    } else {
      position = ParseAtom(line, position);
    }
  }
  if (stack_.size() > 1) Fail("')' closing a list", line, line.size());
  Finish();
}

size_t TIdIMAPResponseParser::ParseQuoted(std::string_view line, size_t position) {
  TIdIMAPValue value = MakeValue(TIdIMAPValue::vkQuoted);
  for (size_t i = position + 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      AddValue(std::move(value));
      return i + 1;
    }
    // Whatever follows a backslash is taken as it is, so \" does not end the string. A backslash
    // at the line's end breaks out to the failure below.
    if (c == '\\') {
      if (++i == line.size()) break;
      value.Text += line[i];
    } else {
      value.Text += c;
    }
  }
  Fail("a '\"' closing the quoted string", line, line.size());
}

// Must be called on a character ParseValues has no other case for; the atom then takes at least
// one byte or fails, which keeps that loop moving.
size_t TIdIMAPResponseParser::ParseAtom(std::string_view line, size_t position) {
  const size_t start = position;
  while (position < line.size()) {
    const auto c = static_cast<unsigned char>(line[position]);
    if (c == ' ' || c == '(' || c == ')') break;
    if (c < 0x20 || c == 0x7f || c == '"' || c == '{') Fail("an atom character", line, position);
    if (c == '[') {
      // A section ("BODY[HEADER.FIELDS (MESSAGE-ID)]") belongs to its atom,
      // blanks and parentheses included.
      const size_t close = line.find(']', position);
      if (close == std::string_view::npos) Fail("']' closing a section", line, line.size());
      position = close + 1;
      continue;
    }
    ++position;
  }
  TIdIMAPValue value = MakeValue(TIdIMAPValue::vkAtom);
  value.Text = std::string(line.substr(start, position - start));
  // NIL counts in any letter case, but only as an atom: a quoted "NIL" does not come through here
  // and stays text.
  if (value.Text.size() == 3 && UpperText(value.Text) == "NIL") {
    value.Kind = TIdIMAPValue::vkNil;
    value.Text.clear();
  }
  AddValue(std::move(value));
  return position;
}

void TIdIMAPResponseParser::StartLiteral(std::string_view line, size_t position, bool binary) {
  (void)binary;  // a literal8 may hold NUL; its bytes are taken as they are either way
  const size_t close = line.find('}', position);
  if (close == std::string_view::npos) Fail("'}' closing a literal's size", line, line.size());
  const std::string_view digits = line.substr(position + 1, close - position - 1);
  uint64_t size = 0;
  // Nineteen digits always fit in 64 bits, as 9999999999999999999 is below 2^64. Leading zeros
  // count as digits too.
  if (digits.size() > kMaxSizeDigits || !ParseUnsigned(digits, size)) {
    Fail("a literal's size in digits", line, position + 1);
  }
  if (close + 1 != line.size()) Fail("the line's end after a literal's size", line, close + 1);
  // Asked before the literal's own value is added, so the sink sees only the items before it in
  // the same list, such as the BODY[] atom that names it. A null result means the bytes are kept
  // in memory.
  TStream* stream =
      sink_ != nullptr ? sink_->OpenLiteral(*current_, stack_.back().Items, size) : nullptr;
  // Many literals in one response would be held all together.
  if (stream == nullptr && size > maxHeldLiteral_ - heldBytes_) {
    Fail("a literal of at most " + std::to_string(maxHeldLiteral_ - heldBytes_) + " bytes here",
         line, position + 1);
  }
  if (stream == nullptr) heldBytes_ += size;
  TIdIMAPValue value = MakeValue(TIdIMAPValue::vkLiteral);
  value.LiteralSize = size;
  value.Streamed = stream != nullptr;
  if (stream == nullptr) value.Text.reserve(static_cast<size_t>(size));
  AddValue(std::move(value));
  literalStream_ = stream;
  literalLeft_ = size;
  // An empty literal has no bytes to wait for, and FeedLiteral would have nothing to count down,
  // so the next line is read at once.
  mode_ = size > 0 ? TMode::Literal : TMode::Values;
}

void TIdIMAPResponseParser::AddValue(TIdIMAPValue value) {
  stack_.back().Items.push_back(std::move(value));
}

void TIdIMAPResponseParser::Finish() {
  // The stack must still hold its bottom list here; its items become the response's values.
  if (!stack_.empty()) current_->Values = std::move(stack_[0].Items);
  stack_.clear();
  done_ = std::move(current_);
  mode_ = TMode::Header;
  responseBytes_ = 0;
  heldBytes_ = 0;
}

void TIdIMAPResponseParser::Fail(const std::string& expected, std::string_view line,
                                 size_t position) {
  // The message is built before Reset, because line is often a view of line_, which Reset clears.
  std::string message = "Malformed IMAP response: expected " + expected + " at byte " +
                        std::to_string(position) + " of \"" + Excerpt(line, position) + "\".";
  Reset();
  throw EIdIMAPSyntaxError(std::move(message));
}
