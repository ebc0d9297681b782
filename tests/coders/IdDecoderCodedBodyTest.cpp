/*
 * Decodes whole uuencoded and xxencoded bodies with their framing lines and compares the bytes and
 * the reported defects. Each body goes in as blocks of one byte, of five bytes and in one piece,
 * so a line split between two Decode calls must give the same result; Finish follows the last
 * block and comes before the checks. DecodeText is then called twice on one decoder to show that
 * nothing carries over.
 */
#include "coders/IdDecoderCodedBody.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "coders/IdDecoderXXE.h"

namespace {

std::unique_ptr<TIdDecoderCodedBody> Uue() {
  return std::make_unique<TIdDecoderCodedBody>(std::make_unique<TIdDecoderUUE>());
}

TEST(DecoderCodedBodyTest, WholeBodiesInEitherAlphabet) {
  // In "#0V%T" the "#" (35 - 32) announces three bytes, and 0V%T stands for 16, 54, 5 and 52, four
  // groups of six bits that join to 0x43 0x61 0x74, "Cat".
  const struct {
    const char* what;
    bool xx;
    std::string body;
    std::string bytes;
    std::vector<std::string> defects;
  } cases[] = {
      {"uu, text before and after", false,
       "preamble\r\n\r\nbegin 644 cat.txt\r\n#0V%T\r\n`\r\nend\r\nafter\r\n", "Cat", {}},
      {"xx", true, "begin 600 dog.txt\n2N4xb0U++\n+\nend\n", "dog\n", {}},
      {"no begin line", false, "#0V%T\n`\nend\n", "Cat",
       {std::string(TIdDecoderCodedBody::kDefectNoBegin)}},
      {"no end line", false, "begin 644 cat.txt\n#0V%T", "Cat",
       {std::string(TIdDecoderCodedBody::kDefectNoEnd)}},
  };
  for (const auto& c : cases) {
    for (const size_t block : {size_t{1}, size_t{5}, c.body.size()}) {
      TIdDecoderCodedBody decoder(c.xx ? std::unique_ptr<TIdDecoderUUEBase>(std::make_unique<TIdDecoderXXE>())
                                       : std::make_unique<TIdDecoderUUE>());
      std::string out;
      for (size_t start = 0; start < c.body.size(); start += block) {
        decoder.Decode(std::string_view(c.body).substr(start, block), out);
      }
      decoder.Finish(out);
      EXPECT_EQ(out, c.bytes) << c.what << ", blocks of " << block;
      EXPECT_EQ(decoder.Defects(), c.defects) << c.what;
    }
  }
  // Reset starts a new body.
  auto decoder = Uue();
  // This text has no end line; the next call must still start with an empty defect list.
  EXPECT_EQ(decoder->DecodeText("begin 644 a\n#0V%T\n"), "Cat");
  EXPECT_EQ(decoder->DecodeText("begin 644 a\n#0V%T\nend\n"), "Cat");
  EXPECT_TRUE(decoder->Defects().empty());
}

}  // namespace
