/*
 * Checks the folding that lets a search ignore case, width and Chinese script. FoldForSearch
 * returns the folded string at once, while FoldForSearchPieces hands over the same text in pieces
 * with the input bytes they came from. The later tests tie the two together: the joined pieces
 * must equal the whole fold, whatever window size is tried.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/IdTextFold.h"

namespace {

TEST(TextFoldTest, FoldsWidthCaseAndScript) {
  const struct {
    std::string text;
    std::string folded;
  } cases[] = {
      {"ＡＢＣ１２３", "abc123"},
      {"Hello WORLD", "hello world"},
      {"Straße", "strasse"},
      {"ﾃｽﾄ", "テスト"},          // half-width katakana
      {"e\xCC\x81", "\xC3\xA9"},  // e + combining acute composes
      {"①", "1"},
      {"郵件", "邮件"},
      {"邮件", "邮件"},
      {"資訊", "资讯"},  // character by character, never 信息
      {"後來的電腦", "后来的电脑"},
      {"鴻雁 hongyan", "鸿雁 hongyan"},
      {"全形　空白", "全形 空白"},  // ideographic space
      {"soft\xC2\xADhyphen", "softhyphen"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FoldForSearch(c.text), c.folded) << c.text;
}

TEST(TextFoldTest, ReplacesBytesThatAreNotUtf8) {
  // The literal is split because "\xFFb" would be read as one longer hex escape.
  EXPECT_EQ(FoldForSearch("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(FoldForSearch("\xE9\x83"), "\xEF\xBF\xBD");              // cut short
  EXPECT_EQ(FoldForSearch("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
  // The length 3 is needed, since a string built from the literal alone would stop at the zero
  // byte.
  EXPECT_EQ(FoldForSearch(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(TextFoldTest, PiecesJoinToTheFoldAndPointBackAtTheirBytes) {
  const std::string text = "Ａe\xCC\x81郵\xFFx";
  std::string joined;
  std::vector<std::string> sources;
  FoldForSearchPieces(text, [&](std::string_view folded, size_t begin, size_t end) {
    joined += folded;
    sources.push_back(text.substr(begin, end - begin));
  });
  EXPECT_EQ(joined, FoldForSearch(text));
  EXPECT_EQ(sources, (std::vector<std::string>{"Ａ", "e\xCC\x81", "郵", "\xFF", "x"}));
}

// Long inputs are read in windows; where they end changes nothing, even
// inside a character with its combining marks.
TEST(TextFoldTest, WindowsFoldAsTheWholeDoes) {
  // The run of 300 letters and the 100 stray bytes are longer than the widest window of 64, so
  // windows have to end inside them.
  const std::string text = "Ａe\xCC\x81郵件 資訊\xFFx Straße cafe\xCC\x81\xCC\xA7 한국어 ﾃｽﾄ" +
                           std::string(300, 'e') + "\xCC\x81" + std::string(100, '\xE9') + "end";
  std::string whole;
  FoldForSearchPieces(text, [&](std::string_view folded, size_t, size_t) { whole += folded; });
  // Windows of 1 and 2 bytes are shorter than a single CJK character, which takes 3.
  for (const size_t window : {1, 2, 3, 5, 7, 64}) {
    std::string windowed;
    size_t end = 0;
    FoldForSearchPieces(
        text,
        [&](std::string_view folded, size_t begin, size_t pieceEnd) {
          // Each piece must start where the last one ended. Together with the check of end after
          // the call, this shows that no input byte is skipped or covered twice.
          EXPECT_EQ(begin, end) << window;
          end = pieceEnd;
          windowed += folded;
        },
        window);
    EXPECT_EQ(end, text.size()) << window;
    EXPECT_EQ(windowed, whole) << window;
  }
  EXPECT_EQ(whole, FoldForSearch(text));
}

}  // namespace
