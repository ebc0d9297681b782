#include "message/IdEMailAddress.h"

#include <algorithm>
#include <array>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace {

constexpr std::string_view kAtomChars =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890!#$%&'*+-/=?_`{}|~";

// Characters that end a piece of the text, chosen by the parser's state.
constexpr std::string_view kPlainSpecials = "(\"< @\t";
constexpr std::string_view kCommentSpecials = "()\\";
constexpr std::string_view kQuoteSpecials = "\"\\";
constexpr std::string_view kBracketDomainSpecials = ".>(";
constexpr std::string_view kDomainSpecials = ".( ";
constexpr std::string_view kAddressSpecials = "\"(@>";

constexpr std::string_view kListSpecials = ":;(\", \t";

constexpr std::array<bool, 256> MakeCharTable(std::string_view chars) {
  std::array<bool, 256> table{};
  for (const char c : chars) table[static_cast<unsigned char>(c)] = true;
  return table;
}
constexpr std::array<bool, 256> kIsAtomChar = MakeCharTable(kAtomChars);

bool IsAtomChar(char c) {
  return kIsAtomChar[static_cast<unsigned char>(c)];
}
bool IsNameChar(char c) {
  return c == ' ' || IsAtomChar(c);
}
bool IsEscapedChar(char c) {
  return c == '\\' || c == '"';
}
bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimView(std::string_view text) {
  text = TrimLeft(text);
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// Trims field from position from onwards, leaving what comes before alone.
// Costs only what it removes, so repeated trims of a long field stay cheap.
void TrimTail(std::string& field, size_t from) {
  from = std::min(from, field.size());
  while (field.size() > from && IsBlankOrControl(field.back())) field.pop_back();
  size_t firstKept = from;
  while (firstKept < field.size() && IsBlankOrControl(field[firstKept])) ++firstKept;
  field.erase(from, firstKept - from);
}

// The first of specials in text as a character of its own: the second byte
// of a double-byte character is never taken for one.
size_t FindSpecial(std::string_view text, std::string_view specials,
                   TCodePage codePage = ProcessCodePage()) {
  for (size_t i = 0; i < text.size(); i += CharLength(text, i, codePage)) {
    if (specials.find(text[i]) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// The item's text read in codePage, or in the process code page when none
// is given.
void SetItemText(TIdEMailAddressItem& item, std::string_view text,
                 std::optional<TCodePage> codePage) {
  if (codePage) {
    item.SetTextInCodePage(text, *codePage);
  } else {
    item.SetText(text);
  }
}

size_t FindLastAtSign(std::string_view text) {
  size_t last = std::string_view::npos;
  for (size_t i = 0; i < text.size(); i += CharLength(text, i)) {
    if (text[i] == '@') last = i;
  }
  return last;
}

// text in double quotes, a backslash before each escaped character. Works
// byte by byte, as quoted strings of mail headers are read.
std::string Quoted(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 8);
  quoted += '"';
  for (const char c : text) {
    if (IsEscapedChar(c)) quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// Parses one address text into an address and a display name. Consumes the
// text from the front ("the rest") piece by piece; each piece ends at a
// special character, whose handler decides where the piece goes.
class TAddressTextParser {
 public:
  TAddressTextParser(std::string& address, std::string& name, TCodePage codePage)
      : address_(address), name_(name), codePage_(codePage) {}

  void Parse(std::string_view text) {
    rest_ = TrimView(text);
    if (rest_.empty()) return;
    size_t special = FindSpecial(rest_, kPlainSpecials, codePage_);
    if (special == std::string_view::npos) {
      address_ = rest_;
      return;
    }
    while (special != std::string_view::npos) {
      Handle(special);
      special = FindSpecial(rest_, NextSpecials(), codePage_);
    }
    if (inAddress_ && !inBrackets_) address_ += TrimView(rest_);
  }

 private:
  std::string_view NextSpecials() const {
    if (commentDepth_ > 0) return kCommentSpecials;
    if (inQuote_) return kQuoteSpecials;
    if (afterAt_) return inBrackets_ ? kBracketDomainSpecials : kDomainSpecials;
    if (inAddress_) return kAddressSpecials;
    return kPlainSpecials;
  }

  void Handle(size_t p) {
    switch (rest_[p]) {
      case ' ':
      case '\t':
        return OnBlank(p);
      case '(':
        return OnOpenParenthesis(p);
      case ')':
        return OnCloseParenthesis(p);
      case '"':
        return OnQuote(p);
      case '<':
        return OnLessThan(p);
      case '>':
        return OnGreaterThan(p);
      case '@':
        return OnAtSign(p);
      case '.':
        return OnFullStop(p);
      case '\\':
        return OnBackslash(p);
    }
  }

  std::string_view Prefix(size_t p) const { return rest_.substr(0, p); }
  void Drop(size_t count) { rest_.remove_prefix(std::min(count, rest_.size())); }
  // Where quoted text goes: inside angle brackets it is part of the address.
  std::string& QuoteField() { return inBrackets_ ? address_ : name_; }

  void OnBlank(size_t p) {
    if (p > 0) {
      if (afterAt_) {
        address_ += TrimView(Prefix(p));
      } else {
        name_ += rest_.substr(0, p + 1);
      }
    }
    Drop(p + 1);
  }

  void OnOpenParenthesis(size_t p) {
    ++commentDepth_;
    // Inside a comment the text before a nested parenthesis is comment text
    // too, and goes nowhere.
    if (p > 0 && commentDepth_ == 1) {
      if (inAddress_) {
        address_ += TrimView(Prefix(p));
      } else {
        name_ += Prefix(p);
      }
    }
    Drop(p + 1);
  }

  void OnCloseParenthesis(size_t p) {
    --commentDepth_;
    Drop(p + 1);  // a comment never reaches the address or the name
  }

  void OnQuote(size_t p) {
    if (inQuote_) {
      // The quoted text is trimmed as a whole, so blanks next to escaped
      // characters inside it stay.
      std::string& field = QuoteField();
      field += Prefix(p);
      TrimTail(field, quoteStart_);
      inQuote_ = false;
    } else {
      // Text glued to the front of an opening quote (ab"cd") is kept and
      // joined to the quoted text.
      if (p > 0) QuoteField() += TrimView(Prefix(p));
      quoteStart_ = QuoteField().size();
      inQuote_ = true;
    }
    Drop(p + 1);
  }

  void OnLessThan(size_t p) {
    if (p > 0) name_ += Prefix(p);
    TrimTail(name_, 0);
    inBrackets_ = true;
    inAddress_ = true;
    Drop(p + 1);
  }

  void OnGreaterThan(size_t p) {
    inAddress_ = false;
    afterAt_ = false;
    address_ += TrimView(Prefix(p));
    Drop(p + 1);
  }

  void OnAtSign(size_t p) {
    afterAt_ = true;
    if (!inAddress_) {
      if (inBrackets_) throw EIdEmailParseError("@ Outside address");
      inAddress_ = true;
    }
    address_ += rest_.substr(0, p + 1);
    Drop(p + 1);
  }

  void OnFullStop(size_t p) {
    if (inBrackets_) {
      address_ += TrimView(Prefix(p));
      address_ += '.';
      Drop(p + 1);
      rest_ = TrimLeft(rest_);
    } else {
      address_ += rest_.substr(0, p + 1);
      Drop(p + 1);
    }
  }

  void OnBackslash(size_t p) {
    const size_t escapedLength = CharLength(rest_, p + 1, codePage_);
    if (inQuote_) {
      std::string& field = inAddress_ ? address_ : name_;
      field += Prefix(p);
      field += rest_.substr(p + 1, escapedLength);
    }
    Drop(p + 1 + escapedLength);
  }

  std::string& address_;
  std::string& name_;
  const TCodePage codePage_;
  std::string_view rest_;
  bool inAddress_ = false;
  bool inBrackets_ = false;
  bool inQuote_ = false;
  bool afterAt_ = false;
  int commentDepth_ = 0;
  size_t quoteStart_ = 0;
};

// The text of one list entry as it is gathered; knows without rescanning
// whether it holds anything but blanks and control characters.
class TListEntry {
 public:
  void Append(std::string_view piece) {
    text_ += piece;
    if (!hasText_) hasText_ = !TrimView(piece).empty();
  }
  void Clear() {
    text_.clear();
    hasText_ = false;
  }
  const std::string& Text() const { return text_; }
  bool HasText() const { return hasText_; }

 private:
  std::string text_;
  bool hasText_ = false;
};

}  // namespace

std::string TIdEMailAddressItem::Text() const {
  std::string addressPart;
  if (address_.empty()) {
    if (!name_.empty()) addressPart = "<>";
  } else {
    std::string_view localPart;
    std::string_view domainPart;
    const size_t at = FindLastAtSign(address_);
    if (at != std::string_view::npos) {
      localPart = std::string_view(address_).substr(0, at);
      domainPart = std::string_view(address_).substr(at);
    }
    const auto firstOther = std::find_if_not(localPart.begin(), localPart.end(), IsAtomChar);
    if (firstOther == localPart.end() || *firstOther == '.') {
      addressPart = std::string(localPart) + std::string(domainPart);
      if (!name_.empty()) addressPart = "<" + addressPart + ">";
    } else {
      addressPart = "<" + Quoted(localPart) + std::string(domainPart) + ">";
    }
  }

  if (name_.empty() || name_ == UpperCase(address_)) return addressPart;
  const bool plainName = std::all_of(name_.begin(), name_.end(), IsNameChar);
  return (plainName ? name_ : Quoted(name_)) + " " + addressPart;
}

void TIdEMailAddressItem::SetText(std::string_view text) {
  address_.clear();
  name_.clear();
  nameCodePage_.reset();
  TAddressTextParser(address_, name_, ProcessCodePage()).Parse(text);
}

void TIdEMailAddressItem::SetTextInCodePage(std::string_view text, TCodePage codePage) {
  address_.clear();
  name_.clear();
  nameCodePage_ = codePage;
  TAddressTextParser(address_, name_, codePage).Parse(text);
}

void TIdEMailAddressList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) {
    throw EStringListError(Format("List index out of bounds (%d)", {IntToStr(index)}));
  }
}

TIdEMailAddressItem& TIdEMailAddressList::Items(int index) {
  CheckIndex(index);
  return *items_[static_cast<size_t>(index)];
}

const TIdEMailAddressItem& TIdEMailAddressList::Items(int index) const {
  CheckIndex(index);
  return *items_[static_cast<size_t>(index)];
}

TIdEMailAddressItem& TIdEMailAddressList::Add() {
  items_.push_back(std::make_unique<TIdEMailAddressItem>());
  return *items_.back();
}

void TIdEMailAddressList::Delete(int index) {
  CheckIndex(index);
  items_.erase(items_.begin() + index);
}

void TIdEMailAddressList::AddEntry(std::string_view entry, std::optional<TCodePage> codePage) {
  TIdEMailAddressItem& item = Add();
  // On a parse error the item stays as far as it got.
  SetItemText(item, entry, codePage);
  const std::string text = item.Text();
  const std::string_view trimmed = TrimView(text);
  if (trimmed.empty() || trimmed == "<>") items_.pop_back();
}

void TIdEMailAddressList::SetAddressListText(std::string_view text) {
  ParseList(text, std::nullopt);
}

void TIdEMailAddressList::SetAddressListTextInCodePage(std::string_view text,
                                                       TCodePage codePage) {
  ParseList(text, codePage);
}

void TIdEMailAddressList::ParseList(std::string_view text, std::optional<TCodePage> given) {
  Clear();
  if (TrimView(text).empty()) return;
  const TCodePage codePage = given.value_or(ProcessCodePage());
  size_t special = FindSpecial(text, kListSpecials, codePage);
  if (special == std::string_view::npos) {
    // A single entry stays whatever it yields, a bare word included.
    SetItemText(Add(), TrimLeft(text), given);
    return;
  }

  std::string_view rest = text;
  TListEntry entry;
  bool inQuote = false;
  int commentDepth = 0;
  const auto moveToEntry = [&](size_t count) {
    count = std::min(count, rest.size());
    entry.Append(rest.substr(0, count));
    rest.remove_prefix(count);
  };

  while (special != std::string_view::npos) {
    switch (rest[special]) {
      case ' ':
      case '\t':
        moveToEntry(special + 1);
        break;
      case '"':
        moveToEntry(special + 1);
        inQuote = !inQuote;
        break;
      case '(':
        moveToEntry(special + 1);
        ++commentDepth;
        break;
      case ')':
        moveToEntry(special + 1);
        --commentDepth;
        break;
      case ',':
        moveToEntry(special);
        rest.remove_prefix(1);
        AddEntry(entry.Text(), given);
        entry.Clear();
        break;
      case ':':  // a group's name is dropped
        rest.remove_prefix(special + 1);
        entry.Clear();
        break;
      case ';':
        moveToEntry(special);
        rest.remove_prefix(1);
        if (entry.HasText()) {
          AddEntry(TrimLeft(entry.Text()), given);
          entry.Clear();
        }
        break;
      case '\\':
        moveToEntry(special + 1 + CharLength(rest, special + 1, codePage));
        break;
    }
    const std::string_view specials = commentDepth > 0 ? kCommentSpecials
                                      : inQuote        ? kQuoteSpecials
                                                       : kListSpecials;
    special = FindSpecial(rest, specials, codePage);
  }

  if (!entry.HasText() && TrimView(rest).empty()) return;
  entry.Append(rest);
  AddEntry(TrimLeft(entry.Text()), given);
}
