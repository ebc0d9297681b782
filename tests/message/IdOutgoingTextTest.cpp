#include "message/IdOutgoingText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/IdCoderHeader.h"
#include "platform/CodePageConversion.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

struct TCase {
  TCodePage codePage;
  std::string text;  // UTF-8
  bool fits;
};

// The label text of that code page goes out under, with the bytes it goes
// out as: Japanese leaves in ISO-2022-JP.
std::pair<std::string, std::string> Outgoing(TCodePage codePage, const std::string& bytes) {
  switch (codePage) {
    case TCodePage::cpBig5:
      return {"big5", bytes};
    case TCodePage::cpGbk:
      return {CharsetOfText(bytes, "GB2312"), bytes};
    case TCodePage::cpEucKr:
      return {CharsetOfText(bytes, "EUC-KR"), bytes};
    case TCodePage::cpShiftJis:
      return {"iso2022_jp", ShiftJisToJis(bytes)};
    case TCodePage::cpWestern:
      return {"iso-8859-1", bytes};
    case TCodePage::cpUtf8:
      return {"utf-8", bytes};
  }
  return {};
}

// Each text that fits reads back unchanged with Python's codec for its
// label; each that does not would not have, sent in the Windows table.
TEST(OutgoingText, FitsExactlyWhatReadersOfTheLabelReadBack) {
  const std::vector<TCase> cases = {
      {TCodePage::cpBig5, "中文：繁體字，ABC。", true},
      {TCodePage::cpBig5, "简体", false},
      {TCodePage::cpBig5, "表情 😀", false},
      {TCodePage::cpBig5, "歐元 €", false},            // A3E1 in CP950 only
      {TCodePage::cpBig5, "波浪～", false},             // A1E3, read as U+223C
      {TCodePage::cpBig5, "\xEE\x80\x80", false},       // private use
      {TCodePage::cpGbk, "简体中文", true},
      {TCodePage::cpGbk, "镕", true},                   // GBK beyond GB2312
      {TCodePage::cpGbk, "€", false},                   // 0x80 in CP936 only
      {TCodePage::cpEucKr, "한국어 漢字", true},
      {TCodePage::cpEucKr, "똠방각하", true},           // CP949 beyond EUC-KR
      {TCodePage::cpEucKr, "😀", false},
      {TCodePage::cpShiftJis, "日本語テキスト", true},
      {TCodePage::cpShiftJis, "①", false},             // NEC row 13
      {TCodePage::cpShiftJis, "髙", false},             // IBM extension
      {TCodePage::cpWestern, "café naïve", true},
      {TCodePage::cpWestern, "€5", false},              // Windows-1252 0x80
      {TCodePage::cpWestern, "“quoted”", false},
      {TCodePage::cpUtf8, "简体 😀 €", true},
  };
  std::string table;
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.text);
    const std::optional<std::string> bytes = OutgoingText(test.text, test.codePage);
    EXPECT_EQ(bytes.has_value(), test.fits);
    if (bytes) {
      EXPECT_EQ(CodePageToUtf8(*bytes, test.codePage), test.text);
    }
    const auto [label, sent] =
        Outgoing(test.codePage, bytes.value_or(Utf8ToCodePage(test.text, test.codePage)));
    table += label + " " + Hex(sent) + " " + Hex(test.text) + " " + (test.fits ? "1" : "0") + "\n";
  }
  const TPythonResult result = RunPython(R"PY(
import sys
bad = []
for row in open(sys.argv[1]).read().split('\n'):
    if not row: continue
    label, sent, text, fits = row.split(' ')
    read = bytes.fromhex(sent).decode(label, errors='replace')
    if (read == bytes.fromhex(text).decode('utf-8')) != (fits == '1'):
        bad.append('%s %r -> %r' % (label, bytes.fromhex(text).decode('utf-8'), read))
print('\n'.join(bad) if bad else 'ok')
)PY",
                                         table);
  EXPECT_EQ(result.Output, "ok\n") << result.Errors;
}

}  // namespace
