/*
 * Checks the quoted-printable decoder on escapes, soft line breaks and malformed input, comparing
 * the decoded bytes and the defects. Malformed escapes are kept as text, so nothing the sender
 * wrote is lost, and a separate switch turns underscores into spaces for encoded words.
 */
#include <gtest/gtest.h>

#include "coders/IdDecoderQuotedPrintable.h"

namespace {

using TDefects = std::vector<std::string>;

const TDefects kInvalid = {TIdDecoderQuotedPrintable::kDefectInvalidEscape};

}  // namespace

TEST(IdDecoderQuotedPrintable, EscapesSoftBreaksAndWhatIsKeptLiterally) {
  const struct {
    std::string In;
    std::string Out;
    TDefects Defects;
  } cases[] = {
      {"a=3Db=E9=e9", "a=b\xE9\xE9", {}},
      {"soft=\r\nbreak", "softbreak", {}},
      {"soft=\nbreak", "softbreak", {}},
      {"soft= \t\r\nbreak= \n", "softbreak", {}},  // blanks a transport added
      {"line\r\nline\nline\rend  \n", "line\r\nline\nline\rend  \n", {}},
      {"last line=", "last line", {}},
      {"a_b?\xA7\x41", "a_b?\xA7\x41", {}},  // 8-bit bytes a careless mailer left
      {"a=G1", "a=G1", kInvalid},
      {"a=4G", "a=4G", kInvalid},
      {"a==41", "a=A", kInvalid},
      {"a=\rb", "a=\rb", kInvalid},
      {"a= b", "a= b", kInvalid},
      {"a=4\nb", "a=4\nb", kInvalid},
      {"end=4", "end=4", kInvalid},
      {"=" + std::string(80, ' ') + "\n", "=" + std::string(80, ' ') + "\n", kInvalid},
      {"=XX=YY=3D", "=XX=YY=", kInvalid},
  };
  // A failed escape is put out as it came and decoding resumes right behind the part that failed.
  // In "a==41" the first "=" stays as text and the second starts the valid escape =41, which is
  // "A".
  TIdDecoderQuotedPrintable decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(decoder.DecodeText(c.In), c.Out);
    EXPECT_EQ(decoder.Defects(), c.Defects);
  }
}

TEST(IdDecoderQuotedPrintable, UnderscoreIsASpaceOnlyInEncodedWords) {
  EXPECT_EQ(DecodeQuotedPrintable("Caf=C3=A9_au_lait=5F=20", true), "Caf\xC3\xA9 au lait_ ");
  EXPECT_EQ(DecodeQuotedPrintable("a_b=3F", false), "a_b?");
  TIdDecoderQuotedPrintable decoder;
  EXPECT_FALSE(decoder.HeaderUnderscore());
  decoder.SetHeaderUnderscore(true);
  // The underscores become spaces even beside a broken escape. The =5F above stays an underscore,
  // since the switch applies to characters written raw and not to decoded ones.
  EXPECT_EQ(decoder.DecodeText("_=G_"), " =G ");
  EXPECT_EQ(decoder.Defects(), kInvalid);
}
