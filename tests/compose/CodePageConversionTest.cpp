/*
 * Converts texts between UTF-8 and several code pages in both directions and picks a code page
 * from a locale name, comparing the results with fixed bytes. Rows that lose nothing run both
 * ways; rows with replacements run in one direction, since a question mark cannot be turned back.
 * The tests share no state and need no order.
 */
#include <gtest/gtest.h>

#include "platform/CodePageConversion.h"
#include "platform/SystemLocale.h"

namespace {

// The loop decides which text is the input: Utf8 when converting to the code page, Bytes when
// converting from it. Label names the row in a failure.
struct TConversionCase {
  const char* Label;
  TCodePage CodePage;
  std::string Utf8;
  std::string Bytes;
};

// Expected bytes are taken from the code pages' published tables.
TEST(CodePageConversionTest, ConvertsBothWaysAndMarksWhatCannotBeHeld) {
  const std::vector<TConversionCase> lossless = {
      {"empty", TCodePage::cpBig5, "", ""},
      {"ascii", TCodePage::cpBig5, "Subject: hi\r\n", "Subject: hi\r\n"},
      {"big5", TCodePage::cpBig5, "要移除這個附件？",
       "\xAD\x6E\xB2\xBE\xB0\xA3\xB3\x6F\xAD\xD3\xAA\xFE\xA5\xF3\xA1\x48"},
      // The second byte of 功 is a backslash.
      {"big5 backslash trail", TCodePage::cpBig5, "功a",
       "\xA5\x5C"
       "a"},
      {"gbk", TCodePage::cpGbk, "中文", "\xD6\xD0\xCE\xC4"},
      {"shift_jis", TCodePage::cpShiftJis, "日本", "\x93\xFA\x96\x7B"},
      {"western", TCodePage::cpWestern, "café €", "caf\xE9 \x80"},
      {"utf-8", TCodePage::cpUtf8, "鴻雁 ok", "鴻雁 ok"},
  };
  for (const auto& c : lossless) {
    EXPECT_EQ(Utf8ToCodePage(c.Utf8, c.CodePage), c.Bytes) << c.Label;
    EXPECT_EQ(CodePageToUtf8(c.Bytes, c.CodePage), c.Utf8) << c.Label;
  }
}

TEST(CodePageConversionTest, EveryCharacterTheTargetCannotHoldBecomesOneQuestionMark) {
  // Question marks count characters, not bytes: the four-byte emoji gives one, and so does the
  // cut-off E4 B8 at the end. Literals are split after \xFF because the hex escape would swallow
  // the b.
  const std::vector<TConversionCase> toCodePage = {
      {"emoji in big5", TCodePage::cpBig5, "a😀b", "a?b"},
      {"hangul in big5", TCodePage::cpBig5, "한中", "?\xA4\xA4"},
      {"chinese in western", TCodePage::cpWestern, "連線成功", "????"},
      {"broken utf-8", TCodePage::cpBig5,
       "a\xFF"
       "b\xE4\xB8",
       "a?b?"},
      {"lone continuation", TCodePage::cpWestern, "\x80x", "?x"},
  };
  for (const auto& c : toCodePage)
    EXPECT_EQ(Utf8ToCodePage(c.Utf8, c.CodePage), c.Bytes) << c.Label;

  // A lead byte without a valid second byte costs just itself: A4 31 78 becomes "?1x", keeping the
  // 1.
  const std::vector<TConversionCase> fromCodePage = {
      {"lead byte at the end", TCodePage::cpBig5, "ab?", "ab\xA4"},
      {"lead byte before ascii", TCodePage::cpBig5, "?1x",
       "\xA4"
       "1x"},
      {"unassigned western byte", TCodePage::cpWestern, "a?b",
       "a\x81"
       "b"},
      {"broken utf-8 source", TCodePage::cpUtf8, "?b",
       "\xC3"
       "b"},
  };
  for (const auto& c : fromCodePage) {
    EXPECT_EQ(CodePageToUtf8(c.Bytes, c.CodePage), c.Utf8) << c.Label;
  }
}

TEST(CodePageConversionTest, LongTextsConvertCompletely) {
  std::string utf8;
  std::string big5;
  // Each round adds 8 bytes of UTF-8 and 4 of Big5, so 160000 bytes must become exactly 80000.
  for (int i = 0; i < 20000; ++i) {
    utf8 += "中a😀";
    big5 +=
        "\xA4\xA4"
        "a?";
  }
  EXPECT_EQ(Utf8ToCodePage(utf8, TCodePage::cpBig5), big5);
  EXPECT_EQ(CodePageToUtf8(Utf8ToCodePage(std::string(100000, 'x'), TCodePage::cpBig5),
                           TCodePage::cpBig5),
            std::string(100000, 'x'));
}

}  // namespace

TEST(CodePageConversion, LocaleNamesGiveTheInputCharacterSet) {
  // The part after the dot decides. Without it the territory does, and eucJP and "C" fall back to
  // Western.
  EXPECT_EQ(LocaleInputCodePage("zh_TW.UTF-8"), TCodePage::cpUtf8);
  EXPECT_EQ(LocaleInputCodePage("zh_TW.Big5"), TCodePage::cpBig5);
  EXPECT_EQ(LocaleInputCodePage("zh_TW"), TCodePage::cpBig5);
  EXPECT_EQ(LocaleInputCodePage("ja_JP.eucJP@x"), TCodePage::cpWestern);
  EXPECT_EQ(LocaleInputCodePage("ko_KR.eucKR"), TCodePage::cpEucKr);
  EXPECT_EQ(LocaleInputCodePage("C"), TCodePage::cpWestern);
  // "中文" from UTF-8 input to a Big5 process and back.
  const std::string big5 = ConvertCodePage("\xE4\xB8\xAD\xE6\x96\x87", TCodePage::cpUtf8,
                                           TCodePage::cpBig5);
  EXPECT_EQ(big5, "\xA4\xA4\xA4\xE5");
  EXPECT_EQ(ConvertCodePage(big5, TCodePage::cpBig5, TCodePage::cpBig5), big5);
}
