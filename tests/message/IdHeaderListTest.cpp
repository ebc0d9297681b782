#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "message/IdHeaderList.h"
#include "platform/CodePage.h"
#include "tests/support/TestSupport.h"

namespace {

using Lines = std::vector<std::string>;

TIdHeaderList ListOf(const Lines& lines) {
  TIdHeaderList list;
  for (const std::string& line : lines) list.Add(line);
  return list;
}

// The bytes above 32 in order: what folding and unfolding must never lose.
std::string VisibleBytes(const std::string& text) {
  std::string visible;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) > 32) visible += c;
  }
  return visible;
}

std::string Joined(const TStringList& lines) {
  std::string all;
  for (const std::string& line : lines) all += line;
  return all;
}

// What every folded header must be on the wire: no CR or LF inside a line,
// and after the first line only non-empty continuation lines, so that no
// value can end the header block or start a header of its own.
void ExpectWellFormedHeader(const TStringList& lines, const std::string& context) {
  ASSERT_GE(lines.Count(), 1) << context;
  for (int i = 0; i < lines.Count(); ++i) {
    const std::string& line = lines[i];
    ASSERT_EQ(line.find_first_of("\r\n"), std::string::npos) << context << " line " << i;
    if (i > 0) {
      ASSERT_FALSE(line.empty()) << context << " line " << i;
      ASSERT_TRUE(line[0] == ' ' || line[0] == '\t') << context << " line " << i;
    }
  }
}

std::string Word(char letter) {
  return std::string(6, letter);
}

}  // namespace

TEST(IdHeaderList, NewListFindsNothing) {
  const TIdHeaderList list;
  EXPECT_EQ(list.Count(), 0);
  EXPECT_EQ(list.IndexOfHeader("Subject"), -1);
  EXPECT_EQ(list.GetHeaderValue("Subject"), "");
  EXPECT_EQ(list.HeaderValueAt(0), "");
  EXPECT_EQ(list.HeaderValueAt(-1), "");
}

TEST(IdHeaderList, SetReplacesInPlaceWithTheCallersCase) {
  TIdHeaderList list;
  list.SetHeaderValue("Subject", "first");
  EXPECT_EQ(list.Lines(), Lines{"Subject: first"});
  list.SetHeaderValue("Subject", "second");
  EXPECT_EQ(list.Lines(), Lines{"Subject: second"});

  list = ListOf({"From: a@b.c", "SUBJECT: old", " folded", "\tmore", "To: d@e.f"});
  list.SetHeaderValue("subject", "new");
  EXPECT_EQ(list.Lines(), (Lines{"From: a@b.c", "subject: new", "To: d@e.f"}));
  list.SetHeaderValue("X-Mailer", "Hongyan");
  EXPECT_EQ(list.Lines(), (Lines{"From: a@b.c", "subject: new", "To: d@e.f", "X-Mailer: Hongyan"}));
}

TEST(IdHeaderList, EmptyValueRemovesTheHeaderAndItsContinuationLinesOnly) {
  TIdHeaderList list = ListOf({"From: a@b.c", "Subject: x", " y", "\tz", "", " after blank line"});
  list.SetHeaderValue("Subject", "");
  EXPECT_EQ(list.Lines(), (Lines{"From: a@b.c", "", " after blank line"}));
  list.SetHeaderValue("Absent", "");
  EXPECT_EQ(list.Count(), 3);
}

TEST(IdHeaderList, OnlyTheFirstOfRepeatedHeadersIsReplaced) {
  TIdHeaderList list = ListOf({"Received: one", "Received: two"});
  list.SetHeaderValue("received", "three");
  EXPECT_EQ(list.Lines(), (Lines{"received: three", "Received: two"}));
}

TEST(IdHeaderList, LookupComparesTheWholeNameBeforeTheFirstColon) {
  const TIdHeaderList list =
      ListOf({"X-A: 1", " Subject: continuation", "Subject : spaced", "subject: real: value"});
  EXPECT_EQ(list.IndexOfHeader("SUBJECT"), 3);
  EXPECT_EQ(list.GetHeaderValue("Subject"), "real: value");
  EXPECT_EQ(list.IndexOfHeader("Subject "), 2);
  EXPECT_EQ(list.IndexOfHeader("X"), -1);
}

TEST(IdHeaderList, HeaderValueAtJoinsContinuationLinesUpToAnEmptyLine) {
  const TIdHeaderList list =
      ListOf({"Subject:  a  ", "  b ", "\tc\t", "", " d", "NoColon", "Empty:", " ", " e"});
  EXPECT_EQ(list.HeaderValueAt(0), "a b c");
  EXPECT_EQ(list.HeaderValueAt(1), "b c");  // no colon: only the first character goes
  EXPECT_EQ(list.HeaderValueAt(5), "oColon");
  EXPECT_EQ(list.HeaderValueAt(6), "e");  // a blank continuation adds nothing but a blank
  EXPECT_EQ(list.HeaderValueAt(9), "");
}

TEST(IdHeaderList, FoldsAfterTheLastBreakWithin78Columns) {
  std::string words;  // 24 words of six letters: "aaaaaa bbbbbb ... xxxxxx"
  for (char letter = 'a'; letter <= 'x'; ++letter)
    words += (words.empty() ? "" : " ") + Word(letter);
  const auto wordsFrom = [](char first, char last) {
    std::string text;
    for (char letter = first; letter <= last; ++letter) text += " " + Word(letter);
    return text;
  };
  const std::string letters74(74, 'l');
  const std::string letters100(100, 'm');

  struct Case {
    std::string name, value;
    Lines expected;
  };
  const Case cases[] = {
      {"Subject",
       words,
       {"Subject:" + wordsFrom('a', 'i'), wordsFrom('j', 't'), wordsFrom('u', 'x')}},
      {"A", letters74 + " B", {"A: " + letters74 + " B"}},         // 79 columns: one line
      {"A", letters74 + " BC", {"A: " + letters74, " BC"}},        // 80 columns: folded
      {"A", letters100, {"A:", " " + letters100}},                 // no blank in the value
      {"A", "  x  ", {"A:   x"}},                                  // only trailing blanks go
      {"A", "one\r\n two", {"A: one", " two"}},                    // an existing fold stays
      {"A", letters74 + ",BC", {"A: " + letters74 + ",", " BC"}},  // a comma is a break
      {"A", letters74 + "\tBC", {"A: " + letters74, " BC"}},       // so is a tab
  };
  for (const Case& c : cases) {
    TIdHeaderList list;
    list.SetHeaderValue(c.name, c.value);
    EXPECT_EQ(list.Lines(), c.expected) << c.value;
  }

  TIdHeaderList subject;
  subject.SetHeaderValue("Subject", words);
  ASSERT_EQ(subject.Count(), 3);
  EXPECT_EQ(subject[0].size(), 71u);
  EXPECT_EQ(subject[1].size(), 77u);
  EXPECT_EQ(subject[2].size(), 28u);
  EXPECT_EQ(subject.GetHeaderValue("subject"), words);
}

TEST(IdHeaderList, QuotedTextIsNeverBroken) {
  std::string quoted = "\"";
  for (int i = 0; i < 30; ++i) quoted += "quoted ";
  quoted += "\"";
  TIdHeaderList list;
  list.SetHeaderValue("To", "first, " + quoted + " <a@b.c>, and then some more words to fold");
  const std::string all = list.Text();
  EXPECT_NE(all.find(quoted), std::string::npos) << all;
  EXPECT_GT(list.Count(), 1);
  ExpectWellFormedHeader(list, "quoted");
}

TEST(IdHeaderList, DoubleByteCharactersPassAsOneUnit) {
  // A byte after a lead byte is the character's second byte, never a quote:
  // in Big5 the line below has no quoted section and folds; read as a
  // single-byte text its lone quote opens one that never closes.
  std::string value = "\xA4\"";
  for (int i = 0; i < 20; ++i) value += " word";
  {
    TCodePageScope big5(TCodePage::cpBig5);
    EXPECT_EQ(TIdHeaderList::FoldHeaderLine("Subject: " + value).Count(), 2);
  }
  TCodePageScope western(TCodePage::cpWestern);
  EXPECT_EQ(TIdHeaderList::FoldHeaderLine("Subject: " + value).Count(), 1);
}

TEST(IdHeaderList, Big5TextIsFoldedBetweenWholeCharacters) {
  TCodePageScope big5(TCodePage::cpBig5);
  // Characters whose second bytes are '@' and '\' ("一", "許", "功", "蓋").
  std::string value;
  for (int i = 0; i < 40; ++i)
    value += (i % 3 == 2 ? " " : "") + std::string("\xA4\x40\xB3\x5C\xA5\x5C\xBB\x5C");
  TIdHeaderList list;
  list.SetHeaderValue("Subject", value);
  ExpectWellFormedHeader(list, "big5");
  EXPECT_GT(list.Count(), 2);
  const TPythonResult python = RunPython(
      "import sys\n"
      "for line in open(sys.argv[1], 'rb').read().split(b'\\r\\n')[:-1]:\n"
      "    line.decode('big5', 'strict')\n"
      "print('ok')\n",
      list.Text());
  EXPECT_EQ(python.Output, "ok\n") << python.Errors;
  EXPECT_EQ(VisibleBytes(list.GetHeaderValue("Subject")), VisibleBytes(value));
}

TEST(IdHeaderList, LineBreaksInAValueNeverStartAHeaderOrEndTheBlock) {
  std::string longEncoded;  // encoded words as header encoding joins them
  for (int i = 0; i < 6; ++i)
    longEncoded += (i ? "\r\n\t" : "") + std::string("=?big5?B?pECzXKVcu1w=?=");
  // Folding right before an existing fold must not leave an empty line.
  const std::string padded = std::string(68, 'p') + ", \r\n next";
  struct Case {
    std::string value;
    std::string unfolded;
  };
  const Case cases[] = {
      {"hi\r\nBcc: victim@example.com", "hi Bcc: victim@example.com"},
      {"hi\nBcc: victim@example.com", "hi Bcc: victim@example.com"},
      {"hi\rBcc: victim@example.com", "hi Bcc: victim@example.com"},
      {"hi\r\n\r\nbody text", "hi body text"},
      {padded, std::string(68, 'p') + ", next"},
      {std::string(76, 'q') + "\r\n\trest", std::string(76, 'q') + " rest"},
  };
  std::string message;
  for (const Case& c : cases) {
    TIdHeaderList list;
    list.SetHeaderValue("Subject", c.value);
    ExpectWellFormedHeader(list, c.value);
    EXPECT_EQ(list.GetHeaderValue("Subject"), c.unfolded);
    message += list.Text();
  }
  TIdHeaderList encoded;
  encoded.SetHeaderValue("Subject", longEncoded);
  ExpectWellFormedHeader(encoded, longEncoded);
  message += encoded.Text();

  // An independent reader sees exactly the headers written, each with the
  // value we read back, and the body after them.
  const TPythonResult python = RunPython(
      "import sys, email, email.policy\n"
      "m = email.message_from_bytes(open(sys.argv[1], 'rb').read(),"
      " policy=email.policy.compat32)\n"
      "for k, v in m.items():\n"
      "    print(k + '|' + ' '.join(v.split()))\n"
      "print('body|' + m.get_payload())\n",
      message + "\r\nthe body\r\n");
  std::string expected;
  for (const Case& c : cases) expected += "Subject|" + c.unfolded + "\n";
  expected += "Subject|" + encoded.GetHeaderValue("Subject") + "\n";
  expected += "body|the body\r\n\n";
  EXPECT_EQ(python.Output, expected) << python.Errors;
}

TEST(IdHeaderList, WrapHeaderTextTakesAnyBreakTextAndColumn) {
  EXPECT_EQ(TIdHeaderList::WrapHeaderText("aaa bbb ccc ddd", "|", " ", 8), "aaa bbb |ccc ddd");
  EXPECT_EQ(TIdHeaderList::WrapHeaderText("aaa;bbb;ccc", "\n", ";", 5), "aaa;\nbbb;\nccc");
  EXPECT_EQ(TIdHeaderList::WrapHeaderText("", "\r\n ", " ", 78), "");
  EXPECT_EQ(TIdHeaderList::WrapHeaderText("a b", "", " ", 1), "a b");
}

TEST(IdHeaderList, HostileValuesFoldSafelyAndLoseNoVisibleByte) {
  const size_t megabyte = 1 << 20;
  std::string repeatedWords;
  while (repeatedWords.size() < megabyte) repeatedWords += "word, ";
  std::string controlBytes;
  for (int i = 0; i < 2000; ++i) controlBytes += static_cast<char>(i % 33);
  const std::vector<std::string> values = {
      std::string(megabyte, 'x'),                // no break at all
      std::string(megabyte, ' ') + "x",          // nothing but breaks
      std::string(megabyte, '"'),                // quotes opening and closing
      "\"" + repeatedWords,                      // a quote that never closes
      repeatedWords,                             // thousands of folded lines
      std::string(megabyte / 2, '\xA4'),         // lead bytes only
      "a b \xA4",                                // a lone lead byte at the end
      "a \xA4\r\nX: y",                          // a lead byte before a line break
      controlBytes,                              // every control byte, CR and LF included
      std::string(3000, '\n') + "X: y",          // nothing but line breaks
      RandomBytes(megabyte, 7),                  // anything
      RandomBytes(5000, 8) + "\r\n \r\n\t\r\n",  // ends in empty folded lines
  };
  for (const TCodePage codePage : {TCodePage::cpWestern, TCodePage::cpBig5, TCodePage::cpUtf8}) {
    TCodePageScope scope(codePage);
    for (size_t i = 0; i < values.size(); ++i) {
      const std::string context = "value " + std::to_string(i) + ", code page " +
                                  std::to_string(static_cast<int>(codePage));
      TIdHeaderList list = ListOf({"From: a@b.c"});
      list.SetHeaderValue("Subject", values[i]);
      list.Add("To: d@e.f");
      ASSERT_EQ(list[0], "From: a@b.c") << context;
      ASSERT_EQ(list[list.Count() - 1], "To: d@e.f") << context;
      list.Delete(list.Count() - 1);
      list.Delete(0);
      ExpectWellFormedHeader(list, context);
      EXPECT_EQ(VisibleBytes(Joined(list)), VisibleBytes("Subject: " + values[i])) << context;
      EXPECT_EQ(VisibleBytes(list.GetHeaderValue("Subject")), VisibleBytes(values[i])) << context;

      list.SetHeaderValue("Subject", "short");
      EXPECT_EQ(list.Lines(), Lines{"Subject: short"}) << context;
    }
  }
}
