/*
 * Checks the platform layer under the network classes: string lists, number and text conversion,
 * locale names, code pages and streams. The tests share no state and compare exact bytes or
 * messages. The locale and code page tests belong together: a locale name yields a TCodePage, and
 * that value decides how lead bytes, character lengths and conversions are worked out.
 */
#include <gtest/gtest.h>

#include "platform/CodePage.h"
#include "platform/CodePageConversion.h"
#include "platform/IdException.h"
#include "platform/Stream.h"
#include "platform/StringList.h"
#include "platform/SysUtils.h"
#include "platform/SystemLocale.h"
#include "tests/support/TestSupport.h"

TEST(StringList, EditsKeepOrderAndCheckIndexes) {
  TStringList list{"a", "b"};
  list.Insert(1, "x");
  list.Add("c");
  list.Put(0, "A");
  list.Delete(2);
  // Step by step: a b, a x b, a x b c, A x b c, and Delete(2) then removes the b.
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"A", "x", "c"}));
  TStringList copy;
  copy.Assign(list);
  copy.AddStrings(list);
  EXPECT_EQ(copy.Count(), 6);
  try {
    // With three lines Delete accepts 0 to 2, while Insert also accepts 3, the place after the
    // last line.
    list.Delete(3);
    FAIL();
  } catch (const EStringListError& error) {
    EXPECT_STREQ(error.what(), "List index out of bounds (3)");
  }
  EXPECT_THROW(list.Insert(-1, "y"), EStringListError);
  list.Insert(3, "end");  // inserting at Count appends
  EXPECT_EQ(list[3], "end");
}

TEST(StringList, TextSplitsAtEveryLineEnd) {
  TStringList list;
  // CRLF, a lone LF and a lone CR each end one line. CRLF counts once, so the pair of them before
  // "six" gives exactly one empty line.
  list.SetText("one\r\ntwo\nthree\rfour\r\n\r\nsix");
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"one", "two", "three", "four", "", "six"}));
  // Text ends every line with CRLF, the last one too, so the empty second line still adds its own.
  EXPECT_EQ(TStringList({"a", ""}).Text(), "a\r\n\r\n");
}

TEST(SysUtils, FormatAndConversions) {
  EXPECT_EQ(Format("Resolving hostname %s.", {"mail"}), "Resolving hostname mail.");
  EXPECT_EQ(Format("Connected.", {"ignored"}), "Connected.");
  // "%%" uses up no argument, and "%s" finds none left and becomes empty; a shortage of arguments
  // is not an error.
  EXPECT_EQ(Format("%d%% of %s", {"5"}), "5% of ");
  EXPECT_EQ(StrToInt(" 42 "), 42);
  EXPECT_EQ(StrToInt("-7"), -7);
  // Besides plain non-numbers, these cover trailing text, a value too large for 32 bits and a
  // double sign. The message quotes the input unchanged.
  for (const char* bad : {"abc", "", "1x", "99999999999", "+-1"}) {
    try {
      StrToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& error) {
      EXPECT_EQ(error.Message(), std::string("'") + bad + "' is not a valid integer value");
    }
  }
  EXPECT_TRUE(SameText("Content-Type", "CONTENT-type"));
  // Only ASCII letters change, so the two bytes of a double-byte character pass through intact.
  EXPECT_EQ(UpperCase("ab\xA5\x5C"), "AB\xA5\x5C");
}

TEST(SystemLocale, LocaleNamesMapToLanguageAndCodePage) {
  struct Case {
    const char* name;
    int primary, sub;
    TCodePage codePage;
  };
  // For Chinese the region decides and the charset suffix does not: zh_TW.UTF-8 still gives Big5.
  // For English and German a UTF-8 suffix, in either spelling and with or without a modifier,
  // selects UTF-8. German has no entry of its own and shares 9, 1 with English, as do "C", "POSIX"
  // and the empty name.
  const Case cases[] = {
      {"zh_TW.Big5", 4, 1, TCodePage::cpBig5},      {"zh_TW.UTF-8", 4, 1, TCodePage::cpBig5},
      {"zh_HK", 4, 3, TCodePage::cpBig5},           {"zh_MO.UTF-8", 4, 5, TCodePage::cpBig5},
      {"zh_CN.GBK", 4, 2, TCodePage::cpGbk},        {"zh_SG", 4, 2, TCodePage::cpGbk},
      {"ja_JP.SJIS", 17, 1, TCodePage::cpShiftJis}, {"ko_KR.eucKR", 18, 1, TCodePage::cpEucKr},
      {"en_US.UTF-8", 9, 1, TCodePage::cpUtf8},     {"de_DE.utf8@euro", 9, 1, TCodePage::cpUtf8},
      {"C", 9, 1, TCodePage::cpWestern},            {"POSIX", 9, 1, TCodePage::cpWestern},
      {"", 9, 1, TCodePage::cpWestern},
  };
  for (const Case& c : cases) {
    const TSystemLocale locale = LocaleFromName(c.name);
    EXPECT_EQ(locale.Language, (TSystemLanguageId{c.primary, c.sub})) << c.name;
    EXPECT_EQ(locale.CodePage, c.codePage) << c.name;
  }
}

TEST(CodePage, LeadBytesAndCharacterLengths) {
  EXPECT_TRUE(IsLeadByte(0xA5, TCodePage::cpBig5));
  // 5C can be the second byte of a Big5 character but never the first, so text has to be walked
  // from its start.
  EXPECT_FALSE(IsLeadByte(0x5C, TCodePage::cpBig5));
  EXPECT_FALSE(IsLeadByte(0xA5, TCodePage::cpWestern));
  EXPECT_FALSE(IsLeadByte(0xA5, TCodePage::cpUtf8));
  EXPECT_TRUE(IsLeadByte(0x82, TCodePage::cpShiftJis));
  EXPECT_FALSE(IsLeadByte(0xB1, TCodePage::cpShiftJis));  // half-width katakana
  // The literal is broken before the "a" because a hex escape takes in every hex digit that
  // follows it.
  const std::string big5 = "\xA5\x5C" "a\xA5";               // one character, a, a lone lead byte
  EXPECT_EQ(CharLength(big5, 0, TCodePage::cpBig5), 2u);
  EXPECT_EQ(CharLength(big5, 2, TCodePage::cpBig5), 1u);
  // A lead byte with nothing after it counts as one byte, so a walk by CharLength does not step
  // past the end.
  EXPECT_EQ(CharLength(big5, 3, TCodePage::cpBig5), 1u);
  const std::string utf8 = "\xE4\xB8\xAD" "\xE4\xB8";  // a whole and a cut sequence
  EXPECT_EQ(CharLength(utf8, 0, TCodePage::cpUtf8), 3u);
  // E4 announces three bytes but two are left, so the length is cut to 2.
  EXPECT_EQ(CharLength(utf8, 3, TCodePage::cpUtf8), 2u);
}

// Each code page converts with its Windows table: these characters are
// missing from, or mapped otherwise in, the bare national tables.
TEST(CodePageConversion, WindowsTablesOfTheDoubleByteCodePages) {
  struct Case {
    TCodePage codePage;
    const char* utf8;
    const char* bytes;
  };
  const Case cases[] = {
      {TCodePage::cpShiftJis, "～－∥￢", "\x81\x60\x81\x7C\x81\x61\x81\xCA"},
      {TCodePage::cpBig5, "€碁銹裏墻恒粧嫺╔╦╗╠╬╣╚╩╝╒╤╕╞╪╡╘╧╛╓╥╖╟╫╢╙╨╜║═╭╮╰╯▓",
       "\xA3\xE1\xF9\xD6\xF9\xD7\xF9\xD8\xF9\xD9\xF9\xDA\xF9\xDB\xF9\xDC\xF9\xDD"
       "\xF9\xDE\xF9\xDF\xF9\xE0\xF9\xE1\xF9\xE2\xF9\xE3\xF9\xE4\xF9\xE5\xF9\xE6"
       "\xF9\xE7\xF9\xE8\xF9\xE9\xF9\xEA\xF9\xEB\xF9\xEC\xF9\xED\xF9\xEE\xF9\xEF"
       "\xF9\xF0\xF9\xF1\xF9\xF2\xF9\xF3\xF9\xF4\xF9\xF5\xF9\xF6\xF9\xF7\xF9\xF8"
       "\xF9\xF9\xF9\xFA\xF9\xFB\xF9\xFC\xF9\xFD\xF9\xFE"},
      {TCodePage::cpGbk, "€ 镕", "\x80 \xE9\x46"},
      {TCodePage::cpEucKr, "똠갂 한", "\x8C\x63\x81\x41 \xC7\xD1"},
  };
  for (const Case& c : cases) {
    // The fixed bytes are decoded first, since a round trip alone would also pass if both
    // directions used the same wrong table.
    EXPECT_EQ(CodePageToUtf8(c.bytes, c.codePage), c.utf8) << c.utf8;
    // Some box-drawing characters of 950 have two codes; either reads back.
    EXPECT_EQ(CodePageToUtf8(Utf8ToCodePage(c.utf8, c.codePage), c.codePage), c.utf8) << c.utf8;
  }
}

TEST(CodePageConversion, DecodesAsTellsWhetherTextFitsACharset) {
  EXPECT_TRUE(DecodesAs("plain \xC8\xCB\xC3\xFB", "EUC-CN"));  // GB2312 text
  // In EUC-CN both bytes of a pair are A1 or higher; the 46 here is below that.
  EXPECT_FALSE(DecodesAs("\xD6\xEC\xE9\x46", "EUC-CN"));       // a GBK-only character
  EXPECT_FALSE(DecodesAs("\x80", "EUC-CN"));
  EXPECT_FALSE(DecodesAs("\xC8", "EUC-CN"));  // cut short
  // The pair comes after 5000 plain bytes, so long input has to be judged correctly to its end.
  EXPECT_TRUE(DecodesAs(std::string(5000, 'x') + "\xC8\xCB", "EUC-CN"));
  EXPECT_TRUE(DecodesAs("", "EUC-CN"));
}

TEST(Stream, MemoryAndFileStreams) {
  TMemoryStream memory;
  memory.WriteText("hello world");
  // Writing leaves the position at the end, 11. From 6 there are exactly 5 bytes left, and
  // ReadBuffer raises when it cannot fill the whole request.
  memory.SetPosition(6);
  char buffer[5];
  memory.ReadBuffer(buffer, 5);
  EXPECT_EQ(std::string(buffer, 5), "world");
  EXPECT_THROW(memory.ReadBuffer(buffer, 1), EReadError);

  TTempDir dir;
  const std::string path = dir.File("data.bin");
  const std::string bytes = RandomBytes(200000);
  {
    // The inner block destroys the writer before the file is opened again for reading.
    TFileStream out(path, TFileMode::fmCreate);
    TMemoryStream source(bytes);
    // A count of 0 copies the whole source, not nothing.
    out.CopyFrom(source, 0);
  }
  TFileStream in(path, TFileMode::fmOpenReadShared);
  EXPECT_EQ(in.Size(), 200000);
  TMemoryStream copy;
  copy.CopyFrom(in, 0);
  EXPECT_EQ(copy.Bytes(), bytes);

  try {
    TFileStream missing(dir.File("missing.bin"), TFileMode::fmOpenReadShared);
    FAIL();
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(),
              "Cannot open file \"" + dir.File("missing.bin") + "\". No such file or directory");
  }
}
