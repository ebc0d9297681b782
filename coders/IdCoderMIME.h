#pragma once

#include "coders/IdCoder3to4.h"

// Base64 with the RFC 2045 alphabet and "=" as fill character.
class TIdEncoderMIME : public TIdEncoder3to4 {
 public:
  TIdEncoderMIME();
};
