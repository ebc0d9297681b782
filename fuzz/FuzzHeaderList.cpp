// A header list driven by a script of operations taken from the fuzz
// input: set, replace and remove values, add raw lines, look values up, and
// fold lines directly. After each step the list is checked against what
// the step must do; every folded line is checked to be safe on the wire.
// Under each code page.

#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "message/IdHeaderList.h"
#include "platform/SysUtils.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kMaxSteps = 64;
constexpr size_t kMaxValueLength = 4096;
constexpr const char* kCommonNames[] = {"Subject",  "From",    "To", "Content-Type",
                                        "X-Mailer", "subject", "TO", "Received"};

bool IsBlankOrControl(char c) {
  return static_cast<unsigned char>(c) <= 32;
}

bool IsContinuationLine(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

// The bytes above 32, in order: what folding and unfolding must keep.
std::string Visible(std::string_view text) {
  std::string visible;
  for (const char c : text) {
    if (!IsBlankOrControl(c)) visible += c;
  }
  return visible;
}

// The text before the first colon that is a character of its own; none
// when the line has no such colon.
std::string_view NameOf(std::string_view line, bool* hasColon = nullptr) {
  for (size_t i = 0; i < line.size(); i += CharLength(line, i)) {
    if (line[i] == ':') {
      if (hasColon) *hasColon = true;
      return line.substr(0, i);
    }
  }
  if (hasColon) *hasColon = false;
  return {};
}

// A name made of printable ASCII without a colon or a fold character, so
// that it stays whole at the start of the first line and is found again.
bool IsPlainName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c <= 32 || c >= 127 || c == ':' || c == ',') return false;
  }
  return true;
}

Lines LinesOf(const TStringList& list) {
  return list.Lines();
}

int ContinuationCount(const Lines& lines, int index) {
  int count = 0;
  while (index + 1 + count < static_cast<int>(lines.size()) &&
         IsContinuationLine(lines[index + 1 + count])) {
    ++count;
  }
  return count;
}

int FirstIndexOf(const Lines& lines, std::string_view name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (SameText(NameOf(lines[i]), name)) return static_cast<int>(i);
  }
  return -1;
}

std::string Describe(const Lines& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  [" + Escaped(line) + "]\n";
  return text;
}

// What may reach the wire: no CR or LF inside a line, no trailing blank or
// control character, and after the first line only continuation lines that
// carry something, so a value can neither end the header block nor start a
// header of its own.
void CheckFolded(const TStringList& folded, std::string_view line) {
  const auto detail = [&] {
    return "line [" + Escaped(line) + "] folded\n" + Describe(LinesOf(folded));
  };
  FUZZ_CHECK(folded.Count() >= 1, detail());
  std::string all;
  for (int i = 0; i < folded.Count(); ++i) {
    const std::string& piece = folded[i];
    FUZZ_CHECK(piece.find_first_of("\r\n") == std::string::npos, detail());
    FUZZ_CHECK(piece.empty() || !IsBlankOrControl(piece.back()), detail());
    if (i > 0) FUZZ_CHECK(IsContinuationLine(piece) && !Visible(piece).empty(), detail());
    all += piece;
  }
  FUZZ_CHECK(Visible(all) == Visible(line), detail());
}

// Words of printable ASCII (no comma, tab or double quote) joined by
// single blanks: folding breaks only at those blanks and unfolding joins
// with one blank, so such a value comes back exactly; and, unless the name
// opens a quote that is never broken, no physical line grows far past the
// fold length.
std::string SimpleValue(std::string_view raw) {
  std::string value;
  for (const char c : raw) {
    const char mapped = static_cast<char>(' ' + static_cast<unsigned char>(c) % 95);
    if (mapped == ' ' && (value.empty() || value.back() == ' ')) continue;
    if (mapped == ',' || mapped == '"') continue;
    value += mapped;
  }
  if (!value.empty() && value.back() == ' ') value.pop_back();
  return value;
}

size_t LongestWord(std::string_view text) {
  size_t longest = 0;
  size_t current = 0;
  for (const char c : text) {
    current = c == ' ' ? 0 : current + 1;
    longest = std::max(longest, current);
  }
  return longest;
}

class THeaderListScript {
 public:
  explicit THeaderListScript(TFuzzInput& input) : input_(input) {}

  void Run() {
    for (int step = 0; step < kMaxSteps && !input_.Empty(); ++step) {
      switch (input_.Choice(6)) {
        case 0:
        case 1:
          SetValue();
          break;
        case 2:
          RemoveValue();
          break;
        case 3:
          list_.Add(std::string(input_.ShortString()));
          break;
        case 4:
          LookUp();
          break;
        case 5:
          FoldDirectly();
          break;
      }
    }
  }

 private:
  std::string Name() {
    const uint8_t choice = input_.Byte();
    if (choice < 192) return kCommonNames[choice % std::size(kCommonNames)];
    return std::string(input_.ShortString());
  }

  void SetValue() {
    const std::string name = Name();
    const bool simple = input_.Byte() & 1;
    const std::string_view raw = input_.Take(input_.Number16() % kMaxValueLength);
    const std::string value = simple ? SimpleValue(raw) : std::string(raw);
    if (value.empty()) return;

    const Lines before = LinesOf(list_);
    int index = FirstIndexOf(before, name);
    const int replaced = index == -1 ? 0 : 1 + ContinuationCount(before, index);
    if (index == -1) index = static_cast<int>(before.size());
    list_.SetHeaderValue(name, value);

    const std::string line = name + ": " + value;
    const TStringList folded = TIdHeaderList::FoldHeaderLine(line);
    CheckFolded(folded, line);
    CheckReplaced(before, index, replaced, LinesOf(folded), "set [" + Escaped(line) + "]");

    if (!IsPlainName(name)) return;
    const auto detail = [&] {
      return "set [" + Escaped(line) + "] list\n" + Describe(LinesOf(list_));
    };
    FUZZ_CHECK(list_.IndexOfHeader(name) == index, detail());
    FUZZ_CHECK(folded[0].rfind(name + ":", 0) == 0, detail());
    const std::string readBack = list_.GetHeaderValue(name);
    FUZZ_CHECK(Visible(readBack) == Visible(value), detail() + "read [" + Escaped(readBack) + "]");
    if (simple && line.find('"') == std::string::npos) {
      FUZZ_CHECK(readBack == value, detail() + "read [" + Escaped(readBack) + "]");
      const size_t limit = TIdHeaderList::kFoldLength + 2 + 2 * LongestWord(line);
      for (const std::string& piece : folded) FUZZ_CHECK(piece.size() <= limit, detail());
    }
  }

  void RemoveValue() {
    const std::string name = Name();
    const Lines before = LinesOf(list_);
    const int index = FirstIndexOf(before, name);
    list_.SetHeaderValue(name, "");
    if (index == -1) {
      FUZZ_CHECK(LinesOf(list_) == before, "remove absent [" + Escaped(name) + "]");
    } else {
      CheckReplaced(before, index, 1 + ContinuationCount(before, index), {},
                    "remove [" + Escaped(name) + "]");
    }
  }

  // Lines index .. index + count - 1 of before were replaced by lines, and
  // nothing else changed.
  void CheckReplaced(const Lines& before, int index, int count, const Lines& lines,
                     const std::string& what) {
    Lines expected(before.begin(), before.begin() + index);
    expected.insert(expected.end(), lines.begin(), lines.end());
    expected.insert(expected.end(), before.begin() + index + count, before.end());
    FUZZ_CHECK(LinesOf(list_) == expected,
               what + "\nbefore\n" + Describe(before) + "after\n" + Describe(LinesOf(list_)));
  }

  void LookUp() {
    const std::string name = Name();
    const Lines lines = LinesOf(list_);
    const int index = list_.IndexOfHeader(name);
    FUZZ_CHECK(index == FirstIndexOf(lines, name), "look up [" + Escaped(name) + "]");
    const int count = static_cast<int>(lines.size());
    const int at = static_cast<int>(input_.Byte()) % (count + 2) - 1;  // -1 .. count
    const std::string value = list_.HeaderValueAt(at);
    const auto detail = [&] {
      return "value at " + std::to_string(at) + " [" + Escaped(value) + "] of\n" + Describe(lines);
    };
    if (at < 0 || at >= count) {
      FUZZ_CHECK(value.empty(), detail());
      return;
    }
    FUZZ_CHECK(
        value.empty() || (!IsBlankOrControl(value.front()) && !IsBlankOrControl(value.back())),
        detail());
    // The value is what follows the name's colon (or the first character,
    // for a line without one), joined with the continuation lines.
    bool hasColon = false;
    const std::string_view first = lines[at];
    const size_t nameLength = NameOf(first, &hasColon).size();
    std::string expected(first.substr(std::min(nameLength + 1, first.size())));
    for (int next = at + 1; next < count && IsContinuationLine(lines[next]); ++next) {
      expected += lines[next];
    }
    FUZZ_CHECK(Visible(value) == Visible(expected), detail());
  }

  void FoldDirectly() {
    const std::string line(input_.Take(input_.Number16() % kMaxValueLength));
    CheckFolded(TIdHeaderList::FoldHeaderLine(line), line);
  }

  TFuzzInput& input_;
  TIdHeaderList list_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFuzzInput input(data, size);
  SelectCodePage(input);
  THeaderListScript(input).Run();
  return 0;
}
