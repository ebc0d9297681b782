/*
 * Strips reply and forward prefixes from a subject and tidies its blanks. BaseSubject skips the
 * leading blanks, asks PrefixLength for a prefix at the new start until it gets 0, and copies what
 * is left with its blanks made single. The helpers only measure, in bytes, so nothing is copied
 * before that last step.
 */
#include "store/IdSubject.h"

namespace {

constexpr std::string_view kFullWidthColon = "\xEF\xBC\x9A";  // ：
constexpr std::string_view kIdeographicSpace = "\xE3\x80\x80";

// Latin prefixes are matched without regard to case.
constexpr std::string_view kPrefixes[] = {"re",   "fwd",  "fw",   "aw",   "sv",   "回覆",
                                          "回复", "答复", "答覆", "轉寄", "轉發", "转发"};

// The length of the blank at offset, or 0.
size_t BlankAt(std::string_view text, size_t offset) {
  if (offset >= text.size()) return 0;
  const char c = text[offset];
  if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return 1;
  if (text.substr(offset, kIdeographicSpace.size()) == kIdeographicSpace) {
    return kIdeographicSpace.size();
  }
  return 0;
}

size_t SkipBlanks(std::string_view text, size_t offset) {
  while (const size_t blank = BlankAt(text, offset)) offset += blank;
  return offset;
}

// Only text is lowered, so prefix has to be in lower case already. Bytes outside A to Z, those of
// Chinese prefixes included, must match exactly.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The offset past a counter such as "[2]" or "(3)" at offset, or offset.
size_t SkipCounter(std::string_view text, size_t offset) {
  if (offset >= text.size() || (text[offset] != '[' && text[offset] != '(')) return offset;
  const char close = text[offset] == '[' ? ']' : ')';
  size_t at = offset + 1;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  // "[]", "[2" and "[2)" are no counters. The caller then finds a bracket where the colon should
  // be and rejects the prefix.
  if (at == offset + 1 || at >= text.size() || text[at] != close) return offset;
  return at + 1;
}

// The length of the reply or forward prefix at the start of text (its
// colon and the blanks after it included), or 0.
size_t PrefixLength(std::string_view text) {
  for (const std::string_view prefix : kPrefixes) {
    if (!StartsWithIgnoringCase(text, prefix)) continue;
    size_t at = SkipCounter(text, prefix.size());
    at = SkipBlanks(text, at);
    if (text.substr(at, 1) == ":") {
      at += 1;
    } else if (text.substr(at, kFullWidthColon.size()) == kFullWidthColon) {
      at += kFullWidthColon.size();
    } else {
      // A word that merely begins like a prefix is none: "Regards" matches "re" but no colon
      // follows.
      continue;
    }
    return SkipBlanks(text, at);
  }
  return 0;
}

}  // namespace

std::string BaseSubject(std::string_view subject, bool* hadPrefix) {
  size_t at = SkipBlanks(subject, 0);
  bool removed = false;
  // A length found includes at least the colon, so the loop moves on. "Re: Fwd:  週報" loses 4
  // bytes, then 6.
  while (const size_t length = PrefixLength(subject.substr(at))) {
    at += length;
    removed = true;
  }
  if (hadPrefix) *hadPrefix = removed;
  std::string base;
  bool blank = false;
  while (at < subject.size()) {
    if (const size_t length = BlankAt(subject, at)) {
      blank = true;
      at += length;
      continue;
    }
    // The space is written only once another character follows, which drops blanks at the end.
    if (blank && !base.empty()) base += ' ';
    blank = false;
    base += subject[at++];
  }
  return base;
}
