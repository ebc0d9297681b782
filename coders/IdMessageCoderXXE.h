#pragma once

#include "coders/IdMessageCoderUUE.h"

// The UUE framing with xxencoded lines.
class TIdMessageEncoderXXE : public TIdMessageEncoderUUEBase {
 public:
  TIdMessageEncoderXXE();
};

class TIdMessageEncoderInfoXXE : public TIdMessageEncoderInfo {
 public:
  TIdMessageEncoderInfoXXE();
};
