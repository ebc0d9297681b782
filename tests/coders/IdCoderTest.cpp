/*
 * Checks the Base64, UUE, XXE and quoted-printable encoders through the text and the stream forms
 * of the call. Base64 output goes to Python for a second opinion, while short cases with known
 * answers pin the alphabet and the fill. The stream tests cover which counts are accepted, how far
 * a source is advanced, and what happens when it delivers slowly, ends early or only lends its
 * bytes.
 */
#include <gtest/gtest.h>

#include <memory>

#include "coders/IdCoderMIME.h"
#include "coders/IdCoderQuotedPrintable.h"
#include "coders/IdCoderUUE.h"
#include "coders/IdCoderXXE.h"
#include "platform/IdException.h"
#include "tests/coders/CoderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

const char* const kBase64Check = R"(
import base64, binascii
def check(raw, encoded):
    if binascii.a2b_base64(encoded, strict_mode=True) != raw:
        return 'decodes to other bytes'
    if base64.b64encode(raw) != encoded:
        return 'differs from the canonical encoding'
)";

std::string Repeat(char c, size_t count) {
  return std::string(count, c);
}

}  // namespace

TEST(IdEncoderMIME, DecodesBackWithPythonsBase64) {
  std::vector<TCoderCase> cases = StandardInputs();
  TIdEncoderMIME encoder;
  for (size_t i = 0; i < cases.size(); ++i) {
    // Both forms of EncodeText, alternately.
    cases[i].Encoded = i % 2 == 0 ? encoder.EncodeText(cases[i].Raw)
                                  : TIdEncoder::EncodeText<TIdEncoderMIME>(cases[i].Raw);
  }
  EXPECT_TRUE(CheckWithPython(kBase64Check, cases));
}

TEST(IdEncoderMIME, EncodesAStreamPieceByPiece) {
  const std::string bytes = RandomBytes(100);
  TMemoryStream source(bytes);
  TIdEncoderMIME encoder;
  // 57 bytes are 19 groups of three and give 76 characters. The 43 left make 14 groups and one odd
  // byte, so the second call gives 56 + 4 = 60 characters ending in two fills.
  const std::string first = encoder.EncodeStream(source, 57);
  EXPECT_EQ(source.Position(), 57);
  const std::string second = encoder.EncodeStream(source, 57);
  EXPECT_EQ(source.Position(), 100);
  EXPECT_EQ(encoder.EncodeStream(source, 57), "");
  EXPECT_EQ(first.size(), 76u);
  ASSERT_EQ(second.size(), 60u);
  EXPECT_EQ(second.substr(58), "==");
  // Because 57 is a multiple of three, no fill falls between the pieces and they join to the text
  // of a single call: 76 + 58 = 134 characters, the two fills left out.
  EXPECT_EQ(first + second.substr(0, 58), encoder.EncodeText(bytes).substr(0, 134));
}

TEST(IdEncoderMIME, GroupsOfZerosAndOnesAndTheFillCharacter) {
  EXPECT_EQ(TIdEncoder::EncodeText<TIdEncoderMIME>(std::string(3, '\0')), "AAAA");
  EXPECT_EQ(TIdEncoder::EncodeText<TIdEncoderMIME>("\xFF\xFF\xFF"), "////");
  // 0xFF splits into 111111 and 110000, the values 63 and 48, hence "/w" and two fills. Two such
  // bytes give 63, 63 and 60, hence "//8" and one fill.
  EXPECT_EQ(TIdEncoder::EncodeText<TIdEncoderMIME>("\xFF"), "/w==");
  EXPECT_EQ(TIdEncoder::EncodeText<TIdEncoderMIME>("\xFF\xFF"), "//8=");
  EXPECT_EQ(TIdEncoder::EncodeText<TIdEncoderMIME>(""), "");
  TIdEncoderMIME encoder;
  EXPECT_EQ(encoder.CodingTable(),
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  EXPECT_EQ(encoder.FillChar(), '=');
}

TEST(IdEncoder3to4, CountsThatAreNotWholeGroupsAreRefusedBeforeReading) {
  std::vector<std::unique_ptr<TIdEncoder3to4>> encoders;
  encoders.push_back(std::make_unique<TIdEncoderMIME>());
  encoders.push_back(std::make_unique<TIdEncoderUUE>());
  encoders.push_back(std::make_unique<TIdEncoderXXE>());
  for (auto& encoder : encoders) {
    // 56 and 44 both leave two bytes over from groups of three. Such a count would put fill into
    // the middle of a text encoded in pieces, so it is refused even though the source here holds
    // only 10 bytes.
    for (int64_t count : {56, 44, 1, 2}) {
      TMemoryStream source(RandomBytes(10));
      try {
        encoder->EncodeStream(source, count);
        ADD_FAILURE() << "count " << count;
      } catch (const EIdException& error) {
        EXPECT_STREQ(error.what(), "Uneven size in Encode.");
      }
      EXPECT_EQ(source.Position(), 0);
    }
  }
  TMemoryStream source(RandomBytes(10));
  EXPECT_EQ(TIdEncoderMIME().EncodeStream(source, 0), "");
  source.Seek(0, TSeekOrigin::soEnd);
  EXPECT_EQ(TIdEncoderMIME().EncodeStream(source, 57), "");
}

// Every encoder over a source that hands out one byte per read gives what
// it gives over a memory stream, and a source that stops before the size it
// reports raises the stream's read error.
TEST(IdEncoder, ReadsSourcesThatDeliverPiecemealAndFailsOnShortOnes) {
  struct Case {
    const char* name;
    std::unique_ptr<TIdEncoder> encoder;
    int64_t count;
    std::string bytes;
  };
  // UUE and XXE get a count of 45 because their output is one line with a length character. The
  // XXE source is one byte short of its count, so its last group needs fill.
  Case cases[] = {
      {"MIME", std::make_unique<TIdEncoderMIME>(), TIdEncoder::kAllBytes, RandomBytes(10000)},
      {"UUE", std::make_unique<TIdEncoderUUE>(), 45, RandomBytes(45)},
      {"XXE", std::make_unique<TIdEncoderXXE>(), 45, RandomBytes(44)},
      {"QP", std::make_unique<TIdEncoderQuotedPrintable>(), TIdEncoder::kAllBytes,
       // Blanks before line ends are only escaped when the next byte is seen.
       Repeat('x', 70) + " \r\n\t\n" + kBig5Text + " =\r\n" + Repeat('y', 200) + " "},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMemoryStream whole(c.bytes);
    TOneByteStream piecemeal(c.bytes);
    EXPECT_EQ(c.encoder->EncodeStream(piecemeal, c.count), c.encoder->EncodeStream(whole, c.count));
    TShortStream shortSource(c.bytes.substr(0, c.bytes.size() / 2), 100);
    try {
      c.encoder->EncodeStream(shortSource, c.count);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& error) {
      EXPECT_STREQ(error.what(), "Stream read error");
    }
  }
}

TEST(IdReadMemoryStream, ReadsBorrowedBytesAndStoresNothing) {
  const std::string text = "borrowed bytes";
  TIdReadMemoryStream stream(text);
  // The same address means that no copy was made, so the string has to outlive the stream.
  EXPECT_EQ(stream.Memory(), text.data());
  EXPECT_EQ(stream.Size(), 14);
  char buffer[8] = {};
  EXPECT_EQ(stream.Read(buffer, 8), 8);
  EXPECT_EQ(std::string(buffer, 8), "borrowed");
  EXPECT_EQ(stream.Write("XXXX", 4), 0);
  EXPECT_EQ(stream.Size(), 14);
  EXPECT_EQ(stream.Position(), 8);
  // Five back from the end at 14 is 9. The read of 8 then gets the 5 bytes left, and the one after
  // it gets 0.
  EXPECT_EQ(stream.Seek(-5, TSeekOrigin::soEnd), 9);
  EXPECT_EQ(stream.Read(buffer, 8), 5);
  EXPECT_EQ(std::string(buffer, 5), "bytes");
  EXPECT_EQ(stream.Read(buffer, 8), 0);
  EXPECT_EQ(text, "borrowed bytes");
}
