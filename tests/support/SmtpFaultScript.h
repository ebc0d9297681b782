#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tests/support/ScriptedPeer.h"

// The table of server faults: every turn of the SMTP dialogue against every
// way a server can misbehave at it, and a scripted peer's side of one cell.

enum class TSmtpStep { Greeting, Ehlo, Helo, Auth, Rset, Mail, Rcpt, Data, Text, End };
enum class TSmtpFault { Close, Reset, Stall, Transient, Permanent, Garbage, LongLine, Trickle };

extern const std::vector<std::pair<TSmtpStep, const char*>> kSmtpSteps;
extern const std::vector<std::pair<TSmtpFault, const char*>> kSmtpFaults;

extern const char* const kEndOfData;
// The outcome label of a delivery.
extern const char* const kSent;

// What a sound client ends its connect and send with: kSent, "closed",
// "socket error", "timeout", "send timeout", "line too long" or
// "reply <code>" (0 for a reply that is no reply). The text row's stall is
// a "send timeout" only when the text is larger than the connection holds
// unread.
std::string ExpectedOutcome(TSmtpStep step, TSmtpFault fault);
// Whether a sound client still holds a dialogue in step after that outcome:
// after a delivery or a refusal; any other failure must close it.
bool KeepsDialogue(const std::string& outcome);

struct TFaultScriptOptions {
  // The greeting's answer offers AUTH LOGIN, and the client logs in.
  bool login = true;
  // How long a stalled server stays silent.
  int stallMs = 600000;
  // Size of the overlong reply line. A peer that should go on after it
  // must finish sending it before the client gives up reading.
  size_t longLineBytes = 2 << 20;
  // Pause per byte of a trickled reply, and before the text row's verdict.
  int tricklePauseMs = 20;
  int textPauseMs = 250;
};

// The peer's side of one cell: a sound server up to the faulty turn, which
// it answers with the fault. The text row's fault strikes once the
// attachment's "base64" line has come.
class TFaultScript {
 public:
  TFaultScript(TScriptedPeer& peer, TSmtpStep at, TSmtpFault fault,
               TFaultScriptOptions options = {})
      : peer_(peer), at_(at), fault_(fault), options_(options) {}

  // Appends the cell's steps to the peer's script. After a refusal the peer
  // is left where a sound server waits for the client's next command.
  void Build();

 private:
  bool Turn(TSmtpStep step, const std::string& reply, bool readCommand = true);
  void InText();
  std::string BadReply() const;

  TScriptedPeer& peer_;
  TSmtpStep at_;
  TSmtpFault fault_;
  TFaultScriptOptions options_;
};
