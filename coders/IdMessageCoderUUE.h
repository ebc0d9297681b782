#pragma once

#include <memory>

#include "coders/IdCoderUUE.h"
#include "coders/IdMessageCoder.h"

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
