#include "message/IdHeaderList.h"

#include <algorithm>
#include <vector>

#include "platform/CodePage.h"
#include "platform/SysUtils.h"

namespace {

constexpr std::string_view kFoldBreakText = "\r\n ";
constexpr std::string_view kFoldBreakChars = "\t ,";

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

bool IsContinuationLine(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The name of a header line: the text before its first colon, a colon
// being a character of its own (never the second byte of a double-byte
// character). A line without a colon has an empty name.
std::string_view HeaderName(std::string_view line) {
  for (size_t i = 0; i < line.size(); i += CharLength(line, i)) {
    if (line[i] == ':') return line.substr(0, i);
  }
  return {};
}

void TrimRightInPlace(std::string& text) {
  while (!text.empty() && IsBlankOrControl(text.back())) text.pop_back();
}

std::string_view TrimRight(std::string_view text) {
  while (!text.empty() && IsBlankOrControl(text.back())) text.remove_suffix(1);
  return text;
}

// Splits folded text into lines at CR LF. A lone CR or LF also ends a line:
// a line break of the caller's text must never reach the wire inside a
// line, where a server could take it for the start of a header of its own.
std::vector<std::string_view> SplitAtLineBreaks(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    pieces.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  pieces.push_back(text.substr(start));
  return pieces;
}

}  // namespace

int TIdHeaderList::IndexOfHeader(std::string_view name) const {
  for (int i = 0; i < Count(); ++i) {
    if (SameText(HeaderName(Get(i)), name)) return i;
  }
  return -1;
}

std::string TIdHeaderList::HeaderValueAt(int index) const {
  if (index < 0 || index >= Count()) return {};
  const std::string& line = Get(index);
  const size_t valueStart = std::min(HeaderName(line).size() + 1, line.size());
  std::string value = Trim(std::string_view(line).substr(valueStart));
  // The value so far is only ever extended at its end, so trimming its end
  // before each join gives what trimming the whole would, in linear time.
  for (int next = index + 1; next < Count() && IsContinuationLine(Get(next)); ++next) {
    TrimRightInPlace(value);
    value += ' ';
    value += Trim(Get(next));
  }
  return Trim(value);
}

std::string TIdHeaderList::GetHeaderValue(std::string_view name) const {
  return HeaderValueAt(IndexOfHeader(name));
}

void TIdHeaderList::SetHeaderValue(const std::string& name, const std::string& value) {
  int index = IndexOfHeader(name);
  if (value.empty()) {
    if (index != -1) ReplaceLines(index, 1 + ContinuationCount(index), TStringList());
    return;
  }
  if (index == -1) index = Add(std::string());
  std::string line = name;
  line += kNameValueSeparator;
  line += value;
  ReplaceLines(index, 1 + ContinuationCount(index), FoldHeaderLine(line));
}

int TIdHeaderList::ContinuationCount(int index) const {
  int count = 0;
  while (index + 1 + count < Count() && IsContinuationLine(Get(index + 1 + count))) ++count;
  return count;
}

// Overwrites what it can and inserts or deletes only the difference, at the
// end of the run, so that a header folded into thousands of lines is
// replaced without shifting the run once per line.
void TIdHeaderList::ReplaceLines(int first, int oldCount, const TStringList& newLines) {
  const int newCount = newLines.Count();
  const int common = std::min(oldCount, newCount);
  for (int i = 0; i < common; ++i) Put(first + i, newLines[i]);
  for (int i = common; i < newCount; ++i) Insert(first + i, newLines[i]);
  for (int i = oldCount - 1; i >= common; --i) Delete(first + i);
}

TStringList TIdHeaderList::FoldHeaderLine(const std::string& line) {
  const std::string wrapped = WrapHeaderText(line, kFoldBreakText, kFoldBreakChars, kFoldLength);
  TStringList lines;
  for (std::string_view piece : SplitAtLineBreaks(wrapped)) {
    piece = TrimRight(piece);
    if (lines.Empty()) {
      lines.Add(std::string(piece));
    } else if (!piece.empty()) {
      // An empty line would end the header block; a line that does not
      // begin with a blank or tab would start a header of its own.
      lines.Add(IsContinuationLine(piece) ? std::string(piece) : " " + std::string(piece));
    }
  }
  return lines;
}

std::string TIdHeaderList::WrapHeaderText(std::string_view text, std::string_view breakText,
                                          std::string_view breakChars, int maxColumn) {
  // Positions count from 1, and the column with them; at(p)
  // is the character at position p.
  const size_t n = text.size();
  const auto at = [text](size_t position) { return text[position - 1]; };
  const auto isBreakChar = [breakChars](char c) {
    return breakChars.find(c) != std::string_view::npos;
  };
  const auto pieceOf = [text](size_t from, size_t to) {  // positions from..to
    return text.substr(from - 1, to + 1 - from);
  };

  std::string result;
  result.reserve(n + n / 32 * breakText.size());
  size_t position = 1;
  size_t pieceStart = 1;
  size_t lastBreak = 0;
  long long column = 1;
  bool inQuotes = false;
  bool existingBreak = false;

  while (position <= n) {
    const char c = at(position);
    if (IsLeadByte(static_cast<unsigned char>(c))) {
      // The trail byte passes with it; it is never a break or a quote.
      ++position;
      ++column;
    } else if (!breakText.empty() && c == breakText.front()) {
      if (!inQuotes) {
        existingBreak = SameText(text.substr(position - 1, breakText.size()), breakText);
        if (existingBreak) {
          position += breakText.size() - 1;
          lastBreak = position;
        }
      }
    } else if (isBreakChar(c)) {
      if (!inQuotes) lastBreak = position;
    } else if (c == '"') {
      inQuotes = !inQuotes;
    }
    ++position;
    ++column;

    if (inQuotes) continue;
    if (!existingBreak && !(column > maxColumn && lastBreak > pieceStart)) continue;

    column = static_cast<long long>(position) - static_cast<long long>(lastBreak);
    result += pieceOf(pieceStart, lastBreak);
    if (c != '"') {
      // Skipped for the scan only: these characters begin the next piece.
      while (position <= n &&
             (isBreakChar(at(position)) || at(position) == '\r' || at(position) == '\n')) {
        ++position;
      }
    }
    if (!existingBreak && position < n) result += breakText;
    pieceStart = lastBreak + 1;
    existingBreak = false;
  }
  if (pieceStart <= n) result += pieceOf(pieceStart, n);
  return result;
}
