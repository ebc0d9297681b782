#pragma once

#include "net/IdTCPClient.h"

// The POP3 component of the window's design. The window creates it with its
// design values and never uses it, so it is no more than an idle TCP client
// that is never opened.
class TIdPOP3 : public TIdTCPClient {
 public:
  TIdPOP3() {
    SetMaxLineAction(maException);
    SetReadTimeout(0);
  }
};
