#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/IdRFCReply.h"
#include "net/IdTCPClient.h"
#include "net/IdTLSPolicy.h"
#include "platform/IdException.h"
#include "platform/Stream.h"
#include "platform/StringList.h"

// A "-ERR" answer. The message is the server's text after "-ERR " (or a
// note that it gave none); Command names what was refused, with secrets
// left out ("PASS", not the password). POP3 answers have no number, so
// ReplyCode is 0; the response codes [IN-USE] and [SYS/TEMP] (RFC 2449,
// RFC 3206) make it transient.
class EIdPOP3ReplyError : public EIdProtocolReplyError {
 public:
  EIdPOP3ReplyError(std::string message, std::string command)
      : EIdProtocolReplyError(std::move(message), 0), command_(std::move(command)) {}
  const std::string& Command() const { return command_; }
  bool Transient() const noexcept override;

 private:
  std::string command_;
};
// Something the client refuses to go on with, with the reason for the user.
HONGYAN_DECLARE_EXCEPTION(EIdPOP3Error, EIdException);
// An answer that is neither "+OK" nor "-ERR", or a listing that cannot be
// read; the connection is closed, since the dialogue is out of step.
HONGYAN_DECLARE_EXCEPTION(EIdPOP3ProtocolError, EIdPOP3Error);
// The connection cannot be protected as the TLS policy asks: STLS not
// offered or refused, bytes pushed ahead of the hand-shake, or a login that
// would go out in clear text.
HONGYAN_DECLARE_EXCEPTION(EIdPOP3SecurityError, EIdPOP3Error);
// The login method asked for cannot be used (APOP without a time stamp in
// the greeting, SASL PLAIN not announced).
HONGYAN_DECLARE_EXCEPTION(EIdPOP3LoginError, EIdPOP3Error);
// The connection ended in the middle of a multi-line answer.
HONGYAN_DECLARE_TRANSIENT_EXCEPTION(EIdPOP3ConnectionLost, EIdPOP3Error);

// The TLS policy (net/IdTLSPolicy.h) for POP3, under the names POP3 code
// has used: ptAuto is implicit TLS on port 995, elsewhere STLS, which must
// be offered and must succeed (a POP3 login always needs a password).
using TIdPOP3TLSPolicy = TIdTLSPolicy;
inline constexpr TIdTLSPolicy ptNone = tpNone;
inline constexpr TIdTLSPolicy ptAuto = tpAuto;
inline constexpr TIdTLSPolicy ptSTLS = tpStartTLS;
inline constexpr TIdTLSPolicy ptImplicit = tpImplicit;
// paAuto: under TLS, SASL PLAIN when announced, else USER/PASS; without
// TLS, APOP when the greeting holds a time stamp, else USER/PASS.
enum TIdPOP3AuthMethod { paAuto, paUser, paAPOP, paPlain };

// One line of the dialogue trace: "C: " before a command, "S: " before a
// status line, "TLS: " before the hand-shake result. Listings and message
// text never reach it, nor do the password, the APOP digest or the SASL
// response (shown as "(hidden)").
using TIdPOP3TraceEvent = std::function<void(const std::string& line)>;

struct TIdPOP3Status {
  int64_t Count = 0;
  int64_t Size = 0;
};

// One line of a LIST or UIDL listing: the message number and its size or
// unique id.
struct TIdPOP3ListEntry {
  int64_t Number = 0;
  int64_t Size = 0;
};
struct TIdPOP3UIDLEntry {
  int64_t Number = 0;
  std::string UID;
};

// The POP3 client: greeting (with the APOP time stamp), CAPA, STLS or
// implicit TLS as the policy asks, login, and the mailbox commands. A
// "-ERR" answer raises EIdPOP3ReplyError with the server's text; a reply
// that cannot be read whole (time-out, overlong line, lost connection,
// garbage) closes the connection before its failure passes on.
class TIdPOP3 : public TIdTCPClient {
 public:
  TIdPOP3();

  TIdPOP3TLSPolicy TLSPolicy() const { return tlsPolicy_; }
  void SetTLSPolicy(TIdPOP3TLSPolicy value) { tlsPolicy_ = value; }
  TIdPOP3AuthMethod AuthMethod() const { return authMethod_; }
  void SetAuthMethod(TIdPOP3AuthMethod value) { authMethod_ = value; }
  const TIdPOP3TraceEvent& OnTrace() const { return onTrace_; }
  void SetOnTrace(TIdPOP3TraceEvent handler) { onTrace_ = std::move(handler); }

  // The greeting's text after "+OK".
  const std::string& Greeting() const { return greeting_; }
  // The greeting's "<...>" time stamp, brackets included; empty when it
  // has none.
  const std::string& APOPTimeStamp() const { return timeStamp_; }
  // The lines of the last CAPA answer; empty when the server refused CAPA.
  const TStringList& Capabilities() const { return capabilities_; }
  // Whether a CAPA line's first word is name (case ignored).
  bool HasCapability(std::string_view name) const;
  // Whether the SASL line lists mechanism (case ignored).
  bool HasSASLMechanism(std::string_view mechanism) const;
  // The status text of the last "+OK" or "-ERR".
  const std::string& LastStatusText() const { return lastStatusText_; }

  // Connects (TLS from the first byte when the policy says so), reads the
  // greeting, asks CAPA, then STLS and CAPA again when the policy asks.
  // A failure after the connect closes the connection before it passes on.
  void OpenConnection(int timeOut = -1) override;
  // Logs in with Username and Password by AuthMethod. Raises
  // EIdPOP3SecurityError before anything is sent when the connection is
  // not protected and the policy is not ptNone.
  void Login();
  // The method Login would use now.
  TIdPOP3AuthMethod ChosenAuthMethod() const;

  TIdPOP3Status Stat();
  std::vector<TIdPOP3ListEntry> List();
  int64_t ListSize(int64_t number);
  std::vector<TIdPOP3UIDLEntry> UIDL();
  std::string UIDL(int64_t number);
  // The message's text into sink, dot-stuffing undone and each CR LF
  // turned into LF; every other byte as sent. Written in blocks as it
  // arrives, never held whole.
  void Retrieve(int64_t number, TStream& sink);
  // The headers and the first lines of the body, written as Retrieve does.
  void Top(int64_t number, int64_t lines, TStream& sink);
  void Delete(int64_t number);
  void Reset();
  void Noop();
  // QUIT and its answer, then the close. The server deletes marked
  // messages only after its "+OK" to QUIT, so that answer is awaited; a
  // "-ERR" raises after the close.
  void Quit();
  // Closes without QUIT: messages marked for deletion stay.
  void CloseConnection() override;

  // One command and its status line; raises EIdPOP3ReplyError on "-ERR".
  // traced is what the trace shows of the command.
  void SendCmd(std::string_view command, std::string_view traced = {});

 private:
  bool UsesImplicitTLS() const;
  void ReadGreeting();
  void AskCapabilities();
  void NegotiateTLS();
  void CheckProtected() const;
  void LogInPlain();
  // Reads one status line; true for "+OK". Anything else closes the
  // connection and raises.
  bool ReadStatus();
  // The lines of a multi-line answer, unstuffed, at most maxLines.
  TStringList ReadListing(size_t maxLines);
  void ReadMessageText(TStream& sink);
  std::string ReadProtocolLine(std::string_view terminator, int maxLength);
  void AbandonConnection() noexcept;
  void Trace(const std::string& line) const;

  TIdPOP3TLSPolicy tlsPolicy_ = ptNone;
  TIdPOP3AuthMethod authMethod_ = paAuto;
  TIdPOP3TraceEvent onTrace_;
  std::string greeting_;
  std::string timeStamp_;
  TStringList capabilities_;
  std::string lastStatusText_;
};

// The APOP digest: the lower-case hex MD5 of the time stamp and the
// password.
std::string APOPDigest(std::string_view timeStamp, std::string_view password);
