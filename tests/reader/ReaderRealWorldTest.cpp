// Shapes of real-world mail (tests/reader/shapes/), each read as Python's
// email package and GMime read it where those two agree: the comments say
// where they part and which reading is kept here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/reader/ReaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using TLines = std::vector<std::string>;

std::string Shape(const std::string& name) {
  return ReadFileBytes(std::string(HONGYAN_TEST_SUPPORT_DIR) + "/../reader/shapes/" + name);
}

TEST(ReaderRealWorldTest, ShapesOfRealMail) {
  const std::string kAllBytes = [] {
    std::string bytes;
    for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes;
  }();
  const struct {
    const char* file;
    TLines found;    // lines of Describe(), each present
    TLines defects;  // all of them, in order
  } cases[] = {
      // The body is not lost behind a line that is no header (GMime drops it).
      {"header-without-colon.eml",
       {"subject=no separator", "text text/plain us-ascii=[this line has no colon\nand the body goes on\n]"},
       {"header line without a colon ends the headers"}},
      {"part-header-without-colon.eml",
       {"text text/plain us-ascii=[first body line\nsecond]", "text text/plain us-ascii=[other part]"},
       {"header line without a colon ends the headers"}},
      // Both peers append the epilogue to the part; real mail closes here.
      {"close-delimiter-junk.eml", {"text text/plain us-ascii=[only part]"}, {"junk after a boundary"}},
      // Python reads the rest of the line right too, but not ESC ( I.
      {"iso-2022-jp-resync.eml",
       {"subject=日本", "text text/plain iso-2022-jp=[亜\uFFFD唖 end\n① ｱｲ\n]"}, {}},
      {"boundary-extended.eml", {"text text/plain us-ascii=[found]"}, {}},
      {"x-uuencode.eml",
       {"text text/plain us-ascii=[see attached]",
        "attachment bytes.bin application/octet-stream 256=[" + kAllBytes + "]"},
       {}},
      {"encoded-word-file-name.eml", {"attachment This is a test.pdf application/pdf 5=[%PDF-]"}, {}},
      {"domainless-addresses.eml",
       {"from= <nsb>", "to= <abel>", "to= <bianchi>", "to= <stornett@flash>"},
       {"address without a domain in From", "address without a domain in To"}},
      // Python takes the name for the address; GMime reads it as here.
      {"glued-addresses.eml",
       {"from=purchasing@example.com <do-not-reply@example.net>", "to=A <a@example.com>",
        "to=B <b@example.com>"},
       {"addresses without a comma between them in To"}},
      {"route-bracket-quotes.eml",
       {"from= <mary@example.net>", "to= <joe@example.com>", "to=First M. Last <fl@example.org>"},
       {"route dropped from an address in From", "stray angle bracket in To"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string message = Shape(c.file);
    const TReadOutcome read = ReadMessage(message);
    const std::string described = read.Describe();
    for (const std::string& line : c.found) {
      EXPECT_NE(described.find(line + "\n"), std::string::npos) << line << "\n---\n" << described;
    }
    EXPECT_EQ(read.Result.Defects, c.defects) << described;
    EXPECT_EQ(ReadMessage(message, 1).Describe(), described);
  }
}

}  // namespace
