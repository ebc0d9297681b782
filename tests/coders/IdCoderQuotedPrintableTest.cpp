#include <gtest/gtest.h>

#include "coders/IdCoderQuotedPrintable.h"
#include "tests/coders/CoderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

std::string QP(const std::string& bytes) {
  return TIdEncoder::EncodeText<TIdEncoderQuotedPrintable>(bytes);
}

std::string Repeat(char c, size_t count) {
  return std::string(count, c);
}

// Besides decoding back, the text must be valid quoted-printable: only
// printable ASCII, blanks and the data's CR and LF; every "=" starts an
// upper-case escape or a soft break; no line longer than 76 characters; no
// blank at the end of a line.
const char* const kQuotedPrintableCheck = R"(
import binascii, re
def check(raw, encoded):
    if binascii.a2b_qp(encoded) != raw:
        return 'decodes to other bytes'
    if re.search(rb'[^\t\r\n\x20-\x7e]', encoded):
        return 'holds a byte that is not printable ASCII'
    if re.search(rb'=(?![0-9A-F]{2}|\r\n|$)', encoded):
        return 'holds an "=" that is neither escape nor soft break'
    for line in re.split(rb'\r\n|\r|\n', encoded):
        if len(line) > 76:
            return 'has a line of %d characters' % len(line)
    if re.search(rb'[ \t](\r|\n)', encoded):
        return 'has a blank at the end of a line'
)";

}  // namespace

TEST(IdEncoderQuotedPrintable, EncodesByTheRules) {
  const std::string x71 = Repeat('x', 71);
  const struct {
    std::string raw;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"a=b\r\n", "a=3Db\r\n"},
      {"ab \r\n", "ab=20\r\n"},
      {"ab\t\n", "ab=09\n"},
      {"a b\tc", "a b\tc"},
      {"ab ", "ab "},  // a blank that ends the data stays
      {std::string("\x00\x08\x0B\x0C\x0E\x1F\x7F\x80\xE9\xFF", 10),
       "=00=08=0B=0C=0E=1F=7F=80=E9=FF"},
      {"!<>~", "!<>~"},
      {Repeat('x', 100), Repeat('x', 72) + "=\r\n" + Repeat('x', 28)},
      {Repeat('x', 70) + "\r\n", Repeat('x', 70) + "\r\n"},
      {x71 + "\r\n", x71 + "\r\n"},
      {Repeat('x', 72) + "\r\n", Repeat('x', 72) + "=\r\n\r\n"},
      {Repeat('x', 72), Repeat('x', 72) + "="},
      // An escape is never split; after the last byte "=" stands alone.
      {Repeat('x', 70) + "\xA4x", Repeat('x', 70) + "=A4=\r\nx"},
      {x71 + "=", x71 + "=3D="},
      // CR and LF restart the count without a soft break after them.
      {x71 + "\n" + x71 + "\r" + x71, x71 + "\n" + x71 + "\r" + x71},
  };
  for (const auto& c : cases) EXPECT_EQ(QP(c.raw), c.expected) << c.raw;
}

TEST(IdEncoderQuotedPrintable, Big5LinesBreakOnlyBetweenEscapes) {
  const std::string encoded = QP(kBig5Text + "\r\n");
  // 71 characters, then an escape that carries the line to 74 before the
  // soft break; second bytes in the ASCII range pass unescaped.
  const std::string firstLine =
      "=C2E=B6=AD=B6=C7=AE=D1=A1A=A4d=A8=BD=B1H=B1=A1=A1C=B3o=ACO=A4@=AB=CA=B4=FA=\r\n";
  EXPECT_EQ(encoded.substr(0, firstLine.size()), firstLine);
  EXPECT_EQ(encoded.substr(encoded.size() - 2), "\r\n");
}

TEST(IdEncoderQuotedPrintable, DecodesBackWithPythonsQuotedPrintable) {
  std::vector<TCoderCase> cases = StandardInputs();
  // Text lines, encoded one at a time with their CR LF as the message
  // writer does.
  const std::string lines[] = {
      "trailing blank ",
      "trailing tab\t",
      "mixed blanks \t \t",
      " \t",
      Repeat('a', 71),
      Repeat('b', 72),
      Repeat('c', 73),
      Repeat('d', 70) + " ",
      Repeat('e', 71) + "\t",
      Repeat('=', 30),
      ".starts with a dot",
      kBig5Text,
      kBig5Text + kBig5Text + " ",
  };
  for (const std::string& line : lines) {
    cases.push_back({"line " + line.substr(0, 20), line + "\r\n", ""});
    cases.push_back({"unterminated " + line.substr(0, 20), line, ""});
  }
  for (TCoderCase& c : cases) c.Encoded = QP(c.Raw);
  EXPECT_TRUE(CheckWithPython(kQuotedPrintableCheck, cases));
}
