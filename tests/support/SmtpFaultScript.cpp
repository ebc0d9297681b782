#include "tests/support/SmtpFaultScript.h"

const std::vector<std::pair<TSmtpStep, const char*>> kSmtpSteps = {
    {TSmtpStep::Greeting, "greeting"}, {TSmtpStep::Ehlo, "EHLO"}, {TSmtpStep::Helo, "HELO"},
    {TSmtpStep::Auth, "AUTH"},         {TSmtpStep::Rset, "RSET"}, {TSmtpStep::Mail, "MAIL"},
    {TSmtpStep::Rcpt, "RCPT"},         {TSmtpStep::Data, "DATA"}, {TSmtpStep::Text, "text"},
    {TSmtpStep::End, "end of data"},
};
const std::vector<std::pair<TSmtpFault, const char*>> kSmtpFaults = {
    {TSmtpFault::Close, "close"},        {TSmtpFault::Reset, "reset"},
    {TSmtpFault::Stall, "stall"},        {TSmtpFault::Transient, "4xx"},
    {TSmtpFault::Permanent, "5xx"},      {TSmtpFault::Garbage, "garbage"},
    {TSmtpFault::LongLine, "long line"}, {TSmtpFault::Trickle, "trickle"},
};

const char* const kEndOfData = "\r\n.\r\n";
const char* const kSent = "sent";

namespace {

bool IsRefusal(TSmtpFault fault) {
  return fault == TSmtpFault::Transient || fault == TSmtpFault::Permanent ||
         fault == TSmtpFault::Garbage;
}

}  // namespace

std::string ExpectedOutcome(TSmtpStep step, TSmtpFault fault) {
  switch (fault) {
    case TSmtpFault::Close:
      return "closed";
    case TSmtpFault::Reset:
      return "socket error";
    case TSmtpFault::Stall:
      return step == TSmtpStep::Text ? "send timeout" : "timeout";
    case TSmtpFault::LongLine:
      return "line too long";
    case TSmtpFault::Trickle:
      return kSent;
    default:
      break;
  }
  // A refused EHLO falls back to HELO; the reply to RSET is not judged.
  if (step == TSmtpStep::Ehlo || step == TSmtpStep::Rset) return kSent;
  if (fault == TSmtpFault::Transient) return "reply 451";
  if (fault == TSmtpFault::Permanent) return "reply 554";
  return "reply 0";
}

bool KeepsDialogue(const std::string& outcome) {
  return outcome == kSent || outcome.rfind("reply ", 0) == 0;
}

std::string TFaultScript::BadReply() const {
  switch (fault_) {
    case TSmtpFault::Transient:
      return "451 4.3.0 try again later\r\n";
    case TSmtpFault::Permanent:
      return "554 5.7.1 refused\r\n";
    case TSmtpFault::Garbage: {
      static const char kGarbage[] = "\x16\x03\x01\x02\x00\x01\xFC garbage \xFF\xFE\r\n";
      return std::string(kGarbage, sizeof kGarbage - 1);
    }
    case TSmtpFault::LongLine:
      return "250 " + std::string(options_.longLineBytes, 'x') + "\r\n";
    default:
      return std::string();
  }
}

void TFaultScript::Build() {
  if (!Turn(TSmtpStep::Greeting, "220 peer.test ready\r\n", false)) return;
  bool loginAnnounced = options_.login;
  const std::string ehloReply =
      options_.login ? "250-peer.test\r\n250 AUTH LOGIN\r\n" : "250 peer.test\r\n";
  if (at_ == TSmtpStep::Helo) {
    peer_.ExpectLine().Send("502 5.5.1 no EHLO here\r\n");
    loginAnnounced = false;
    if (!Turn(TSmtpStep::Helo, "250 peer.test\r\n")) return;
  } else if (!Turn(TSmtpStep::Ehlo, ehloReply)) {
    if (!IsRefusal(fault_)) return;
    loginAnnounced = false;
    peer_.ExpectLine().Send("250 peer.test\r\n");  // HELO
  }
  if (!Turn(TSmtpStep::Rset, "250 2.0.0 reset\r\n") && !IsRefusal(fault_)) return;
  if (loginAnnounced) {
    if (!Turn(TSmtpStep::Auth, "334 VXNlcm5hbWU6\r\n")) return;
    peer_.ExpectLine().Send("334 UGFzc3dvcmQ6\r\n").ExpectLine().Send("235 2.7.0 in\r\n");
  }
  if (!Turn(TSmtpStep::Mail, "250 2.1.0 sender ok\r\n")) return;
  if (!Turn(TSmtpStep::Rcpt, "250 2.1.5 recipient ok\r\n")) return;
  if (!Turn(TSmtpStep::Data, "354 go ahead\r\n")) return;
  if (at_ == TSmtpStep::Text) return InText();
  peer_.ExpectUntil(kEndOfData);
  Turn(TSmtpStep::End, "250 2.0.0 queued\r\n", false);
}

// Reads the command (unless the server speaks first), then answers it
// soundly or with the fault. False when the client cannot go on the usual
// way.
bool TFaultScript::Turn(TSmtpStep step, const std::string& reply, bool readCommand) {
  if (readCommand) peer_.ExpectLine();
  if (step != at_) {
    peer_.Send(reply);
    return true;
  }
  switch (fault_) {
    case TSmtpFault::Close:
      peer_.Close();
      return false;
    case TSmtpFault::Reset:
      peer_.Reset();
      return false;
    case TSmtpFault::Stall:
      peer_.Sleep(options_.stallMs);
      return false;
    case TSmtpFault::Trickle:
      peer_.Trickle(reply, options_.tricklePauseMs);
      return true;
    default:
      peer_.Send(BadReply());
      return false;
  }
}

// Faults while the message text flows: the server drops or stalls the
// connection, or speaks out of turn; the client reads that only after its
// end-of-data line. "Trickle" here is a server that pauses while it reads,
// then gives its verdict a byte at a time.
void TFaultScript::InText() {
  peer_.ExpectUntil("base64\r\n");
  switch (fault_) {
    case TSmtpFault::Close:
      peer_.Close();
      return;
    case TSmtpFault::Reset:
      peer_.Reset();
      return;
    case TSmtpFault::Stall:
      peer_.Sleep(options_.stallMs);
      return;
    case TSmtpFault::Trickle:
      peer_.Sleep(options_.textPauseMs)
          .ExpectUntil(kEndOfData)
          .Trickle("250 ok\r\n", options_.tricklePauseMs);
      return;
    default:
      // The early reply is taken as the answer to the end-of-data line.
      peer_.Send(BadReply()).ExpectUntil(kEndOfData);
      return;
  }
}
