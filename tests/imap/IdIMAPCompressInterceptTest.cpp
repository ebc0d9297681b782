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
