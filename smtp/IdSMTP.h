#pragma once

#include <string>

#include "message/IdEMailAddress.h"
#include "platform/StringList.h"
#include "writer/IdMessageClient.h"

class TIdMessage;

enum TAuthenticationType { atNone, atLogin };

// The SMTP client: opens the dialogue (greeting, EHLO or HELO, the login
// schemes the server announces), logs in with AUTH LOGIN, delivers
// messages, and ends the dialogue with QUIT. A reply outside the accepted
// codes raises EIdProtocolReplyError with the server's code and text.
class TIdSMTP : public TIdMessageClient {
 public:
  TIdSMTP();

  // Writing atLogin also turns UseEhlo on: AUTH is announced only in an
  // EHLO reply.
  TAuthenticationType AuthenticationType() const { return authenticationType_; }
  void SetAuthenticationType(TAuthenticationType value);
  // The "X-Mailer" of every sent message; empty: none.
  const std::string& MailAgent() const { return mailAgent_; }
  void SetMailAgent(std::string value) { mailAgent_ = std::move(value); }
  // Sent with EHLO or HELO; empty: the local host name.
  const std::string& HeloName() const { return heloName_; }
  void SetHeloName(std::string value) { heloName_ = std::move(value); }
  // Writing false also sets AuthenticationType to atNone.
  bool UseEhlo() const { return useEhlo_; }
  void SetUseEhlo(bool value);

  // Upper-case scheme names of the last EHLO reply, each once, in order.
  const TStringList& SupportedAuthSchemes() const { return supportedAuthSchemes_; }
  // Set by PerformLogin, cleared when the connection closes.
  bool LoginDone() const { return loginDone_; }

  // Copies AuthenticationType, Host, MailAgent, Password, Port and
  // Username; not HeloName or UseEhlo.
  void Assign(const TIdSMTP& source);

  // Connects, reads the 220 greeting and sends EHLO, or HELO when EHLO is
  // off or refused. A failure after the connect sends QUIT and closes the
  // connection before it passes on.
  void OpenConnection(int timeOut = -1) override;
  // While the dialogue is in step (connected, the last reply a proper one:
  // also after a refused command) writes QUIT and waits for its reply, at
  // most ReadTimeout and never over 2 s; then closes. Out of step, it closes
  // without QUIT. A failure to write QUIT passes on after the close; a
  // missing reply to it is no failure.
  void CloseConnection() override;

  virtual bool IsAuthSchemeAvailable(TAuthenticationType authType) const;
  // AUTH LOGIN with Username and Password when AuthenticationType is
  // atLogin (true), nothing otherwise (false). LoginDone is set unless an
  // exchange failed.
  virtual bool PerformLogin();
  // RSET, the login when configured, announced and not yet done, MAIL FROM,
  // RCPT TO for every address of Recipients, CCList and BccList in that
  // order, DATA, the message with "X-Mailer" set to MailAgent, and ".".
  //
  // A failure while the message text is being written leaves the server
  // waiting for the rest of the data: it would take the next commands as
  // text, and send no reply to them. So the connection is closed then (no
  // QUIT), which makes the server drop the partial message, and the
  // failure passes on. Any other failure leaves the connection open.
  virtual void SendMail(TIdMessage& message);
  // EXPN: the reply, one line per address, stays in LastReply.
  virtual void ExpandAddress(const std::string& name);
  // VRFY: the first text line of the reply.
  virtual std::string VerifyAddress(const std::string& name);

  void SendRecipient(const TIdEMailAddressItem& item);

 protected:
  // Reads the schemes of LastReply's "AUTH " and "AUTH=" lines.
  void ParseAuthSchemes();

 private:
  void AbandonConnection() noexcept;
  bool DialogueInStep();
  void ReadQuitReply() noexcept;

  TAuthenticationType authenticationType_ = atNone;
  std::string mailAgent_;
  std::string heloName_;
  bool useEhlo_ = true;
  TStringList supportedAuthSchemes_;
  bool loginDone_ = false;
};
