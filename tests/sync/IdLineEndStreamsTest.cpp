/*
 * Tests the two line end streams against plain string conversions: reading a file with LF made CR
 * LF, and writing CR LF that arrives as LF. Both tests vary the sizes of the pieces, since a CR
 * and its LF may fall into different calls or blocks.
 */
#include "sync/IdLineEndStreams.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// Every LF that does not follow a CR made CR LF, byte by byte.
std::string WithCRLF(const std::string& text) {
  // Looks back at the source, not at out, so "\r\r\n\n" becomes "\r\r\n\r\n": the CR before the
  // first LF serves it, the second LF gets its own.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

std::vector<std::string> LineEndCases() {
  std::vector<std::string> cases = {"",           "a",        "a\n",      "a\r\n",  "\n\n",
                                    "\r",         "\r\n",     "a\rb\n",   "\r\r\n\n", "\n\r",
                                    "x\r\ny\nz\r"};
  // A CR LF and a bare LF across the file stream's block of 256 KiB.
  std::string across(256 << 10, 'a');
  // The CR is the last byte of the first block and its LF the first of the next; a reader that
  // forgot the CR would add another.
  across[(256 << 10) - 1] = '\r';
  across += "\nb\n";
  cases.push_back(across);
  std::string bare(256 << 10, 'a');
  // Here a bare LF ends the block and another begins the next, so both need a CR, while the final
  // CR stays alone.
  bare[(256 << 10) - 1] = '\n';
  bare += "\n\r";
  cases.push_back(bare);
  return cases;
}

TEST(IdLineEndStreams, AFileReadsWithCRLFAndItsSizeIsTheSizeRead) {
  TTempDir dir;
  const std::string path = dir.File("m");
  for (const std::string& text : LineEndCases()) {
    WriteFileBytes(path, text);
    const std::string expected = WithCRLF(text);
    EXPECT_EQ(TIdLFToCRLFFileStream::CRLFSize(path), expected.size()) << text.size();
    // Reads of 1 byte part an added CR from its LF; 1 MiB is more than the longest case.
    for (const int64_t chunk : {int64_t{1}, int64_t{3}, int64_t{1} << 20}) {
      TIdLFToCRLFFileStream stream(path);
      std::string read;
      std::string block(static_cast<size_t>(chunk), '\0');
      for (int64_t got; (got = stream.Read(block.data(), chunk)) > 0;) {
        read.append(block.data(), static_cast<size_t>(got));
      }
      EXPECT_EQ(read, expected) << text.size() << " in reads of " << chunk;
    }
  }
}

TEST(IdLineEndStreams, CRLFWrittenInAnyPiecesReachesTheTargetAsLF) {
  for (const std::string& text : {std::string("a\r\nb\r\n"), std::string("\r\r\n\r"),
                                  std::string("x\ry\r\n\r\nz"), std::string()}) {
    // Cuts at 0 and at the full size make one of the two writes empty; others fall between CR and
    // LF.
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      TMemoryStream target;
      TIdCRLFToLFStream stage(target);
      stage.WriteBuffer(text.data(), static_cast<int64_t>(cut));
      stage.WriteBuffer(text.data() + cut, static_cast<int64_t>(text.size() - cut));
      stage.Finish();
      std::string expected = text;
      // The search goes on past the LF just kept. From the start again, "\r\r\n" would lose both
      // CRs, though only the second belongs to the LF.
      for (size_t at = 0; (at = expected.find("\r\n", at)) != std::string::npos; ++at) {
        expected.erase(at, 1);
      }
      std::string out(static_cast<size_t>(target.Size()), '\0');
      target.SetPosition(0);
      target.ReadBuffer(out.data(), target.Size());
      EXPECT_EQ(out, expected) << "cut at " << cut;
      // Written() counts the bytes taken in, not those passed on: 6 for "a\r\nb\r\n", of which 4
      // reach the target.
      EXPECT_EQ(stage.Written(), static_cast<int64_t>(text.size()));
    }
  }
}

}  // namespace
