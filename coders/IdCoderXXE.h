#pragma once

#include "coders/IdCoderUUE.h"

// The xxencode alphabet: "+", "-", digits, upper-case, lower-case letters.
class TIdEncoderXXE : public TIdEncoderUUEBase {
 public:
  TIdEncoderXXE();
};
