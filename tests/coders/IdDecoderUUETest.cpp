/*
 * Decodes UUE and XXE lines, whose first character announces how many bytes follow, and checks the
 * bytes together with the defects reported. The announced length rules over what is written:
 * surplus characters are dropped and absent ones count as zero. A last test covers the parser for
 * the line that opens a uuencoded file, which yields a mode and a name.
 */
#include <gtest/gtest.h>

#include "coders/IdDecoderUUE.h"
#include "coders/IdDecoderXXE.h"

namespace {

using TDefects = std::vector<std::string>;

struct TLineCase {
  std::string In;
  std::string Out;
  TDefects Defects;
};

void ExpectLines(TIdDecoder& decoder, const std::vector<TLineCase>& cases) {
  for (const TLineCase& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(decoder.DecodeText(c.In), c.Out);
    EXPECT_EQ(decoder.Defects(), c.Defects);
  }
}

const std::string kZeros(5, '\0');

std::string Repeat(const std::string& text, size_t count) {
  std::string repeated;
  for (size_t i = 0; i < count; ++i) repeated += text;
  return repeated;
}

}  // namespace

// "Cat" is "#0V%T" in UUE and "1Eq3o" in XXE; five zero bytes "%" and eight
// zero characters.
TEST(IdDecoderUUE, LinesByTheirLengthCharacter) {
  // 45 bytes need 60 characters, so the last 40 of the 100 '!' are ignored. Four '!' are the
  // values 1 1 1 1 and give 0x04 0x10 0x41. In "#0v%T" the v reads as zero, so 16 0 5 52 gives
  // 0x40 0x01 0x74.
  TIdDecoderUUE decoder;
  ExpectLines(decoder,
              {
                  {"#0V%T\n", "Cat", {}},
                  {"#0V%T\r\n#0V%T", "CatCat", {}},
                  {"%````````\n", kZeros, {}},
                  {"%        \n", kZeros, {}},  // the blank stands for zero too
                  {"`\n \n\n", "", {}},
                  {"!0V%T\n", "C", {}},  // characters past the length are ignored
                  {"!0V\n", "C", {}},    // a last group need not be written whole
                  {"M" + std::string(100, '!') + "\n", Repeat("\x04\x10\x41", 15), {}},
                  {"%\n", kZeros, {"UUE: line shorter than its length"}},  // its blanks lost
                  {"#0v%T\n", "@\x01t", {"UUE: characters outside the alphabet read as zero"}},
                  {"a0V%T\n#0V%T\n", "Cat", {"UUE: line with an invalid length character skipped"}},
              });
}

TEST(IdDecoderXXE, LinesByTheirLengthCharacter) {
  // The last character of "1Eq3~" reads as zero, so the values 16 54 5 0 change only the third
  // byte, from 't' to '@'.
  TIdDecoderXXE decoder;
  ExpectLines(decoder,
              {
                  {"1Eq3o\n", "Cat", {}},
                  {"1Eq3o\r\n1Eq3o", "CatCat", {}},
                  {"3++++++++\n", kZeros, {}},
                  {"+\n\n", "", {}},
                  {"3\n", kZeros, {"XXE: line shorter than its length"}},
                  {"1Eq3~\n", "Ca@", {"XXE: characters outside the alphabet read as zero"}},
                  {"#Eq3o\n1Eq3o\n", "Cat", {"XXE: line with an invalid length character skipped"}},
              });
}

TEST(IdDecoderUUE, BeginLines) {
  // The mode is read as octal digits, which is why 648 and rw fail. The name keeps its inner and
  // trailing blanks but loses the line end, and a line without a name is refused.
  const struct {
    std::string Line;
    bool Valid;
    int Mode;
    std::string Name;
  } cases[] = {
      {"begin 644 file.txt", true, 0644, "file.txt"},
      {"begin 0755 run me.sh\r\n", true, 0755, "run me.sh"},
      {"begin  600\t\xA4\xE5\xA5\xF3.doc \n", true, 0600, "\xA4\xE5\xA5\xF3.doc "},
      {"begin 644 ../../x", true, 0644, "../../x"},  // made safe by whoever saves it
      {"begin-base64 644 file.txt", false, 0, ""},
      {"Begin 644 file.txt", false, 0, ""},
      {"begin 644", false, 0, ""},
      {"begin 644 \r\n", false, 0, ""},
      {"begin 648 file", false, 0, ""},
      {"begin rw file", false, 0, ""},
      {"begin 1234567 file", false, 0, ""},
      {"begin644 file", false, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Line);
    int mode = -1;
    std::string name = "unchanged";
    ASSERT_EQ(ParseUUEBeginLine(c.Line, mode, name), c.Valid);
    if (c.Valid) {
      EXPECT_EQ(mode, c.Mode);
      EXPECT_EQ(name, c.Name);
    }
  }
}
