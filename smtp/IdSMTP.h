#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "message/IdEMailAddress.h"
#include "net/IdRFCReply.h"
#include "net/IdTLSPolicy.h"
#include "platform/IdException.h"
#include "platform/StringList.h"
#include "smtp/IdSMTPCapabilities.h"
#include "writer/IdMessageClient.h"

class TIdMessage;

// A send the client refuses to make, with the reason for the user. Command
// names the command that was not sent or not gone on with ("STARTTLS",
// "AUTH", "MAIL", "RCPT"), as a refusal by the server names it.
class EIdSMTPError : public EIdException {
 public:
  explicit EIdSMTPError(std::string message, std::string command = {})
      : EIdException(std::move(message)), command_(std::move(command)) {}
  const std::string& Command() const { return command_; }

 private:
  std::string command_;
};
// The connection cannot be protected as the TLS policy asks: STARTTLS not
// offered or refused, bytes pushed ahead of the hand-shake, or a login that
// would go out in clear text.
HONGYAN_DECLARE_EXCEPTION(EIdSMTPSecurityError, EIdSMTPError);
// No login method that may be used: the one asked for is not announced, or
// none that Hongyan knows is.
HONGYAN_DECLARE_EXCEPTION(EIdSMTPLoginError, EIdSMTPError);
// The message is larger than the server's SIZE limit.
HONGYAN_DECLARE_EXCEPTION(EIdSMTPMessageTooLarge, EIdSMTPError);
// An envelope address that would change the command it stands in.
HONGYAN_DECLARE_EXCEPTION(EIdSMTPBadAddress, EIdSMTPError);

// A reply the client did not accept. Command is the verb of the command the
// reply answers ("EHLO", "STARTTLS", "AUTH" for every line of a login,
// "MAIL", "RCPT", "DATA" also for the reply after the message text); empty
// for the greeting.
class EIdSMTPReplyError : public EIdProtocolReplyError {
 public:
  EIdSMTPReplyError(std::string message, int replyCode, std::string command)
      : EIdProtocolReplyError(std::move(message), replyCode), command_(std::move(command)) {}
  const std::string& Command() const { return command_; }
  // A server that will not protect the connection will not do so later,
  // whatever its code says.
  bool Transient() const noexcept override {
    return command_ != "STARTTLS" && EIdProtocolReplyError::Transient();
  }

 private:
  std::string command_;
};

// atLogin: AUTH LOGIN when the server announces it, else no login.
// atMechanism: a login with AuthMechanism that must succeed before MAIL
// FROM; a server that offers no usable mechanism fails the send.
enum TAuthenticationType { atNone, atLogin, atMechanism };
// amAuto takes the first of CRAM-MD5, PLAIN and LOGIN the server announces;
// XOAUTH2 (Password holds the bearer token) only when asked for.
enum TIdSMTPAuthMechanism { amAuto, amPlain, amLogin, amCramMD5, amXOAuth2 };
// The TLS policy (net/IdTLSPolicy.h) for SMTP: tpAuto is implicit TLS on
// port 465, elsewhere STARTTLS when it is offered (then it must succeed);
// without it, clear text only when no login is configured.
using TIdSMTPTLSPolicy = TIdTLSPolicy;

// One line of the dialogue trace: "C: " before what the client sent, "S: "
// before a reply line, "TLS: " before the hand-shake result. Secrets and
// message text never reach it.
using TIdSMTPTraceEvent = std::function<void(const std::string& line)>;

// The SMTP client: opens the dialogue (greeting, EHLO or HELO, STARTTLS as
// the TLS policy asks, the server's capabilities), logs in, delivers
// messages, and ends the dialogue with QUIT. A reply outside the accepted
// codes raises EIdSMTPReplyError with the server's code and text and the
// command it answers; a send the client refuses raises an EIdSMTPError.
class TIdSMTP : public TIdMessageClient {
 public:
  TIdSMTP();

  // Writing atLogin or atMechanism also turns UseEhlo on: AUTH is announced
  // only in an EHLO reply.
  TAuthenticationType AuthenticationType() const { return authenticationType_; }
  void SetAuthenticationType(TAuthenticationType value);
  // Used by atMechanism only.
  TIdSMTPAuthMechanism AuthMechanism() const { return authMechanism_; }
  void SetAuthMechanism(TIdSMTPAuthMechanism value) { authMechanism_ = value; }
  // tpNone by default: TLS only when asked for.
  TIdSMTPTLSPolicy TLSPolicy() const { return tlsPolicy_; }
  void SetTLSPolicy(TIdSMTPTLSPolicy value) { tlsPolicy_ = value; }
  // The MAIL FROM address; empty: the message's From address.
  const std::string& EnvelopeFrom() const { return envelopeFrom_; }
  void SetEnvelopeFrom(std::string value) { envelopeFrom_ = std::move(value); }
  // The "X-Mailer" of every sent message; empty: none.
  const std::string& MailAgent() const { return mailAgent_; }
  void SetMailAgent(std::string value) { mailAgent_ = std::move(value); }
  // Sent with EHLO or HELO; empty: the local host name.
  const std::string& HeloName() const { return heloName_; }
  void SetHeloName(std::string value) { heloName_ = std::move(value); }
  // Writing false also sets AuthenticationType to atNone.
  bool UseEhlo() const { return useEhlo_; }
  void SetUseEhlo(bool value);
  const TIdSMTPTraceEvent& OnTrace() const { return onTrace_; }
  void SetOnTrace(TIdSMTPTraceEvent handler) { onTrace_ = std::move(handler); }

  // Upper-case scheme names of the last EHLO reply, each once, in order.
  const TStringList& SupportedAuthSchemes() const { return supportedAuthSchemes_; }
  // Every extension of the last EHLO reply.
  const TIdSMTPCapabilities& Capabilities() const { return capabilities_; }
  // Set by PerformLogin, cleared when the connection closes.
  bool LoginDone() const { return loginDone_; }

  // Copies AuthenticationType, AuthMechanism, EnvelopeFrom, Host,
  // MailAgent, Password, Port, TLSPolicy and Username; not HeloName or
  // UseEhlo.
  void Assign(const TIdSMTP& source);

  // Connects (with TLS from the first byte when the policy says so), reads
  // the 220 greeting and sends EHLO, or HELO when EHLO is off or refused;
  // then STARTTLS and EHLO again when the policy asks for it. A failure
  // after the connect sends QUIT and closes the connection before it passes
  // on.
  void OpenConnection(int timeOut = -1) override;
  // While the dialogue is in step (connected, the last reply a proper one:
  // also after a refused command) writes QUIT and waits for its reply, at
  // most ReadTimeout and never over 2 s; then closes. Out of step, it closes
  // without QUIT. A failure to write QUIT passes on after the close; a
  // missing reply to it is no failure.
  void CloseConnection() override;

  // atLogin: LOGIN announced. atMechanism: a mechanism AuthMechanism
  // allows is announced.
  virtual bool IsAuthSchemeAvailable(TAuthenticationType authType) const;
  // atLogin: AUTH LOGIN with Username and Password (true). atMechanism:
  // the mechanism AuthMechanism picks (true), or EIdSMTPLoginError before
  // any AUTH when none is announced. atNone: nothing (false). LoginDone is
  // set unless an exchange failed.
  virtual bool PerformLogin();
  // RSET, the login when configured and not yet done (atLogin: only when
  // announced), MAIL FROM (with the estimated size when the server takes
  // SIZE; a message over the server's limit fails here), RCPT TO for every
  // address of Recipients, CCList and BccList in that order, DATA, the
  // message with "X-Mailer" set to MailAgent, and ".".
  //
  // A failure while the message text is being written leaves the server
  // waiting for the rest of the data: it would take the next commands as
  // text, and send no reply to them. So the connection is closed then (no
  // QUIT), which makes the server drop the partial message, and the
  // failure passes on. Any other failure leaves the connection open.
  virtual void SendMail(TIdMessage& message);
  // A message that is ready as text (header block, empty line, body),
  // delivered as it stands: the same dialogue as SendMail with envelopeFrom
  // (empty: the null sender) and recipients, the size announced being that
  // of text with every line end made CR LF. The text takes the same way to
  // the connection as SendMail's (dot rule, lone CR or LF made CR LF); a
  // line end is added when it does not end with one. No header is added.
  void SendMessageText(const std::string& envelopeFrom, const std::vector<std::string>& recipients,
                       std::string_view text);
  // EXPN: the reply, one line per address, stays in LastReply.
  virtual void ExpandAddress(const std::string& name);
  // VRFY: the first text line of the reply.
  virtual std::string VerifyAddress(const std::string& name);

  void SendRecipient(const TIdEMailAddressItem& item);

  // Traced unless it is part of a login; then shown as "(hidden)".
  void WriteLine(std::string_view text) override;
  using TIdMessageClient::ReadReply;
  // Reads, traces and checks one reply.
  int16_t ReadReply(const TIdReplyCodes& accepted) override;
  // Raises EIdSMTPReplyError for the command last written.
  void RaiseReplyError() override;

 protected:
  // Reads the schemes of LastReply's "AUTH " and "AUTH=" lines.
  void ParseAuthSchemes();

 private:
  bool UsesImplicitTLS() const;
  void Greet();
  void NegotiateTLS();
  TIdSMTPAuthMechanism ChooseMechanism() const;
  void LogIn(TIdSMTPAuthMechanism mechanism);
  void SendAuth(const std::string& mechanism, const std::string& initialResponse);
  std::string MailFromCommand(TIdMessage& message);
  void Trace(const std::string& line) const;
  void TraceReply();
  void AbandonConnection() noexcept;
  bool DialogueInStep();
  void ReadQuitReply() noexcept;

  TAuthenticationType authenticationType_ = atNone;
  TIdSMTPAuthMechanism authMechanism_ = amAuto;
  TIdSMTPTLSPolicy tlsPolicy_ = tpNone;
  std::string envelopeFrom_;
  std::string mailAgent_;
  std::string heloName_;
  bool useEhlo_ = true;
  TIdSMTPTraceEvent onTrace_;
  TStringList supportedAuthSchemes_;
  TIdSMTPCapabilities capabilities_;
  bool loginDone_ = false;
  // While true, every line written but an AUTH command's name is a secret.
  bool inLogin_ = false;
  // The verb of the command the next reply answers.
  std::string command_;
};
