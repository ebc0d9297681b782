#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemLocale.h"
#include "tests/support/TestSupport.h"

// Helpers of the message model's tests.

// Converts UTF-8 text to the bytes of charset (an iconv name such as "BIG5",
// "GBK", "SHIFT_JIS", "ISO-8859-1"); fails the test on characters the
// charset lacks.
std::string FromUtf8(std::string_view utf8, const char* charset);

// What a mail reader must show for one header field of a parsed block.
struct TFieldExpectation {
  // "text": the header's decoded value; "name" / "addr": display name or
  // address of the Index-th address of an address header; "name-unspaced":
  // the display name with every blank removed on both sides (this parser
  // puts a blank between the adjacent encoded words of a long name);
  // "absent": no such header; "count": the number of such headers, Expected in decimal.
  std::string Kind;
  std::string Header;
  int Index = 0;
  std::string Expected;         // bytes in Codec
  std::string Codec = "utf-8";  // a Python codec name
};

struct THeaderBlockCase {
  std::string Name;
  std::string Block;  // header lines, each ending in CR LF, then an empty line
  std::vector<TFieldExpectation> Fields;
};

// Parses every block with Python's email package (policy.default) and checks
// the expectations. Besides, each block must be well formed (CR LF line
// ends only, no empty line before its end, every line a header or a
// continuation) and every encoded word in it must be at most 75 characters
// long and decode on its own, strictly, in its charset; ISO-2022-JP words
// must end in ASCII. Returns one text per case: empty when all held, else
// what failed.
std::vector<std::string> CheckHeaderBlocks(const std::vector<THeaderBlockCase>& cases);
