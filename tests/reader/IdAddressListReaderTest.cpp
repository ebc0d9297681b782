/*
 * Checks how ReadAddressList() splits an address header into names and addresses, and which
 * defects it records on the way. A table pairs each header text with the expected list, flattened
 * by Describe() into one string, and with the exact defects. Well-formed lists, groups, comments
 * and quoted names come first, malformed input further down.
 */
#include "reader/IdAddressListReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Brackets and bar keep empty fields visible: "[|nsb]" is an entry without a name, and an empty
// list gives "".
std::string Describe(const std::vector<TIdReadAddress>& addresses) {
  std::string text;
  for (const TIdReadAddress& address : addresses) {
    text += "[" + address.Name + "|" + address.Address + "]";
  }
  return text;
}

TEST(AddressListReaderTest, EntriesAsWritten) {
  // Groups add their members but not their own name, so "undisclosed-recipients:;" yields nothing.
  // Empty places between commas are skipped without a defect, yet "Name <>" stays as an entry with
  // an empty address.
  const struct {
    std::string text;
    std::string addresses;
    std::vector<std::string> defects;
  } cases[] = {
      {"a@example.com, \"B, b\" <b@example.com>", "[|a@example.com][B, b|b@example.com]", {}},
      {"Team: a@example.com, B <b@example.com>;, c@example.com",
       "[|a@example.com][B|b@example.com][|c@example.com]", {}},
      {"undisclosed-recipients:;", "", {}},
      {"a@example.com (Comment, with comma), John (the) Smith <js@example.com>",
       "[|a@example.com][John Smith|js@example.com]", {}},
      {"\"john doe\"@example.com, \"  Padded  \" <p@example.com>",
       "[|\"john doe\"@example.com][Padded|p@example.com]", {}},
      {"=?utf-8?Q?a?= =?utf-8?Q?b?= <e@example.com>", "[=?utf-8?Q?a?= =?utf-8?Q?b?=|e@example.com]",
       {}},
      {"\"quote \\\" inside\" <q@example.com>", "[quote \" inside|q@example.com]", {}},
      // Big5 "功" ends in a backslash byte, "許" in "\x5C" too: never an escape.
      {"\"\xA5\\\xAF\xE0\" <big5@example.com>, \xB3\\ <b@example.com>",
       "[\xA5\\\xAF\xE0|big5@example.com][\xB3\\|b@example.com]", {}},
      {"First\" M. \"Last <fl@example.org>", "[First M. Last|fl@example.org]", {}},
      {"nsb", "[|nsb]", {"address without a domain in To"}},
      {"<postmaster>", "[|postmaster]", {"address without a domain in To"}},
      {"purchasing@example.com<do-not-reply@example.net>",
       "[purchasing@example.com|do-not-reply@example.net]", {}},
      {"A <a@example.com> B <b@example.com>", "[A|a@example.com][B|b@example.com]",
       {"addresses without a comma between them in To"}},
      {"<@one.example,@two.example:mary@example.net>", "[|mary@example.net]",
       {"route dropped from an address in To"}},
      {"joe@example.com>", "[|joe@example.com]", {"stray angle bracket in To"}},
      {"Unclosed <u@example.com, next@example.com", "[Unclosed|u@example.com][|next@example.com]",
       {"angle bracket not closed in To"}},
      {"Name <>, , ", "[Name|]", {}},
  };
  for (const auto& c : cases) {
    // Fresh for each case, because the comparison is with the whole list and leftovers would fail
    // it.
    TIdDefects defects;
    EXPECT_EQ(Describe(ReadAddressList(c.text, "To", defects)), c.addresses) << c.text;
    EXPECT_EQ(defects, c.defects) << c.text;
  }
}

}  // namespace
