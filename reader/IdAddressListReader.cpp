#include "reader/IdAddressListReader.h"

#include <algorithm>
#include <utility>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool IsSpecial(char c) {
  static constexpr std::string_view kSpecials = "()<>@,;:\\\".[]";
  return kSpecials.find(c) != std::string_view::npos;
}

// Bytes of the character at text[i]: a UTF-8 sequence, or for other 8-bit
// text a lead byte and its trail, so that the trail bytes of Big5, GBK and
// Shift_JIS ("@", "\", "[" and "]" among them) are never read as specials.
size_t CharLength(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  if (lead < 0x80) return 1;
  size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length > 1 && i + length <= text.size() &&
      std::all_of(text.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                  text.begin() + static_cast<std::ptrdiff_t>(i + length),
                  [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; })) {
    return length;
  }
  return i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x40 ? 2 : 1;
}

struct TToken {
  enum TKind { tkAtom, tkQuoted, tkBlank, tkSpecial } Kind = tkAtom;
  std::string Text;  // quoted strings without quotes and escapes
  char Special = 0;
};

// Atoms, quoted strings, specials; blanks and comments both as one blank.
std::vector<TToken> Tokens(std::string_view text) {
  std::vector<TToken> tokens;
  const auto blank = [&] {
    if (tokens.empty() || tokens.back().Kind != TToken::tkBlank) tokens.push_back({TToken::tkBlank, {}, 0});
  };
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (IsBlank(c)) {
      blank();
      ++i;
    } else if (c == '(') {
      int depth = 0;
      for (; i < text.size(); i += CharLength(text, i)) {
        if (text[i] == '\\') {
          ++i;
          if (i == text.size()) break;
        } else if (text[i] == '(') {
          ++depth;
        } else if (text[i] == ')' && --depth == 0) {
          ++i;
          break;
        }
      }
      blank();
    } else if (c == '"') {
      TToken quoted{TToken::tkQuoted, {}, 0};
      for (++i; i < text.size() && text[i] != '"';) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        const size_t length = CharLength(text, i);
        quoted.Text.append(text.substr(i, length));
        i += length;
      }
      ++i;  // the closing quote, or past the end
      tokens.push_back(std::move(quoted));
    } else if (IsSpecial(c)) {
      tokens.push_back({TToken::tkSpecial, std::string(1, c), c});
      ++i;
    } else {
      TToken atom{TToken::tkAtom, {}, 0};
      while (i < text.size() && !IsBlank(text[i]) && !IsSpecial(text[i])) {
        const size_t length = CharLength(text, i);
        atom.Text.append(text.substr(i, length));
        i += length;
      }
      tokens.push_back(std::move(atom));
    }
  }
  return tokens;
}

std::string Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

bool NeedsQuotes(std::string_view localPart) {
  return localPart.empty() || std::any_of(localPart.begin(), localPart.end(), [](char c) {
           return IsBlank(c) || (IsSpecial(c) && c != '.') || static_cast<unsigned char>(c) < 32;
         });
}

// Gathers the tokens of one entry and turns them into addresses.
class TListReader {
 public:
  TListReader(std::string_view header, TIdDefects& defects) : header_(header), defects_(defects) {}

  std::vector<TIdReadAddress> Read(const std::vector<TToken>& tokens) {
    for (const TToken& token : tokens) {
      if (inAngle_) {
        AngleToken(token);
      } else {
        OutsideToken(token);
      }
    }
    if (inAngle_) Defect("angle bracket not closed");
    EndEntry();
    return std::move(addresses_);
  }

 private:
  void Defect(const std::string& what) { AddDefect(defects_, what + " in " + std::string(header_)); }

  void OutsideToken(const TToken& token) {
    if (token.Kind == TToken::tkBlank) {
      if (!phrase_.empty()) pendingBlank_ = true;
      return;
    }
    if (token.Kind == TToken::tkSpecial) {
      switch (token.Special) {
        case ',':
        case ';':  // the end of a group ends its last entry
          EndEntry();
          return;
        case ':':
          if (!hasAngle_) {  // a group's name is dropped
            ClearEntry();
            return;
          }
          break;
        case '<':
          if (hasAngle_) {
            // A second address with no comma before it: the entry so far
            // is one address, what follows the next.
            Defect("addresses without a comma between them");
            std::string next = std::move(trailing_);
            trailing_.clear();
            EndEntry();
            phrase_ = std::move(next);
          }
          inAngle_ = true;
          hasAngle_ = true;
          pendingBlank_ = false;
          return;
        case '>':
          Defect("stray angle bracket");
          return;
        default:
          break;
      }
    }
    if (hasAngle_) {
      // Words after the address: more of the display name.
      if (!trailing_.empty() && pendingBlank_) trailing_ += ' ';
      trailing_ += token.Text;
      pendingBlank_ = false;
      return;
    }
    if (pendingBlank_) phrase_ += ' ';
    pendingBlank_ = false;
    phrase_ += token.Text;
    if (token.Kind == TToken::tkQuoted) {
      compact_ += NeedsQuotes(token.Text) ? "\"" + token.Text + "\"" : token.Text;
    } else {
      compact_ += token.Text;
      if (token.Special == '@') sawAt_ = true;
    }
    hasWords_ = true;
  }

  void AngleToken(const TToken& token) {
    if (token.Kind == TToken::tkBlank) return;
    if (token.Kind == TToken::tkSpecial && token.Special == '>') {
      inAngle_ = false;
      pendingBlank_ = false;
      return;
    }
    if (token.Kind == TToken::tkSpecial && token.Special == '<') return;
    if (token.Kind == TToken::tkSpecial && (token.Special == ',' || token.Special == ':') &&
        !angle_.empty() && angle_.front() == '@') {
      // A source route ("<@relay,@relay:mary@example.net>") is dropped.
      if (token.Special == ':') {
        Defect("route dropped from an address");
        angle_.clear();
      } else {
        angle_ += ',';
      }
      return;
    }
    if (token.Kind == TToken::tkSpecial && token.Special == ',') {
      Defect("angle bracket not closed");
      inAngle_ = false;
      EndEntry();
      return;
    }
    if (token.Kind == TToken::tkQuoted) {
      angle_ += NeedsQuotes(token.Text) ? "\"" + token.Text + "\"" : token.Text;
    } else {
      angle_ += token.Text;
    }
  }

  void EndEntry() {
    TIdReadAddress address;
    if (hasAngle_) {
      address.Address = angle_;
      address.Name = Trim(phrase_);
      if (!trailing_.empty()) address.Name += (address.Name.empty() ? "" : " ") + trailing_;
      if (address.Address.empty() && address.Name.empty()) {
        ClearEntry();
        return;
      }
    } else if (hasWords_) {
      // A bare address; written as words without an at sign it is a
      // local name without a domain.
      if (!sawAt_) Defect("address without a domain");
      address.Address = sawAt_ ? compact_ : Trim(phrase_);
    } else {
      ClearEntry();
      return;
    }
    if (address.Address.find('@') == std::string::npos && hasAngle_ && !address.Address.empty()) {
      Defect("address without a domain");
    }
    addresses_.push_back(std::move(address));
    ClearEntry();
  }

  void ClearEntry() {
    phrase_.clear();
    compact_.clear();
    angle_.clear();
    trailing_.clear();
    hasAngle_ = false;
    hasWords_ = false;
    sawAt_ = false;
    pendingBlank_ = false;
  }

  std::string_view header_;
  TIdDefects& defects_;
  std::vector<TIdReadAddress> addresses_;
  // The entry being read: its words as a display name (blanks kept) and
  // as an address (blanks dropped), and the address in angle brackets.
  std::string phrase_;
  std::string compact_;
  std::string angle_;
  std::string trailing_;
  bool inAngle_ = false;
  bool hasAngle_ = false;
  bool hasWords_ = false;
  bool sawAt_ = false;
  bool pendingBlank_ = false;
};

}  // namespace

std::vector<TIdReadAddress> ReadAddressList(std::string_view text, std::string_view header,
                                            TIdDefects& defects) {
  return TListReader(header, defects).Read(Tokens(text));
}
