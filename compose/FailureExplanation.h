#pragma once

#include <exception>
#include <string>

// Where a network action of the window failed: the server it talks to and
// whether the dialogue was being opened or a message sent.
struct TFailurePlace {
  std::string Host;  // as the settings name it; empty: this machine
  int Port = 25;
  bool Connecting = true;
  int TimeoutSeconds = 30;
};

// What happened and what to do, in Traditional Chinese (UTF-8), for a
// failure of a connect or a send: "無法連線到 localhost:2525：伺服器拒絕連線；
// 請確認伺服器與連接埠。". The library's own text (or the server's reply) is
// not part of it; the window shows that beside it, unchanged. Empty for an
// exception that is no network failure (a size that is no integer, an
// address the user mistyped): its own text says enough.
std::string FailureExplanation(std::exception_ptr failure, const TFailurePlace& place);
