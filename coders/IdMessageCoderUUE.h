#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "coders/IdCoderUUE.h"
#include "coders/IdMessageCoder.h"

// The file name as the "begin" line carries it: the body of a message
// announced as 7-bit may hold no 8-bit byte, and a line break or NUL in a
// name would end the line early, so every byte outside printable ASCII, and
// "%" itself, becomes "%" and two upper-case hex digits. The part's MIME
// headers keep the real name.
std::string BeginLineFileName(std::string_view filename);

// A "begin <permission code> <file name>" line, lines of 45 bytes each led
// by their length character, a line holding only the fill character, and
// "end".
class TIdMessageEncoderUUEBase : public TIdMessageEncoder {
 public:
  // A class reference to the content encoder that makes the lines.
  using TContentEncoderClass = std::unique_ptr<TIdEncoderUUEBase> (*)();

  void EncodeContent(TStream& source, TStream& dest) override;

  TContentEncoderClass ContentEncoderClass() const { return contentEncoderClass_; }

 protected:
  explicit TIdMessageEncoderUUEBase(TContentEncoderClass contentEncoderClass)
      : contentEncoderClass_(contentEncoderClass) {}

 private:
  TContentEncoderClass contentEncoderClass_;
};

class TIdMessageEncoderUUE : public TIdMessageEncoderUUEBase {
 public:
  TIdMessageEncoderUUE();
};

class TIdMessageEncoderInfoUUE : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoUUE();
};
