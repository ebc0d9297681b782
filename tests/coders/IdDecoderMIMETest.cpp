/*
 * Feeds clean and damaged Base64 to the decoder and checks both results of a run: the bytes
 * recovered and the list of defects met. None of the damage shown here stops the decoding; the
 * decoder goes on with the next usable character and records each kind of defect once.
 */
#include <gtest/gtest.h>

#include "coders/IdDecoderMIME.h"

namespace {

using TDefects = std::vector<std::string>;

const std::string kOutside = TIdDecoderMIME::kDefectOutsideAlphabet;
const std::string kMissing = TIdDecoderMIME::kDefectMissingPadding;
const std::string kMisplaced = TIdDecoderMIME::kDefectMisplacedPadding;
const std::string kAfter = TIdDecoderMIME::kDefectDataAfterPadding;
const std::string kLone = TIdDecoderMIME::kDefectLoneCharacter;

}  // namespace

// "ABC" is QUJD, "AB" QUI=, "A" QQ==.
TEST(IdDecoderMIME, ToleratesTheDamageOfRealMailAndSaysWhich) {
  const struct {
    std::string In;
    std::string Out;
    TDefects Defects;
  } cases[] = {
      {"", "", {}},
      {"QUJD", "ABC", {}},
      {"QUJD\r\nQUI=\r\n", "ABCAB", {}},
      {"QU\nJD\n", "ABC", {}},
      {" QU JD\t", "ABC", {}},  // blanks a transport added
      {"QQ==", "A", {}},
      {"QU!J-D.*", "ABC", {kOutside}},
      {std::string("QU\xC3\xA9JD\0", 7), "ABC", {kOutside}},
      {"QUI", "AB", {kMissing}},
      {"QQ", "A", {kMissing}},
      {"QQ=", "A", {kMissing}},
      {"Q", "", {kLone}},
      {"QUJDR", "ABC", {kLone}},
      {"=QUJD", "ABC", {kMisplaced}},
      {"QQ===", "A", {kMisplaced}},
      {"Q=UJD", "ABC", {kMisplaced}},
      {"QQ==QUJD", "AABC", {kAfter}},
      {"QUI=\r\nQQ==", "ABA", {kAfter}},
      {"QQ=QUJD", "AABC", {kMissing, kAfter}},
      // Each kind once, in the order first met.
      {"Q!U!J!D!R", "ABC", {kOutside, kLone}},
  };
  // One decoder runs all cases, so each DecodeText has to start with an empty defect list and no
  // pending characters. In "Q=UJD" the fill comes after a single character, where no byte is
  // complete yet; it is skipped, and Q, U, J and D still make one group.
  TIdDecoderMIME decoder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.In);
    EXPECT_EQ(decoder.DecodeText(c.In), c.Out);
    EXPECT_EQ(decoder.Defects(), c.Defects);
  }
}

TEST(IdDecoderMIME, OneShotHelperForEncodedWords) {
  EXPECT_EQ(DecodeBase64("6bS76ZuB"), "\xE9\xB4\xBB\xE9\x9B\x81");
  EXPECT_EQ(DecodeBase64("SGVsbG8"), "Hello");
  EXPECT_EQ(DecodeBase64(""), "");
}

TEST(IdDecoderMIME, FinishEndsTheGroupAndDecodingGoesOn) {
  TIdDecoderMIME decoder;
  std::string out;
  // The first four characters are decoded at once, while QQ waits for the rest of its group.
  // Finish turns the two into "A" and notes the missing fill; the next QUJD then starts a fresh
  // group.
  decoder.Decode("QUJDQQ", out);
  EXPECT_EQ(out, "ABC");
  decoder.Finish(out);
  EXPECT_EQ(out, "ABCA");
  decoder.Decode("QUJD", out);
  decoder.Finish(out);
  EXPECT_EQ(out, "ABCAABC");
  EXPECT_EQ(decoder.Defects(), TDefects{kMissing});
}
