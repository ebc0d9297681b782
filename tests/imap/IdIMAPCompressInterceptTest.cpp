#include <gtest/gtest.h>

#include <string>

#include "imap/IdIMAPCompressIntercept.h"
#include "tests/support/TestSupport.h"

namespace {

std::string Text() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "* " + std::to_string(i) + " FETCH (FLAGS (\\Seen))\r\n";
  return text + RandomBytes(5000, 3);
}

// Python's zlib is the other side: a raw deflate stream of the input, in
// two flushed parts, then finished as a server ends its session.
TEST(IMAPCompressIntercept, InflatesAnotherDeflaterInBlocksOfAnySize) {
  const std::string text = Text();
  const TPythonResult packed = RunPython(
      "import sys, zlib\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
      "half = len(data) // 2\n"
      "out = c.compress(data[:half]) + c.flush(zlib.Z_SYNC_FLUSH)\n"
      "out += c.compress(data[half:]) + c.flush(zlib.Z_FINISH)\n"
      "sys.stdout.buffer.write(out)\n",
      text);
  ASSERT_EQ(packed.ExitCode, 0) << packed.Errors;
  for (const size_t block : {size_t{1}, size_t{100}, packed.Output.size()}) {
    TIdIMAPCompressIntercept stage;
    std::string plain;
    for (size_t i = 0; i < packed.Output.size(); i += block) {
      plain += stage.Inflate(std::string_view(packed.Output).substr(i, block));
    }
    EXPECT_EQ(plain, text) << "blocks of " << block;
    EXPECT_THROW(stage.Inflate("x"), EIdIMAPCompressError) << "bytes after the end";
  }
}

// A server's small packet may inflate a thousandfold: each step gives at
// most the bound, the rest comes with InflateMore (and before bytes that
// arrive later), and nothing is lost or reordered.
TEST(IMAPCompressIntercept, InflatesABoundedStepAndHoldsTheRest) {
  const std::string text = std::string(20 * 1024 * 1024, 'A') + "\r\n" + Text();
  TIdIMAPCompressIntercept sender;
  const std::string packed = sender.Deflate(text);
  ASSERT_LT(packed.size(), size_t{200 * 1024});
  const std::string later = sender.Deflate("* OK later\r\n");
  for (const size_t block : {size_t{1000}, packed.size()}) {
    TIdIMAPCompressIntercept stage;
    std::string plain;
    size_t steps = 0;
    for (size_t i = 0; i < packed.size(); i += block) {
      std::string step = stage.Inflate(std::string_view(packed).substr(i, block));
      for (;;) {
        ASSERT_LE(step.size(), TIdIMAPCompressIntercept::kMaxInflatedStep);
        plain += step;
        ++steps;
        if (!stage.HasMore()) break;
        step = stage.InflateMore();
      }
    }
    EXPECT_GT(steps, text.size() / TIdIMAPCompressIntercept::kMaxInflatedStep);
    EXPECT_TRUE(plain == text) << "blocks of " << block << ": " << plain.size() << " bytes";
    // Held text comes before what the next receive brings.
    TIdIMAPCompressIntercept held;
    std::string first = held.Inflate(std::string_view(packed).substr(0, block));
    std::string all = first;
    all += held.Inflate(std::string_view(packed).substr(block));
    all += held.Inflate(later);
    while (held.HasMore()) all += held.InflateMore();
    EXPECT_TRUE(all == text + "* OK later\r\n") << "blocks of " << block;
  }
}

TEST(IMAPCompressIntercept, DeflatesEachBlockSoTheServerCanReadItAtOnce) {
  const std::string text = Text();
  TIdIMAPCompressIntercept stage;
  const std::string first = stage.Deflate(text.substr(0, 1000));
  const std::string second = stage.Deflate(text.substr(1000));
  // Inflating only the first block must give all of its text: it was
  // flushed, not held back.
  const TPythonResult unpacked = RunPython(
      "import sys, zlib\n"
      "data = open(sys.argv[1], 'rb').read()\n"
      "d = zlib.decompressobj(-15)\n"
      "first = d.decompress(data[:" +
          std::to_string(first.size()) +
          "])\n"
          "sys.stdout.buffer.write(str(len(first)).encode() + b'\\n' + first + "
          "d.decompress(data[" +
          std::to_string(first.size()) + ":]))\n",
      first + second);
  ASSERT_EQ(unpacked.ExitCode, 0) << unpacked.Errors;
  EXPECT_EQ(unpacked.Output, "1000\n" + text);
  EXPECT_THROW(TIdIMAPCompressIntercept().Inflate("not deflate at all \xff\xff"),
               EIdIMAPCompressError);
}

}  // namespace
