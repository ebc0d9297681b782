// The reader's limits (lines of kMaxLineLength, a header block of 256 KiB)
// cut at the same points whatever blocks the bytes come in.
#include <gtest/gtest.h>

#include <string>

#include "tests/reader/ReaderTestSupport.h"

namespace {

constexpr size_t kLine = TIdMessageReader::kMaxLineLength;

TEST(ReaderLimitsTest, LongLinesReadTheSameInAnyBlocks) {
  const std::string a(kLine, 'A');
  const std::string headerBlock = [] {
    std::string text;
    for (int i = 0; text.size() < 256 * 1024 + 500; ++i) {
      text += "X-Filler-" + std::to_string(i) + ": " + std::string(990, 'f') + "\r\n";
    }
    return text;
  }();
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      // The input the reader's fuzz target first failed on.
      {"line of exactly the limit", a + "\n"},
      {"line of the limit, CR LF", a + "\r\n"},
      {"line one past the limit", a + "B\n"},
      {"CR past the limit, no LF", a + "\rB\n"},
      {"line of twice the limit", a + a + "\r\n"},
      {"unended line at the end", "Subject: s\n\n" + a + "\r"},
      {"subject cut between CR and LF", "Subject: " + a.substr(9) + "\r\n\r\nbody\r\n"},
      {"subject past the limit", "Subject: " + a + "tail\r\nTo: t@example.com\r\n\r\nbody\r\n"},
      {"colon past the limit", "To: t@example.com\r\n" + a + "Name: value\r\n\r\nbody\r\n"},
      {"header block at its limit", headerBlock + "Subject: after\r\n\r\nbody\r\n"},
      {"boundary line past the limit",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--" + a +
           "\r\nepilogue\r\n"},
      {"body line past the limit in a part",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\n" + a + a + "x\r\n--b--\r\n"},
  };
  for (const auto& c : cases) {
    const std::string whole = ReadMessage(c.message).Describe();
    for (const size_t blockSize : {size_t{1}, size_t{7}, size_t{4096}, kLine - 1, kLine + 1}) {
      EXPECT_EQ(ReadMessage(c.message, blockSize).Describe(), whole)
          << c.what << ", blocks of " << blockSize;
    }
  }
}

TEST(ReaderLimitsTest, WhatALongLineBecomes) {
  const std::string a(kLine, 'A');
  // A subject whose line end falls on the cut keeps no CR.
  TReadOutcome read = ReadMessage("Subject: " + a.substr(9) + "\r\n\r\nbody\r\n", 1);
  EXPECT_EQ(read.Result.Subject, a.substr(9));
  // A long subject is joined again from its pieces.
  read = ReadMessage("Subject: " + a + "tail\r\n\r\nbody\r\n", 1);
  EXPECT_EQ(read.Result.Subject, a + "tail");
  // A body line keeps every byte.
  read = ReadMessage("Subject: s\r\n\r\n" + a + a + "x\r\nend\r\n", 3);
  ASSERT_EQ(read.Result.Texts.size(), 1u);
  EXPECT_EQ(read.Result.Texts[0].Text, a + a + "x\nend\n");
  EXPECT_EQ(read.Result.Defects, TIdDefects{});
}

}  // namespace
