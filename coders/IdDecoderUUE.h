#pragma once

#include <array>
#include <string>
#include <string_view>

#include "coders/IdDecoder.h"

// The lines of a uuencoded-style block between its "begin" and "end" lines
// (those two not included), line by line: the first character gives the
// number of bytes of the line, the characters after it their 3-to-4
// encoding. Line ends may be CR LF or LF. A line shorter than its length
// character says (trailing blanks lost on the way) reads the missing
// characters as zero; characters after the ones needed are ignored; a
// character outside the alphabet reads as zero. Both are recorded.
class TIdDecoderUUEBase : public TIdDecoder {
 public:
  void Decode(std::string_view in, std::string& out) override;
  void Finish(std::string& out) override;
  void Reset() override;

  // Whether line (without its line end) reads as one line of a block: its
  // length character announces as many bytes as the characters after it
  // carry.
  bool LooksEncoded(std::string_view line) const;

 protected:
  // values holds the 6-bit value of every byte, or kNoValue; name starts
  // the defect texts ("UUE", "XXE").
  static constexpr unsigned char kNoValue = 0xFF;
  TIdDecoderUUEBase(const std::array<unsigned char, 256>& values, std::string name);

 private:
  // The longest line that means something: a length character and the
  // encoding of 63 bytes. The rest of a longer line is not kept.
  static constexpr size_t kLongestLine = 1 + 84;

  void DecodeLine(std::string& out);

  const std::array<unsigned char, 256>& values_;
  std::string name_;
  std::string line_;
};

// Length character and data from the characters 32 to 96: the blank and the
// grave accent both stand for 0.
class TIdDecoderUUE : public TIdDecoderUUEBase {
 public:
  TIdDecoderUUE();
};

// Reads a "begin <octal mode> <name>" line (its line end, if any, is
// ignored): the mode, and the name as the rest of the line. Any other line,
// "begin-base64" included, gives false.
bool ParseUUEBeginLine(std::string_view line, int& mode, std::string& name);
