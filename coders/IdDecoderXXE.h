#pragma once

#include "coders/IdDecoderUUE.h"

// The xxencode alphabet: "+", "-", digits, upper-case, lower-case letters.
class TIdDecoderXXE : public TIdDecoderUUEBase {
 public:
  TIdDecoderXXE();
};
