#pragma once

#include <string>
#include <string_view>

#include "platform/StringList.h"

// The header lines of a message or a message part, one entry per physical
// line. Values are set and looked up by header name (letter case ignored);
// long lines are folded into continuation lines when set and joined again
// when read, so writing the entries in order gives correctly folded headers.
class TIdHeaderList : public TStringList {
 public:
  // Fixed for every list: what SetHeaderValue writes between name and
  // value, and the column after which lines are folded.
  static constexpr std::string_view kNameValueSeparator = ": ";
  static constexpr int kFoldLength = 78;

  // Index of the first line (continuation lines included) whose name is
  // name, letter case ignored; -1 when there is none.
  int IndexOfHeader(std::string_view name) const;

  // The value of the line at index joined with the continuation lines that
  // follow it; the empty text when index is out of range.
  std::string HeaderValueAt(int index) const;
  std::string GetHeaderValue(std::string_view name) const;

  // Replaces the first line named name (and its continuation lines) in its
  // place by name ": " value, folded, or appends it at the end. An empty
  // value removes the header instead.
  void SetHeaderValue(const std::string& name, const std::string& value);

  // The physical lines of line folded after column kFoldLength. Every line
  // after the first is a non-empty continuation line, and no line holds a
  // CR or LF, whatever the text held.
  static TStringList FoldHeaderLine(const std::string& line);

  // text with breakText inserted after the last of breakChars that lies
  // within maxColumn columns of the current piece and outside double
  // quotes. A breakText already present is kept as the break. Double-byte
  // characters of the process code page are never split.
  static std::string WrapHeaderText(std::string_view text, std::string_view breakText,
                                    std::string_view breakChars, int maxColumn);

 private:
  // Number of continuation lines directly after line index.
  int ContinuationCount(int index) const;
  // Lines first .. first + oldCount - 1 become newLines.
  void ReplaceLines(int first, int oldCount, const TStringList& newLines);
};
