#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/IdException.h"
#include "writer/IdMessageTextStream.h"

namespace {

// Keeps every write it is given, as one entry each.
class TRecordingSink : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (failOnWrite == static_cast<int>(writes.size())) {
      writes.emplace_back("<failed>");
      throw std::runtime_error("sink failed");
    }
    writes.emplace_back(static_cast<const char*>(buffer), static_cast<size_t>(count));
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return -1; }

  std::string All() const {
    std::string all;
    for (const std::string& write : writes) all += write;
    return all;
  }

  std::vector<std::string> writes;
  int failOnWrite = -1;
};

// Writes text in pieces of the given sizes (the rest in one) and returns
// what reached the sink.
std::string Through(const std::string& text, const std::vector<size_t>& pieces = {}) {
  TRecordingSink sink;
  TIdMessageTextStream stream(sink, 7);
  size_t at = 0;
  for (const size_t piece : pieces) {
    stream.WriteText(std::string_view(text).substr(at, piece));
    at += std::min(piece, text.size() - at);
  }
  stream.WriteText(std::string_view(text).substr(at));
  stream.Flush();
  return sink.All();
}

// What the wire should carry, worked out line by line: split at CR LF,
// lone CR and lone LF; every line ends with CR LF on the wire, and one
// beginning with "." gets another in front.
std::string Reference(const std::string& text) {
  std::string out;
  std::string line;
  auto endLine = [&](bool withBreak) {
    if (!line.empty() && line[0] == '.') out += '.';
    out += line;
    if (withBreak) out += "\r\n";
    line.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      endLine(true);
    } else if (text[i] == '\n') {
      endLine(true);
    } else {
      line += text[i];
    }
  }
  endLine(false);
  return out;
}

}  // namespace

TEST(IdMessageTextStream, DotsAndLoneLineBreaks) {
  const struct {
    const char* name;
    std::string text;
    std::string wire;
  } cases[] = {
      {"dot lines", "a\r\n.b\r\n.\r\n", "a\r\n..b\r\n..\r\n"},
      {"dot at the very start", ".x\r\n", "..x\r\n"},
      {"two dots", "..\r\n", "...\r\n"},
      {"dots inside a line stay", "a.b.\r\n", "a.b.\r\n"},
      {"lone LF", "a\nb\r\n", "a\r\nb\r\n"},
      {"lone CR", "a\rb\r\n", "a\r\nb\r\n"},
      {"CR CR LF", "a\r\r\nb", "a\r\n\r\nb"},
      {"LF CR", "a\n\rb", "a\r\n\r\nb"},
      {"dot after a lone LF", "x\n.\nMAIL FROM:<a@b>\n", "x\r\n..\r\nMAIL FROM:<a@b>\r\n"},
      {"dot after a lone CR", "x\r.\r\n", "x\r\n..\r\n"},
      {"end of data smuggled", "\r\n.\r\nRSET\r\n", "\r\n..\r\nRSET\r\n"},
      {"NUL and 8-bit bytes pass", std::string("\0\xA4\xA4.\r\n", 6),
       std::string("\0\xA4\xA4.\r\n", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Through(c.text), c.wire) << c.name;
    // Cut anywhere, even between CR and LF, the text goes out the same.
    EXPECT_EQ(Through(c.text, std::vector<size_t>(c.text.size(), 1)), c.wire) << c.name;
    EXPECT_EQ(Reference(c.text), c.wire) << c.name;
  }
}

TEST(IdMessageTextStream, RandomTextMatchesTheLineByLineRule) {
  std::mt19937 random(7);
  const char alphabet[] = {'.', '.', '\r', '\n', 'a', ' ', '\xB1'};
  for (int round = 0; round < 300; ++round) {
    std::string text(random() % 60, ' ');
    for (char& c : text) c = alphabet[random() % sizeof alphabet];
    std::vector<size_t> pieces;
    for (size_t left = text.size(); left > 0;) {
      const size_t piece = 1 + random() % 5;
      pieces.push_back(piece);
      left -= std::min(left, piece);
    }
    const std::string wire = Through(text, pieces);
    ASSERT_EQ(wire, Reference(text)) << testing::PrintToString(text);
    // Whatever the text, no lone CR or LF reaches the wire.
    for (size_t i = 0; i < wire.size(); ++i) {
      if (wire[i] == '\r') {
        ASSERT_TRUE(i + 1 < wire.size() && wire[i + 1] == '\n');
      }
      if (wire[i] == '\n') {
        ASSERT_TRUE(i > 0 && wire[i - 1] == '\r');
      }
    }
  }
}

TEST(IdMessageTextStream, LinesGoOutInFullBlocksAndTheRestOnFlush) {
  TRecordingSink sink;
  TIdMessageTextStream stream(sink, 10);
  stream.WriteLine("0123");    // 6 bytes
  stream.WriteLine(".56789");  // 9 bytes with the added dot
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"0123\r\n..56"}));
  EXPECT_EQ(stream.Pending(), 5);
  stream.WriteText(std::string(23, 'x'));
  EXPECT_EQ(sink.writes.size(), 3u);
  stream.Flush();
  stream.Flush();  // nothing left: no empty write
  ASSERT_EQ(sink.writes.size(), 4u);
  for (size_t i = 0; i + 1 < sink.writes.size(); ++i) EXPECT_EQ(sink.writes[i].size(), 10u);
  EXPECT_EQ(sink.All(), "0123\r\n..56789\r\n" + std::string(23, 'x'));
}

TEST(IdMessageTextStream, AFailedBlockIsDroppedAndAFailedFinalFlushIsQuiet) {
  TRecordingSink sink;
  sink.failOnWrite = 1;
  TIdMessageTextStream stream(sink, 4);
  stream.WriteText("abcd");
  EXPECT_THROW(stream.WriteText("efghij"), std::runtime_error);
  EXPECT_EQ(stream.Pending(), 0);  // "efgh" went to the failed write
  stream.WriteText("kl");
  sink.failOnWrite = 2;
  EXPECT_NO_THROW(stream.FlushAfterFailure());
  EXPECT_EQ(stream.Pending(), 0);
  EXPECT_EQ(sink.writes, (std::vector<std::string>{"abcd", "<failed>", "<failed>"}));
}

TEST(IdMessageTextStream, WritesThroughTheStreamInterfaceToo) {
  TRecordingSink sink;
  TIdMessageTextStream stream(sink, 0);  // a block of at least one byte
  stream.WriteBuffer(".a\n", 3);
  EXPECT_EQ(sink.All(), "..a\r\n");
  EXPECT_EQ(stream.Write("x", 0), 0);
  EXPECT_EQ(stream.Seek(0, TSeekOrigin::soBeginning), -1);
}
