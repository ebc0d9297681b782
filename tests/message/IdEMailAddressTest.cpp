/*
 * Checks that address texts are split into address and name, written back with the quoting they
 * need, and collected into lists. Tables drive most tests: a text goes in through SetText or
 * SetAddressListText, and the stored fields and the rebuilt text are compared with what is
 * expected. Python's mail parser reads the written form as a second opinion. The active code page
 * is shared state that decides whether a byte is a character or half of one, so the tests that
 * depend on it set it before parsing.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "message/IdEMailAddress.h"
#include "platform/CodePage.h"
#include "tests/support/TestSupport.h"

namespace {

struct TParsed {
  std::string Address, Name;
  // Lets EXPECT_EQ compare single results and whole vectors of them, address and name at once.
  bool operator==(const TParsed&) const = default;
};

// The test framework prints values through this operator when a comparison fails. It must stay in
// the same namespace as TParsed to be found.
std::ostream& operator<<(std::ostream& out, const TParsed& parsed) {
  return out << "{address \"" << parsed.Address << "\", name \"" << parsed.Name << "\"}";
}

std::vector<TParsed> ItemsOf(const TIdEMailAddressList& list) {
  std::vector<TParsed> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back({list[i].Address(), list[i].Name()});
  return items;
}

// Fills the two fields directly and so bypasses the parser. Tests of Text() can then use addresses
// and names that no typed text would produce.
TIdEMailAddressItem ItemOf(const std::string& address, const std::string& name) {
  TIdEMailAddressItem item;
  item.SetAddress(address);
  item.SetName(name);
  return item;
}

}  // namespace

TEST(IdEMailAddressItem, ParsesTypedAndReceivedAddresses) {
  struct Case {
    std::string text, address, name, readBack;
  };
  // The last column is what Text() returns after parsing, which is not always the input: comments
  // vanish and quotes that are not needed go. A lone word is taken as the address, but without an
  // at sign it is not written back, so "word" reads back as an empty text. Quotes return when the
  // name holds a comma or a quote.
  const Case cases[] = {
      {"word", "word", "", ""},
      {"john@example.com", "john@example.com", "", "john@example.com"},
      {"  a.b@c.d  ", "a.b@c.d", "", "a.b@c.d"},
      {"<john@example.com>", "john@example.com", "", "john@example.com"},
      {"John Smith <john@example.com>", "john@example.com", "John Smith",
       "John Smith <john@example.com>"},
      {"\"John Smith\" <john@example.com>", "john@example.com", "John Smith",
       "John Smith <john@example.com>"},
      {"John\t<john@example.com>", "john@example.com", "John", "John <john@example.com>"},
      {"john@example.com (at home)", "john@example.com", "", "john@example.com"},
      {"john@example.com (a (nested) comment)", "john@example.com", "", "john@example.com"},
      {"John (the boss) Smith <john@example.com>", "john@example.com", "John Smith",
       "John Smith <john@example.com>"},
      {"John(boss)<j@x.y>", "j@x.y", "John", "John <j@x.y>"},
      {"John Smith", "", "John ", "John  <>"},
      {"\"Smith, John\" <john@example.com>", "john@example.com", "Smith, John",
       "\"Smith, John\" <john@example.com>"},
      {"\"a\\\"b\" <x@y.z>", "x@y.z", "a\"b", "\"a\\\"b\" <x@y.z>"},
      // Blanks next to escaped characters belong to the name.
      {"\"John \\\"Boss\\\" Smith\" <j@x.y>", "j@x.y", "John \"Boss\" Smith",
       "\"John \\\"Boss\\\" Smith\" <j@x.y>"},
      {"\"  padded  \" <j@x.y>", "j@x.y", "padded", "padded <j@x.y>"},
      // A quoted local part inside the brackets is part of the address.
      {"<\"a b\"@example.com>", "a b@example.com", "", "<\"a b\"@example.com>"},
      {"<\"a\\\"b\"@example.com>", "a\"b@example.com", "", "<\"a\\\"b\"@example.com>"},
      // Text glued to an opening quote is kept with the quoted text.
      {"Jo\"hn\" <j@x.y>", "j@x.y", "John", "John <j@x.y>"},
      {"  \t<>  ", "", "", ""},
  };
  for (const Case& c : cases) {
    TIdEMailAddressItem item;
    item.SetText(c.text);
    // The parentheses around the braces are needed because the preprocessor would otherwise split
    // the macro's arguments at the commas inside them.
    EXPECT_EQ((TParsed{item.Address(), item.Name()}), (TParsed{c.address, c.name})) << c.text;
    EXPECT_EQ(item.Text(), c.readBack) << c.text;
  }
}

TEST(IdEMailAddressItem, AtSignAfterAClosedAddressRaisesAndKeepsWhatWasParsed) {
  TIdEMailAddressItem item;
  // A valid address goes in first, so the check after the exception can tell newly parsed fields
  // from old ones left in place.
  item.SetText("x@y.z");
  try {
    item.SetText("Name <a@b.c> d@e.f");
    FAIL() << "no exception";
  } catch (const EIdEmailParseError& error) {
    EXPECT_STREQ(error.what(), "@ Outside address");
  }
  EXPECT_EQ((TParsed{item.Address(), item.Name()}), (TParsed{"a@b.c", "Name"}));
  // The layout fails without a name too, and a handler for the more general EIdException catches
  // it.
  EXPECT_THROW(item.SetText("<a@b.c> d@e.f"), EIdException);
}

TEST(IdEMailAddressItem, TextQuotesAndEscapesWhereNeeded) {
  struct Case {
    std::string address, name, text;
  };
  const Case cases[] = {
      {"john@example.com", "JOHN@EXAMPLE.COM", "<john@example.com>"},
      {"john@example.com", "john@example.com", "\"john@example.com\" <john@example.com>"},
      {"a b@example.com", "", "<\"a b\"@example.com>"},
      {"a\"b\\c@example.com", "", "<\"a\\\"b\\\\c\"@example.com>"},
      {"a@b@c.d", "", "<\"a@b\"@c.d>"},
      {"a.b c@example.com", "", "a.b c@example.com"},  // a full stop first: left as it is
      {"nobody", "", ""},
      {"nobody", "Name", "Name <>"},
      {"", "Name", "Name <>"},
      {"", "", ""},
      {"x@y.z", "Smith, John", "\"Smith, John\" <x@y.z>"},
      {"x@y.z", "a \"q\" \\ b", "\"a \\\"q\\\" \\\\ b\" <x@y.z>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ItemOf(c.address, c.name).Text(), c.text) << c.address << " / " << c.name;
  }
}

TEST(IdEMailAddressItem, TextIsReadBackByAnIndependentParser) {
  const std::vector<std::pair<std::string, std::string>> items = {
      {"plain@example.com", "Plain Name"},
      {"x@example.com", "Smith, John"},
      {"x@example.com", "a \"quoted\" \\ name"},
      {"x@example.com", "(not a comment) <not an address>; colon: semicolon"},
      {"a b@example.com", ""},
      {"a b@example.com", "With Name"},
      {"a\"b\\c,d@example.com", "n"},
      {"a@b@example.com", "n@m"},
  };
  std::string input;
  std::string expected;
  for (const auto& [address, name] : items) {
    // One item goes on each line because the script splits its input by lines, so no name or
    // address in the table may contain a line break.
    input += ItemOf(address, name).Text() + "\n";
    const size_t at = address.rfind('@');
    expected += name + "|" + address.substr(0, at) + "|" + address.substr(at + 1) + "\n";
  }
  const TPythonResult python = RunPython(
      "import sys, email, email.policy\n"
      "for text in open(sys.argv[1], 'rb').read().decode().splitlines():\n"
      "    m = email.message_from_string('To: ' + text + '\\n\\n', policy=email.policy.default)\n"
      "    a = m['To'].addresses[0]\n"
      "    print(a.display_name + '|' + a.username + '|' + a.domain)\n",
      input);
  EXPECT_EQ(python.Output, expected) << python.Errors << input;
}

TEST(IdEMailAddressItem, DoubleByteNamesAreScannedByCharacter) {
  // "一二" (second bytes '@' and 'G') and "許功" (second bytes '\').
  const std::string oneTwo = "\xA4\x40\xA4\x47";
  const std::string xuGong = "\xB3\x5C\xA5\x5C";
  TCodePageScope big5(TCodePage::cpBig5);
  TIdEMailAddressItem item;
  // The second byte of the first character has the value of an at sign. Taken for one, it would
  // break the name apart and spoil the address.
  item.SetText(oneTwo + " <a@b.tw>");
  EXPECT_EQ((TParsed{item.Address(), item.Name()}), (TParsed{"a@b.tw", oneTwo}));
  EXPECT_EQ(item.Text(), "\"" + oneTwo + "\" <a@b.tw>");

  // Inside quotes a backslash normally escapes the next byte. Here both 5C bytes are second halves
  // of characters, so all four bytes must stay in the name.
  item.SetText("\"" + xuGong + "\" <a@b.tw>");
  EXPECT_EQ(item.Name(), xuGong);
  // Quoted strings are read byte by byte: every '\' byte gets its escape.
  EXPECT_EQ(item.Text(), "\"\xB3\\\x5C\xA5\\\x5C\" <a@b.tw>");

  // The last at sign is a character of its own, not a second byte.
  EXPECT_EQ(ItemOf("a@" + oneTwo + ".tw", "").Text(), "a@" + oneTwo + ".tw");

  TCodePageScope western(TCodePage::cpWestern);
  item.SetText(oneTwo + " <a@b.tw>");
  EXPECT_NE(item.Name(), oneTwo);  // read as single bytes the '@' is an at sign
}

TEST(IdEMailAddressList, AddressListTextSplitsOutsideQuotesAndComments) {
  struct Case {
    std::string text;
    std::vector<TParsed> items;
  };
  const Case cases[] = {
      {"a@b.c, d@e.f", {{"a@b.c", ""}, {"d@e.f", ""}}},
      {"a@b.c;d@e.f", {{"a@b.c", ""}, {"d@e.f", ""}}},
      {"a@b.c,\r\nd@e.f", {{"a@b.c", ""}, {"d@e.f", ""}}},
      {"word, a@b.c", {{"a@b.c", ""}}},
      {"a@b.c, word; d@e.f;", {{"a@b.c", ""}, {"d@e.f", ""}}},
      {"a@b.c; <>; d@e.f", {{"a@b.c", ""}, {"d@e.f", ""}}},
      {",,,", {}},
      {" \t ", {}},
      {"", {}},
      {"friends: a@b.c, d@e.f;, g@h.i", {{"a@b.c", ""}, {"d@e.f", ""}, {"g@h.i", ""}}},
      {"<>", {{"", ""}}},
      {"word", {{"word", ""}}},
      {"\"Smith, John\" <j@x.y>, k@x.y", {{"j@x.y", "Smith, John"}, {"k@x.y", ""}}},
      {"\"a\\\"b, c\" <x@y.z>", {{"x@y.z", "a\"b, c"}}},
      {"a@b.c (home, work), d@e.f", {{"a@b.c", ""}, {"d@e.f", ""}}},
      {"John Smith <j@x.y>; Jane <jane@x.y>", {{"j@x.y", "John Smith"}, {"jane@x.y", "Jane"}}},
  };
  TIdEMailAddressList list;
  // The list is reused for all cases and starts with an old item, so each call has to replace the
  // contents; anything left over would make the comparison fail.
  list.Add().SetText("old@x.y");
  for (const Case& c : cases) {
    list.SetAddressListText(c.text);
    EXPECT_EQ(ItemsOf(list), c.items) << c.text;
  }
}

TEST(IdEMailAddressList, ParseErrorKeepsTheItemsParsedSoFar) {
  TIdEMailAddressList list;
  EXPECT_THROW(list.SetAddressListText("a@b.c, Name <d@e.f> g@h.i, j@k.l"), EIdEmailParseError);
  EXPECT_EQ(ItemsOf(list), (std::vector<TParsed>{{"a@b.c", ""}, {"d@e.f", "Name"}}));
}

TEST(IdEMailAddressList, ItemsAreOwnedAndIndexed) {
  TIdEMailAddressList list;
  // This reference is used again after two more items are added and one is deleted, so items must
  // not be moved when the list grows or shrinks.
  TIdEMailAddressItem& first = list.Add();
  first.SetText("a@b.c");
  list.Add().SetText("d@e.f");
  list.Add().SetText("g@h.i");
  list.Delete(1);
  EXPECT_EQ(ItemsOf(list), (std::vector<TParsed>{{"a@b.c", ""}, {"g@h.i", ""}}));
  EXPECT_EQ(&list[0], &first);  // items stay where they are as the list changes
  try {
    // Two items remain after the deletion, so index 2 is the first one past the end.
    list.Items(2);
    FAIL() << "no exception";
  } catch (const EStringListError& error) {
    EXPECT_STREQ(error.what(), "List index out of bounds (2)");
  }
  EXPECT_THROW(list.Delete(-1), EStringListError);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

// Any bytes at all: only "@ Outside address" may come out, and the result
// must read back. The sanitizer build runs this for reads out of bounds.
TEST(IdEMailAddress, HostileInputNeverCrashesOrHangs) {
  // Inputs of 1048576 bytes make a scan whose time grows with the square of the length show up as
  // a hang.
  const size_t megabyte = 1 << 20;
  const auto repeated = [megabyte](const std::string& unit) {
    std::string text;
    // The loop adds whole units and may pass a megabyte by less than one unit. Seven-byte units,
    // for example, end at 1048579 bytes, which the reserved space covers.
    text.reserve(megabyte + unit.size());
    while (text.size() < megabyte) text += unit;
    return text;
  };
  std::vector<std::string> inputs = {
      "\"unbalanced",
      "unbalanced\"",
      "<unbalanced",
      "unbalanced>",
      "(unbalanced",
      "unbalanced)",
      "<a@b.c",
      "\"a\\",
      "(a\\",
      "a@b.c (",
      "<a@b.",
      "a@b.c.",
      "@",
      "<@>",
      ">@<",
      "\\",
      std::string("a\0b@c\0d", 7),
      "\x01\x02\x7F<\x1B@\x08>",
      "\r\n<a@b.c>\r\n",
      "\xA4",
      "\"a\xA4",
      "<a@b.\xA4",
      "a\xA4",
      "(\xA4",
      "\"\\\xA4",
      "\xA4\"@\xA4<",
      "\xFF\xFE<\x80@\x81>",
      std::string(megabyte, 'a'),
      std::string(megabyte, '"'),
      "\"" + std::string(megabyte, 'a'),
      std::string(megabyte, '('),
      std::string(megabyte, ')'),
      std::string(megabyte, '<'),
      std::string(megabyte, '>'),
      std::string(megabyte, '@'),
      std::string(megabyte, '.'),
      std::string(megabyte, ':'),
      std::string(megabyte, '\xA4'),
      "\"" + repeated("\\"),
      "<" + repeated("a."),
      repeated("a "),
      repeated("w <>"),
      repeated(" ;"),
      repeated(" ,"),
      repeated("a@b.c, "),
      repeated("\xA4\x40"),
      repeated("(\""),
      repeated("\")"),
      RandomBytes(megabyte, 3),
  };
  // Short texts made of the characters the parsers care about, in any order.
  std::mt19937 random(11);
  // The lead byte A4 stands beside bytes that can follow it, so the random texts also contain
  // double-byte characters and broken halves. At sign and backslash occur twice and are drawn
  // twice as often.
  const std::string alphabet = "<>()\"\\@.,;: \tab\xA4\x40\x5C\r\n";
  for (int i = 0; i < 3000; ++i) {
    // Lengths run from 0 to 23, so empty texts are included.
    std::string text(random() % 24, ' ');
    for (char& c : text) c = alphabet[random() % alphabet.size()];
    inputs.push_back(text);
  }

  for (const TCodePage codePage : {TCodePage::cpWestern, TCodePage::cpBig5}) {
    TCodePageScope scope(codePage);
    for (const std::string& input : inputs) {
      // Only the first 40 bytes and the size are shown, which keeps a megabyte of input out of a
      // failure report.
      const std::string context = input.substr(0, 40) + " (" + std::to_string(input.size()) + ")";
      // The inner handlers accept the parse error alone. Anything else derived from std::exception
      // lands in the outer one, which records a failure with its context and lets the remaining
      // inputs run.
      try {
        TIdEMailAddressItem item;
        try {
          item.SetText(input);
        } catch (const EIdEmailParseError& error) {
          EXPECT_STREQ(error.what(), "@ Outside address") << context;
        }
        (void)item.Text();
        TIdEMailAddressList list;
        try {
          list.SetAddressListText(input);
        } catch (const EIdEmailParseError& error) {
          EXPECT_STREQ(error.what(), "@ Outside address") << context;
        }
        // Items kept after a parse error are written out as well, since a half-parsed entry must
        // still give a text.
        for (int i = 0; i < list.Count(); ++i) (void)list[i].Text();
      } catch (const std::exception& error) {
        ADD_FAILURE() << context << ": " << error.what();
      }
    }
  }
}
