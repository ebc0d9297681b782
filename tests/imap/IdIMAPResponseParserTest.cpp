/*
 * Checks a streaming IMAP response parser by feeding it bytes and comparing what comes out with
 * expected text. Two mutually recursive helpers turn parsed value trees into text, a third adds
 * the response's head to form one line, and a driver loop cuts the input into blocks of a given
 * size and takes each response as it completes. The table tests rest on that chain, so one string
 * comparison covers a whole response. Tests of limits, stopping points and kept lines also call
 * the parser directly, where the count of bytes it took or the moment it throws matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imap/IdIMAPResponseParser.h"

using namespace std::string_literals;

namespace {

// Declared ahead because the two overloads call each other: a list value renders its items through
// this one, which renders each item through the other.
std::string Render(const std::vector<TIdIMAPValue>& values);

// Quoted text is put between quotes without escaping it again, so the expected strings show what
// the parser stored: the wire form \"hi\" inside a quoted string comes out as plain "hi".
std::string Render(const TIdIMAPValue& value) {
  switch (value.Kind) {
    case TIdIMAPValue::vkAtom:
      return value.Text;
    case TIdIMAPValue::vkQuoted:
      return "\"" + value.Text + "\"";
    case TIdIMAPValue::vkLiteral:
      // The size comes from LiteralSize and not from the text's length, so a literal whose bytes
      // went to a sink still shows how large it was. The word "sunk" then stands in for the bytes.
      return "{" + std::to_string(value.LiteralSize) +
             (value.Streamed ? "}sunk" : "}" + value.Text);
    case TIdIMAPValue::vkNil:
      return "NIL";
    case TIdIMAPValue::vkList:
      return "(" + Render(value.Items) + ")";
  }
  return "?";
}

std::string Render(const std::vector<TIdIMAPValue>& values) {
  std::string text;
  for (const TIdIMAPValue& value : values) {
    // The separator depends on text already gathered, so an empty vector gives an empty string and
    // an empty list renders as "()".
    if (!text.empty()) text += ' ';
    text += Render(value);
  }
  return text;
}

// Kind, tag, number, name, code, code arguments, text and values in one
// line, so that a table can say what a response must be.
std::string Describe(const TIdIMAPResponse& response) {
  std::string kind = response.Kind == TIdIMAPResponse::rkTagged     ? "tagged " + response.Tag
                     : response.Kind == TIdIMAPResponse::rkUntagged ? "*"
                                                                    : "+";
  std::string text = kind;
  // The # sets a message number apart from numbers among the values: "* 23 EXISTS" becomes "* #23
  // EXISTS values=".
  if (response.Numbered) text += " #" + std::to_string(response.Number);
  if (!response.Name.empty()) text += " " + response.Name;
  // The bar is written even when the code has no arguments, so [TRYCREATE] is expected as
  // [TRYCREATE|].
  if (!response.Code.empty()) text += " [" + response.Code + "|" + response.CodeArguments + "]";
  // Status and continuation lines end in free text that is compared raw, while other responses are
  // compared as parsed values. This is how the table shows that a quote or brace in a status text
  // starts no token.
  if (response.Kind == TIdIMAPResponse::rkContinuation || response.IsStatus()) {
    text += " text=" + response.Text;
  } else {
    text += " values=" + Render(response.Values);
  }
  return text;
}

// Feeds bytes in blocks of blockSize, taking each whole response.
std::vector<std::string> ParseAll(TIdIMAPResponseParser& parser, const std::string& bytes,
                                  size_t blockSize) {
  std::vector<std::string> responses;
  size_t position = 0;
  while (position < bytes.size()) {
    const size_t end = std::min(bytes.size(), position + blockSize);
    size_t offset = position;
    while (offset < end) {
      // Feed may take fewer bytes than it is offered, since it stops after a whole response, so
      // the offset moves by what it returns and the inner loop offers the rest of the block again.
      offset += parser.Feed(bytes.data() + offset, end - offset);
      // Taking the response at once is needed for progress: while one is waiting Feed returns 0,
      // and this loop would never end. A response still incomplete when the bytes run out is not
      // reported, so callers check the count.
      if (parser.HasResponse()) responses.push_back(Describe(*parser.TakeResponse()));
    }
    position = end;
  }
  return responses;
}

// The bytes are a std::string because one case holds a NUL, which would cut a C string short; that
// entry uses the s suffix to keep its full length.
struct TGoodCase {
  const char* name;
  std::string bytes;
  std::string expected;
};

// Each entry must hold exactly one response, and literal sizes must match their bytes:
// "Message-ID: <a@b>" is 17 bytes, and two line ends make it the 21 announced.
const TGoodCase kGoodCases[] = {
    {"status code", "* OK [UIDVALIDITY 3857529045] UIDs valid\r\n",
     "* OK [UIDVALIDITY|3857529045] text=UIDs valid"},
    {"tagged refusal", "a1 NO [TRYCREATE] No such mailbox\r\n",
     "tagged a1 NO [TRYCREATE|] text=No such mailbox"},
    {"status text is not tokenized", "* OK text with \"quote, ( and {5}\r\n",
     "* OK text=text with \"quote, ( and {5}"},
    {"continuation", "+ Ready for literal\r\n", "+ text=Ready for literal"},
    {"bare continuation", "+\r\n", "+ text="},
    {"numbered", "* 23 EXISTS\r\n", "* #23 EXISTS values="},
    {"fetch with section and literal",
     "* 3 FETCH (UID 17 FLAGS (\\Seen $Forwarded) RFC822.SIZE 44 "
     "BODY[HEADER.FIELDS (MESSAGE-ID)] {21}\r\nMessage-ID: <a@b>\r\n\r\n)\r\n",
     "* #3 FETCH values=(UID 17 FLAGS (\\Seen $Forwarded) RFC822.SIZE 44 "
     "BODY[HEADER.FIELDS (MESSAGE-ID)] {21}Message-ID: <a@b>\r\n\r\n)"},
    {"list with escapes and literal name", "* LIST (\\Noselect) \"\\\\\" {6}\r\na\"(b\r\n\r\n",
     "* LIST values=(\\Noselect) \"\\\" {6}a\"(b\r\n"},
    {"envelope",
     "* 1 FETCH (ENVELOPE (\"Wed, 17 Jul 1996\" \"Say \\\"hi\\\"\" ((\"Ann\" NIL \"ann\" "
     "\"x.org\")) "
     "NIL NIL NIL NIL NIL NIL \"<id@x>\"))\r\n",
     "* #1 FETCH values=(ENVELOPE (\"Wed, 17 Jul 1996\" \"Say \"hi\"\" ((\"Ann\" NIL \"ann\" "
     "\"x.org\")) NIL NIL NIL NIL NIL NIL \"<id@x>\"))"},
    {"bodystructure",
     "* 2 FETCH (BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL \"7BIT\" 3 1)"
     "(\"IMAGE\" \"PNG\" NIL NIL NIL \"BASE64\" 8) \"MIXED\"))\r\n",
     "* #2 FETCH values=(BODYSTRUCTURE ((\"TEXT\" \"PLAIN\" (\"CHARSET\" \"UTF-8\") NIL NIL "
     "\"7BIT\" 3 1) (\"IMAGE\" \"PNG\" NIL NIL NIL \"BASE64\" 8) \"MIXED\"))"},
    {"vanished", "* VANISHED (EARLIER) 41,43:116\r\n", "* VANISHED values=(EARLIER) 41,43:116"},
    {"search with modseq", "* SEARCH 2 84 (MODSEQ 917162500)\r\n",
     "* SEARCH values=2 84 (MODSEQ 917162500)"},
    {"bye", "* BYE Autologout; idle for too long\r\n", "* BYE text=Autologout; idle for too long"},
    {"binary literal with NUL", "* 1 FETCH (BINARY[] ~{3}\r\na\0b)\r\n"s,
     "* #1 FETCH values=(BINARY[] {3}a\0b)"s},
    {"empty literal", "* 1 FETCH (BODY[] {0}\r\n)\r\n", "* #1 FETCH values=(BODY[] {0})"},
    {"line feeds alone", "* 4 EXPUNGE\n", "* #4 EXPUNGE values="},
    {"nil atom any case", "* ID nil\r\n", "* ID values=NIL"},
};

TEST(IMAPResponseParser, ReadsEachFormWholeAndByteByByte) {
  for (const TGoodCase& c : kGoodCases) {
    // One block gives the plain path, single bytes put a block edge between every two bytes, and 7
    // gives edges that fall inside some tokens and not others.
    for (const size_t blockSize : {c.bytes.size(), size_t{1}, size_t{7}}) {
      TIdIMAPResponseParser parser;
      const std::vector<std::string> responses = ParseAll(parser, c.bytes, blockSize);
      ASSERT_EQ(responses.size(), 1u) << c.name << ", blocks of " << blockSize;
      EXPECT_EQ(responses[0], c.expected) << c.name << ", blocks of " << blockSize;
      EXPECT_TRUE(parser.Idle()) << c.name;
    }
  }
}

// The expected text is a fragment searched for in the exception's message, not the whole message.
struct TBadCase {
  std::string bytes;
  const char* expected;
};

TEST(IMAPResponseParser, NamesWhatWasExpectedInMalformedInput) {
  // Several cases sit just past a bound. Twenty nines overflow 64 bits and so fail as digits,
  // while 99999999 is readable but too large to hold; 65 brackets are one more than the 64
  // allowed. The control character case is split into two literals because the "e" of "en" would
  // otherwise be read as part of the hex escape.
  const TBadCase cases[] = {
      {"\r\n", "a tag, '*' or '+'"},
      {"*OK\r\n", "a space after '*'"},
      {"a1\r\n", "a space after the tag"},
      {"a\"1 OK x\r\n", "a tag of letters and digits"},
      {"a1 FETCH (x)\r\n", "OK, NO or BAD after the tag"},
      {"* 1 FETCH (UID 1\r\n", "')' closing a list"},
      {"* 1 FETCH UID 1)\r\n", "a ')' that closes no list"},
      {"* LIST () \"/\r\n", "'\"' closing the quoted string"},
      {"* 1 FETCH (BODY[] {12x}\r\n", "a literal's size in digits"},
      {"* 1 FETCH (BODY[] {99999999999999999999}\r\n", "a literal's size in digits"},
      {"* 1 FETCH (BODY[] {5} x\r\n", "the line's end after a literal's size"},
      {"* 1 FETCH (BODY[] {5\r\n", "'}' closing a literal's size"},
      {"* OK [UIDVALIDITY 3\r\n", "']' ending the response code"},
      {"* 99999999999 EXISTS\r\n", "a message number below 2^32"},
      {"* 1 FETCH (BODY[HEADER\r\n", "']' closing a section"},
      {"* FLAGS (\\Se\x01"
       "en)\r\n",
       "an atom character"},
      {"* OK a\0b\r\n"s, "a line without NUL bytes"},
      {"* 1 FETCH (BODY[] {99999999}\r\n", "a literal of at most"},
      {"* 1\r\n", "a response name after the number"},
      {std::string("* LIST ") + std::string(65, '(') + "\r\n", "lists nested at most 64 deep"},
  };
  for (const TBadCase& c : cases) {
    TIdIMAPResponseParser parser;
    try {
      ParseAll(parser, c.bytes, c.bytes.size());
      ADD_FAILURE() << "accepted: " << c.bytes;
    } catch (const EIdIMAPSyntaxError& error) {
      EXPECT_NE(std::string(error.what()).find(c.expected), std::string::npos)
          << c.bytes << " -> " << error.what();
      // The error must leave the parser ready for a new response, with nothing kept of the broken
      // one.
      EXPECT_TRUE(parser.Idle()) << "not reset after: " << c.bytes;
    }
  }
}

TEST(IMAPResponseParser, RefusesAnEndlessLineInsteadOfGrowing) {
  TIdIMAPResponseParser parser;
  parser.SetMaxLineBytes(1000);
  const std::string flood(600, 'A');
  EXPECT_EQ(parser.Feed("* SEARCH "), 9u);
  EXPECT_EQ(parser.Feed(flood), flood.size());
  // The limit works before any line end arrives: 9 + 600 = 609 bytes fit within 1000, and the
  // second 600 would make 1209.
  EXPECT_THROW(parser.Feed(flood), EIdIMAPSyntaxError);
  // Literal bytes do not count against the line limit.
  const std::string big(5000, 'x');
  // The same parser is used after its error, so this also needs the line count to have started
  // again from zero.
  EXPECT_EQ(ParseAll(parser, "* 1 FETCH (BODY[] {5000}\r\n" + big + ")\r\n", 64).size(), 1u);
}

// Literals no sink takes are held: all of one response's together stay
// within the bound, however many a server sends, and the next response
// starts afresh.
TEST(IMAPResponseParser, BoundsTheLiteralsOneResponseHolds) {
  TIdIMAPResponseParser parser;
  parser.SetMaxHeldLiteral(100);
  const std::string sixty(60, 'x');
  const std::string one = "* 1 FETCH (A {60}\r\n" + sixty + ")\r\n";
  // Together the two responses carry 120 literal bytes, over the bound of 100, but each holds only
  // 60.
  EXPECT_EQ(ParseAll(parser, one + one, 7).size(), 2u);
  try {
    ParseAll(parser, "* 1 FETCH (A {60}\r\n" + sixty + " B {60}\r\n" + sixty + ")\r\n", 7);
    ADD_FAILURE() << "two held literals over the bound were taken";
  } catch (const EIdIMAPSyntaxError& error) {
    // The message gives what is left of the bound, not the bound itself: 100 - 60 = 40.
    EXPECT_NE(std::string(error.what()).find("a literal of at most 40 bytes"), std::string::npos)
        << error.what();
  }
  EXPECT_TRUE(parser.Idle());
  EXPECT_EQ(ParseAll(parser, one, 7).size(), 1u) << "the next response starts afresh";
}

TEST(IMAPResponseParser, StopsAfterEachWholeResponse) {
  TIdIMAPResponseParser parser;
  const std::string two = "* 1 EXISTS\r\n* 2 EXISTS\r\n";
  // Each line is 12 bytes with its line end, so the returned count shows that the second response
  // was left untouched.
  EXPECT_EQ(parser.Feed(two), 12u);
  ASSERT_TRUE(parser.HasResponse());
  EXPECT_EQ(parser.Feed(two.substr(12)), 0u) << "a response not taken blocks the next";
  EXPECT_EQ(parser.TakeResponse()->Number, 1u);
  EXPECT_EQ(parser.Feed(two.substr(12)), 12u);
  EXPECT_EQ(parser.TakeResponse()->Number, 2u);
}

// Takes the body of a FETCH and records what the parser offered it.
class TRecordingSink : public TIdIMAPLiteralSink {
 public:
  // Returning a stream sends the literal's bytes there; returning null leaves the parser to hold
  // them in the value. The stream is a member, so the sink must outlive the parsing.
  TStream* OpenLiteral(const TIdIMAPResponse& response, const std::vector<TIdIMAPValue>& siblings,
                       uint64_t size) override {
    offered.push_back(response.Name + " " + Render(siblings) + " " + std::to_string(size));
    // With a threshold of 100 the large body is streamed, while the two-byte header in the same
    // response is declined and held.
    return size >= 100 ? &stream : nullptr;
  }
  std::vector<std::string> offered;
  TMemoryStream stream;
};

TEST(IMAPResponseParser, StreamsLargeLiteralsToTheSinkAcrossBlocks) {
  std::string body;
  for (int i = 0; i < 200000; ++i) body += static_cast<char>('a' + i % 26);
  // The tail adds 10 bytes to the 200000 letters, so a parser that looked for line ends or
  // brackets instead of counting bytes would stop early.
  body += "\r\n)\r\n{7}\r\n";  // literal bytes that look like grammar stay bytes
  const std::string bytes = "* 9 FETCH (UID 7 BODY[] {" + std::to_string(body.size()) + "}\r\n" +
                            body + " FLAGS (\\Seen) BODY[HEADER] {2}\r\nab)\r\n";
  for (const size_t blockSize : {size_t{1}, size_t{4096}, bytes.size()}) {
    TRecordingSink sink;
    TIdIMAPResponseParser parser(&sink);
    // The bound is far below the body's size, so the test passes only if streamed bytes are not
    // counted as held ones.
    parser.SetMaxHeldLiteral(50);
    const std::vector<std::string> responses = ParseAll(parser, bytes, blockSize);
    ASSERT_EQ(responses.size(), 1u);
    EXPECT_EQ(responses[0], "* #9 FETCH values=(UID 7 BODY[] {" + std::to_string(body.size()) +
                                "}sunk FLAGS (\\Seen) BODY[HEADER] {2}ab)");
    EXPECT_EQ(sink.stream.Bytes(), body);
    // A literal is offered with the values that precede it in its list, which lets a sink see the
    // UID and the section name. By the second offer the first literal is itself among them,
    // already marked as streamed.
    EXPECT_EQ(sink.offered,
              (std::vector<std::string>{"FETCH UID 7 BODY[] " + std::to_string(body.size()),
                                        "FETCH UID 7 BODY[] {" + std::to_string(body.size()) +
                                            "}sunk FLAGS (\\Seen) BODY[HEADER] 2"}));
  }
}

TEST(IMAPResponseParser, KeepsLinesWithoutLiteralBytesForTheTrace) {
  TIdIMAPResponseParser parser;
  parser.SetKeepLines(true);
  parser.Feed("* 1 FETCH (BODY[] {6}\r\nsecret UID 4)\r\n");
  ASSERT_TRUE(parser.HasResponse());
  // A literal splits its line into two entries: the part up to the announced size, then what
  // follows the six bytes of "secret". Line ends are not kept.
  EXPECT_EQ(parser.TakeResponse()->Lines,
            (std::vector<std::string>{"* 1 FETCH (BODY[] {6}", " UID 4)"}));
}

TEST(IMAPResponseParser, NumbersAndCodeWords) {
  TIdIMAPResponseParser parser;
  parser.Feed("* OK [PERMANENTFLAGS (\\Seen \\*)] Limited\r\n");
  const auto response = parser.TakeResponse();
  // The words come out of the code's arguments without the enclosing parentheses.
  EXPECT_EQ(response->CodeWords(), (std::vector<std::string>{"\\Seen", "\\*"}));
  TIdIMAPValue value;
  value.Text = "18446744073709551615";
  EXPECT_EQ(value.Number("x"), UINT64_MAX);
  // One above the largest 64-bit value: IsNumber answers false, while Number throws instead of
  // wrapping to 0.
  value.Text = "18446744073709551616";
  EXPECT_FALSE(value.IsNumber());
  EXPECT_THROW(value.Number("a UID"), EIdIMAPSyntaxError);
}

}  // namespace
