#include <gtest/gtest.h>

#include "imap/IdIMAPUTF7.h"
#include "tests/imap/PythonModifiedUTF7.h"
#include "tests/support/TestSupport.h"

namespace {

struct TNameCase {
  std::string utf8;
  std::string imap;
};

const TNameCase kNames[] = {
    {"台北", "&U,BTFw-"},
    {"INBOX", "INBOX"},
    {"A&B", "A&-B"},
    {"&", "&-"},
    {"~peter/mail/日本語/台北", "~peter/mail/&ZeVnLIqe-/&U,BTFw-"},
    {"寄件備份", "&W8RO9lCZTv0-"},
    {"Entwürfe", "Entw&APw-rfe"},
    {"a\x7f"
     "b",
     "a&AH8-b"},              // DEL is not printable: encoded
    {"😀 ok", "&2D3eAA- ok"},  // outside the BMP: a surrogate pair
    {"über&ünter", "&APw-ber&-&APw-nter"},
};

TEST(IMAPUTF7, EncodesAndDecodesKnownNames) {
  for (const TNameCase& c : kNames) {
    EXPECT_EQ(IMAPUTF7Encode(c.utf8), c.imap) << c.utf8;
    EXPECT_EQ(IMAPUTF7Decode(c.imap), c.utf8) << c.imap;
  }
}

// Python's UTF-7 codec, with modified UTF-7's '&' and ',' put in, is an
// encoder this project did not write.
TEST(IMAPUTF7, AgreesWithPythonsUTF7Codec) {
  std::string names;
  for (const TNameCase& c : kNames) names += c.utf8 + "\n";
  const TPythonResult result = RunPython(
      std::string(kPythonModifiedUTF7) +
      "import sys\n"
      "for line in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
      "    print(enc(line))\n",
      names);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  std::string expected;
  for (const TNameCase& c : kNames) expected += IMAPUTF7Encode(c.utf8) + "\n";
  EXPECT_EQ(result.Output, expected);
}

TEST(IMAPUTF7, RefusesWhatIsNotModifiedUTF7) {
  const char* bad[] = {
      "&U,BTFw",      // run left open
      "&U,B-",        // bits that end no character
      "&AGE-",        // printable ASCII ("a") encoded
      "&2D0-",        // lone high surrogate
      "&3gA-",        // lone low surrogate
      "&U/BTFw-",     // '/' is standard Base64, not modified
      "caf\xc3\xa9",  // raw 8-bit bytes
  };
  for (const char* name : bad) {
    EXPECT_THROW(IMAPUTF7Decode(name), EIdIMAPUTF7Error) << name;
  }
  EXPECT_THROW(IMAPUTF7Encode("\xff"), EIdIMAPUTF7Error);
  EXPECT_THROW(IMAPUTF7Encode("\xed\xa0\x80"), EIdIMAPUTF7Error);  // UTF-8 of a surrogate
  EXPECT_THROW(IMAPUTF7Encode("\xc0\xaf"), EIdIMAPUTF7Error);      // overlong '/'
}

}  // namespace
