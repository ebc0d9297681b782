/*
 * Feeds ISO-2022-JP bytes to CharsetToUtf8() and checks that an unmappable code costs one U+FFFD
 * without leaving the current mode: after the bad pair 29 21, the pair 30 22 still reads as 唖.
 */
#include "reader/IdCharsetDecoder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CharsetDecoderTest, Iso2022JpKeepsItsModeAfterACodeItCannotMap) {
  const struct {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"unassigned row 9", "\x1b$B\x30\x21\x29\x21\x30\x22\x1b(Bz", "亜\uFFFD唖z"},
      {"NEC row 13 of carrier mail", "\x1b$B\x2d\x21\x2d\x35\x1b(B", "①Ⅰ"},
      {"half-width katakana", "\x1b(I\x31\x32\x1b(B.", "ｱｲ."},
      {"JIS X 0212", "\x1b$(D\x30\x21\x1b(B", "丂"},
      {"old JIS X 0208 designation", "\x1b$@\x30\x21\x29\x21\x30\x22\x1b(B", "亜\uFFFD唖"},
      {"cut inside a character", "\x1b$B\x30\x21\x30", "亜\uFFFD"},
      {"two bad codes in a row", "\x1b$B\x29\x21\x29\x22\x30\x21\x1b(B", "\uFFFD\uFFFD亜"},
  };
  for (const auto& c : cases) {
    // Both spellings must select the same decoder, as charset names ignore case.
    for (const char* charset : {"iso-2022-jp", "ISO-2022-JP"}) {
      std::string out;
      EXPECT_TRUE(CharsetToUtf8(c.bytes, charset, out));
      EXPECT_EQ(out, c.text) << c.what;
    }
  }
}

}  // namespace
