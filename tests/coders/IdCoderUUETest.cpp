/*
 * Pins single UUE and XXE lines character by character: a length character, then four characters
 * for each group of three bytes. The two schemes share the bit layout and differ in their
 * alphabets, so the inputs are run through both.
 */
#include <gtest/gtest.h>

#include "coders/IdCoderUUE.h"
#include "coders/IdCoderXXE.h"
#include "platform/IdException.h"
#include "tests/support/TestSupport.h"

namespace {

template <class T>
std::string EncodeLine(const std::string& bytes, int64_t count = 45) {
  TMemoryStream source(bytes);
  return T().EncodeStream(source, count);
}

}  // namespace

// Expected lines worked out by hand from the tables: "Cat" is 0x43 0x61
// 0x74, the 6-bit values 16 54 5 52; "A" gives 16 16 and two fill
// characters; 0x04 0x20 0xC4 gives the values 1 2 3 4.
TEST(IdEncoderUUE, LinesFollowTheTablesByHand) {
  EXPECT_EQ(EncodeLine<TIdEncoderUUE>("Cat"), "#0V%T");
  EXPECT_EQ(EncodeLine<TIdEncoderXXE>("Cat"), "1Eq3o");
  EXPECT_EQ(EncodeLine<TIdEncoderUUE>("A"), "!00``");
  EXPECT_EQ(EncodeLine<TIdEncoderXXE>("A"), "-EE++");
  EXPECT_EQ(EncodeLine<TIdEncoderUUE>("\x04\x20\xC4"), "#!\"#$");
  EXPECT_EQ(EncodeLine<TIdEncoderXXE>("\x04\x20\xC4"), "1-012");
  EXPECT_EQ(EncodeLine<TIdEncoderUUE>(std::string(3, '\0')), "#````");
  EXPECT_EQ(EncodeLine<TIdEncoderXXE>(std::string(3, '\0')), "1++++");
  EXPECT_EQ(EncodeLine<TIdEncoderUUE>("\xFF\xFF\xFF"), "#____");
  EXPECT_EQ(EncodeLine<TIdEncoderXXE>("\xFF\xFF\xFF"), "1zzzz");
  EXPECT_EQ(TIdEncoderUUE().FillChar(), '`');
  EXPECT_EQ(TIdEncoderXXE().FillChar(), '+');
}

TEST(IdEncoderUUE, TheLengthCharacterCountsTheBytesEncoded) {
  const std::string ten = RandomBytes(10);
  for (const auto& [line, lengthChar, fill] :
       {std::tuple{EncodeLine<TIdEncoderUUE>(ten), '*', '`'},
        std::tuple{EncodeLine<TIdEncoderXXE>(ten), '8', '+'}}) {
    // Ten bytes need four groups, so 1 + 16 = 17 characters, the last two being fill. The length
    // 10 is '*' in UUE (32 + 10 = 42) and '8' in XXE, the tenth character after '+'.
    ASSERT_EQ(line.size(), 17u);
    EXPECT_EQ(line[0], lengthChar);
    EXPECT_EQ(line.substr(15), std::string(2, fill));
  }
  EXPECT_EQ(EncodeLine<TIdEncoderUUE>(RandomBytes(45))[0], 'M');
  EXPECT_EQ(EncodeLine<TIdEncoderXXE>(RandomBytes(45))[0], 'h');
  // 63 is the largest value that six bits hold, so it takes the last character of either alphabet.
  EXPECT_EQ(EncodeLine<TIdEncoderUUE>(RandomBytes(63), TIdEncoder::kAllBytes).substr(0, 1), "_");
  EXPECT_EQ(EncodeLine<TIdEncoderXXE>(RandomBytes(63), TIdEncoder::kAllBytes).substr(0, 1), "z");
  // A source at its end gives the length character for 0 alone.
  EXPECT_EQ(EncodeLine<TIdEncoderUUE>(""), "`");
  EXPECT_EQ(EncodeLine<TIdEncoderXXE>(""), "+");
}

TEST(IdEncoderUUE, ALineOfMoreThan63BytesIsRefused) {
  TMemoryStream source(RandomBytes(64));
  try {
    TIdEncoderUUE().EncodeStream(source, TIdEncoder::kAllBytes);
    FAIL();
  } catch (const EIdException& error) {
    EXPECT_STREQ(error.what(), "Too many bytes for one encoded line: 64 (at most 63)");
  }
  EXPECT_EQ(source.Position(), 0);
  // 66 is a multiple of three, so the refusal comes from the line limit and not from the rule on
  // whole groups. The first refusal left all 64 bytes unread for this call.
  EXPECT_THROW(TIdEncoderXXE().EncodeStream(source, 66), EIdException);
}
