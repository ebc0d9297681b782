/*
 * Runs the client side of an SMTP dialogue on top of TIdMessageClient. Opening a connection reads
 * the greeting, sends EHLO or HELO and settles TLS; a send then resets the transaction, logs in if
 * that is configured and still due, and passes the envelope, the text and the closing ".". What
 * Greet learns from the EHLO reply steers the later TLS, login and SIZE decisions, so it has to
 * run before them and again after a STARTTLS hand-shake. WriteLine notes the verb of the pending
 * command in command_, from where RaiseReplyError puts it into the exception.
 */
#include "smtp/IdSMTP.h"

#include <algorithm>
#include <exception>

#include "coders/IdCoderMIME.h"
#include "message/IdMessage.h"
#include "platform/SysUtils.h"
#include "smtp/IdMessageSize.h"
#include "sasl/IdSASL.h"

namespace {

constexpr int kImplicitTLSPort = 465;
// RFC 4954: an initial response that would make the AUTH line longer
// than this goes in answer to the server's 334 instead.
constexpr size_t kMaxAuthLine = 510;

const char* MechanismName(TIdSMTPAuthMechanism mechanism) {
  switch (mechanism) {
    case amPlain:
      return "PLAIN";
    case amLogin:
      return "LOGIN";
    case amCramMD5:
      return "CRAM-MD5";
    case amXOAuth2:
      return "XOAUTH2";
    case amAuto:
      break;
  }
  return "";
}

std::string Offered(const TStringList& schemes) {
  std::string text;
  for (const std::string& scheme : schemes) text += (text.empty() ? "" : ", ") + scheme;
  return text.empty() ? "none" : text;
}

// An envelope sender given apart from the message must not close its angle
// brackets early: "a@b> SIZE=1" would add a parameter to the command. (CR, LF and NUL are refused with
// the command itself.)
void CheckEnvelopeAddress(const std::string& address) {
  if (address.find_first_of("<>") != std::string::npos) {
    throw EIdSMTPBadAddress("The envelope sender \"" + address +
                                "\" holds an angle bracket, which an address cannot hold; "
                                "the message was not sent.",
                            "MAIL");
  }
}

// The verb a reply to line answers. The line that ends the message text
// is answered for DATA.
std::string CommandVerb(std::string_view line) {
  if (line == ".") return "DATA";
  return UpperCase(std::string(line.substr(0, line.find(' '))));
}

}  // namespace

TIdSMTP::TIdSMTP() {
  SetPort(25);
}

// Together with SetUseEhlo this keeps one rule: a login type other than atNone implies useEhlo_.
// Whichever setter is called last wins and adjusts the other field; atNone leaves useEhlo_ as it
// is.
void TIdSMTP::SetAuthenticationType(TAuthenticationType value) {
  authenticationType_ = value;
  if (value != atNone) useEhlo_ = true;
}

void TIdSMTP::SetUseEhlo(bool value) {
  useEhlo_ = value;
  if (!value) authenticationType_ = atNone;
}

void TIdSMTP::Assign(const TIdSMTP& source) {
  // Goes through the setter, so a login type copied from source turns EHLO on here even if it was
  // off; atNone leaves this object's own setting alone.
  SetAuthenticationType(source.AuthenticationType());
  SetAuthMechanism(source.AuthMechanism());
  SetEnvelopeFrom(source.EnvelopeFrom());
  SetHost(source.Host());
  SetMailAgent(source.MailAgent());
  SetPassword(source.Password());
  SetPort(source.Port());
  SetTLSPolicy(source.TLSPolicy());
  SetUsername(source.Username());
}

bool TIdSMTP::UsesImplicitTLS() const {
  // The leading :: is needed: without it the name would find this member function instead of the
  // free one.
  return ::UsesImplicitTLS(tlsPolicy_, Port(), kImplicitTLSPort);
}

void TIdSMTP::OpenConnection(int timeOut) {
  // Has to be set before the base class connects, since with implicit TLS the hand-shake comes
  // ahead of the greeting.
  SetTLSMode(UsesImplicitTLS() ? tmImplicit : tmNone);
  // No command has been sent yet, so a refused greeting is reported with an empty verb and not
  // with the last one of an earlier connection.
  command_.clear();
  TIdMessageClient::OpenConnection(timeOut);
  try {
    if (TLSActive()) Trace("TLS: " + TLSDescription());
    ReadReply({220});
    Greet();
    NegotiateTLS();
  } catch (...) {
    // Should the close fail too (QUIT on a broken connection), its error
    // replaces this one; the connection is closed either way.
    CloseConnection();
    throw;
  }
}

// Both lists are emptied first, so that a second run after STARTTLS keeps nothing that was
// announced in clear text. When HELO is used they stay empty, and the client then sees no
// STARTTLS, no login method and no SIZE limit.
void TIdSMTP::Greet() {
  supportedAuthSchemes_.Clear();
  capabilities_.Clear();
  const std::string name = heloName_.empty() ? LocalHostName() : heloName_;
  // No accepted code is passed, so the result is compared here and a refused EHLO falls through to
  // HELO. The reply has to be parsed before another command replaces LastReply.
  if (useEhlo_ && SendCommand("EHLO " + name) == 250) {
    ParseAuthSchemes();
    capabilities_.Parse(LastReply().Text());
    return;
  }
  SendCommand("HELO " + name, 250);
}

void TIdSMTP::NegotiateTLS() {
  TIdStartTLSStep step;
  step.Offered = capabilities_.Has("STARTTLS");
  // Under tpAuto a configured login rules out going on in clear text, because the user name and
  // password or token would be readable on the way.
  step.ClearTextAllowed = tlsPolicy_ == tpAuto && authenticationType_ == atNone;
  step.Request = [this] {
    if (SendCommand("STARTTLS") != 220) {
      throw EIdSMTPSecurityError("The server refused STARTTLS (" + LastReply().TextCode() + " " +
                                     Trim(LastReply().Text().Text()) +
                                     "); the message was not sent.",
                                 "STARTTLS");
    }
  };
  // Every path through this callback throws. Bytes that arrive before the hand-shake are tested
  // first, as that fault does not depend on the policy; the policy then only picks the wording for
  // a server that does not offer STARTTLS.
  step.Fail = [this](TIdStartTLSFault fault, int64_t early) {
    if (fault == TIdStartTLSFault::BytesBeforeHandshake) {
      throw EIdSMTPSecurityError("The server sent " + std::to_string(early) +
                                     " bytes before the TLS hand-shake; they were not read, and "
                                     "the message was not sent.",
                                 "STARTTLS");
    }
    if (tlsPolicy_ == tpStartTLS) {
      throw EIdSMTPSecurityError(
          "The server does not offer STARTTLS, so the connection "
          "cannot be protected; the message was not sent.",
          "STARTTLS");
    }
    throw EIdSMTPSecurityError(
        "The server does not offer STARTTLS: the login would go out "
        "in clear text, so the message was not sent.",
        "STARTTLS");
  };
  if (!NegotiateStartTLS(tlsPolicy_, step)) return;
  Trace("TLS: " + TLSDescription());
  // The first EHLO reply came over the unprotected connection, and a server may announce other
  // extensions under TLS, often AUTH only then. So the greeting is repeated and its lists
  // replaced.
  Greet();
}

// Works on the EHLO reply still held in LastReply and adds to supportedAuthSchemes_, which Greet
// has just cleared. Names are stored in upper case, which the look-ups with MechanismName rely on.
void TIdSMTP::ParseAuthSchemes() {
  for (const std::string& reply : LastReply().Text()) {
    const std::string line = UpperCase(reply);
    if (line.size() < 5 || (line.compare(0, 5, "AUTH ") != 0 && line.compare(0, 5, "AUTH=") != 0)) {
      continue;
    }
    // "AUTH LOGIN PLAIN" and "AUTH=LOGIN" alike: names between blanks and
    // equals signs.
    std::string rest = line.substr(5);
    for (char& c : rest) {
      if (c == '=') c = ' ';
    }
    size_t start = 0;
    while (start < rest.size()) {
      const size_t blank = rest.find(' ', start);
      const size_t stop = blank == std::string::npos ? rest.size() : blank;
      const std::string scheme = rest.substr(start, stop - start);
      // Blanks in a row give empty names, which are skipped. A server that sends both "AUTH LOGIN
      // PLAIN" and "AUTH=LOGIN" yields LOGIN, PLAIN: the second LOGIN is dropped and the order of
      // first mention stays.
      if (!scheme.empty() && supportedAuthSchemes_.IndexOf(scheme) < 0) {
        supportedAuthSchemes_.Add(scheme);
      }
      start = stop + 1;
    }
  }
}

bool TIdSMTP::IsAuthSchemeAvailable(TAuthenticationType authType) const {
  // The names are kept in upper case, so a plain look-up ignores case.
  if (authType == atLogin) return supportedAuthSchemes_.IndexOf("LOGIN") >= 0;
  if (authType != atMechanism) return false;
  try {
    // Called only to see whether it throws, so this answer and the choice PerformLogin makes later
    // follow the same rule.
    ChooseMechanism();
    return true;
  } catch (const EIdSMTPLoginError&) {
    return false;
  }
}

// A mechanism set by name is taken or refused; there is no fall-back to another one. Only amAuto
// goes on to the list below.
TIdSMTPAuthMechanism TIdSMTP::ChooseMechanism() const {
  if (authMechanism_ != amAuto) {
    if (supportedAuthSchemes_.IndexOf(MechanismName(authMechanism_)) >= 0) return authMechanism_;
    throw EIdSMTPLoginError(std::string("The server does not offer the login method ") +
                                MechanismName(authMechanism_) +
                                " (offered: " + Offered(supportedAuthSchemes_) + ").",
                            "AUTH");
  }
  // Order of preference, not the server's order: CRAM-MD5 comes first because it sends a keyed
  // digest instead of the password. A server announcing "LOGIN PLAIN" gets amPlain.
  for (const TIdSMTPAuthMechanism mechanism : {amCramMD5, amPlain, amLogin}) {
    if (supportedAuthSchemes_.IndexOf(MechanismName(mechanism)) >= 0) return mechanism;
  }
  throw EIdSMTPLoginError("The server offers no login method Hongyan can use (offered: " +
                              Offered(supportedAuthSchemes_) + ").",
                          "AUTH");
}

bool TIdSMTP::PerformLogin() {
  bool loggedIn = false;
  if (authenticationType_ == atLogin) {
    LogIn(amLogin);
    loggedIn = true;
  } else if (authenticationType_ == atMechanism) {
    LogIn(ChooseMechanism());
    loggedIn = true;
  }
  // Reached only when no exchange threw, so a failed login leaves the flag false and the next send
  // tries again.
  loginDone_ = true;
  return loggedIn;
}

void TIdSMTP::LogIn(TIdSMTPAuthMechanism mechanism) {
  // While this is set, WriteLine hides what it writes from the trace and files it under "AUTH". It
  // must be reset on the failure path as well, or the commands after a refused login would be
  // hidden and misnamed too.
  inLogin_ = true;
  try {
    switch (mechanism) {
      case amLogin:
        SendCommand("AUTH LOGIN", 334);
        SendCommand(TIdEncoder::EncodeText<TIdEncoderMIME>(Username()), 334);
        SendCommand(TIdEncoder::EncodeText<TIdEncoderMIME>(Password()), 235);
        break;
      case amCramMD5:
        SendCommand("AUTH CRAM-MD5", 334);
        // The challenge is the text of the 334 reply just received. Trim removes the blanks and
        // line end around it, which would upset SASLDecodeBase64's check that the length is a
        // multiple of 4.
        SendCommand(SASLCramMD5Response(Username(), Password(), Trim(LastReply().Text().Text())),
                    235);
        break;
      case amPlain:
        SendAuth("PLAIN", SASLPlainResponse(Username(), Password()));
        break;
      case amXOAuth2:
        SendAuth("XOAUTH2", SASLXOAuth2Response(Username(), Password()));
        break;
      case amAuto:
        break;
    }
  } catch (...) {
    inLogin_ = false;
    throw;
  }
  inLogin_ = false;
}

void TIdSMTP::SendAuth(const std::string& mechanism, const std::string& initialResponse) {
  const std::string command = "AUTH " + mechanism;
  int16_t code = 0;
  // The 1 is the blank between them. "AUTH PLAIN" has 10 characters, so a response of 496 makes
  // 507 and goes along, while the next Base64 length, 500, makes 511 and waits for the 334.
  if (command.size() + 1 + initialResponse.size() <= kMaxAuthLine) {
    code = SendCommand(command + " " + initialResponse, {235, 334});
  } else {
    SendCommand(command, 334);
    code = SendCommand(initialResponse, {235, 334});
  }
  // A 334 after the response carries the server's reason (XOAUTH2 sends its
  // error that way); an empty line asks for the final reply, the refusal.
  if (code == 334) SendCommand("", 235);
}

namespace {

// The reply to QUIT only confirms the goodbye: a server that holds it back
// must not hold the close (a window waits on it) for a whole read time-out.
constexpr int kQuitReplyTimeout = 2000;

}  // namespace

bool TIdSMTP::DialogueInStep() {
  // Every failure that leaves the exchange out of step (time-out, broken or
  // overlong line, text cut off) has closed the connection already; a reply
  // without a proper code (garbage) is the one left to catch.
  const int code = LastReply().NumericCode();
  return IsConnected() && code >= 200 && code <= 599;
}

void TIdSMTP::ReadQuitReply() noexcept {
  const int readTimeout = ReadTimeout();
  // A read time-out of 500 ms stays 500, one of 60000 becomes 2000, and zero or less also becomes
  // 2000.
  SetReadTimeout(readTimeout > 0 ? std::min(readTimeout, kQuitReplyTimeout) : kQuitReplyTimeout);
  try {
    // The reply is collected directly and not through ReadReply, so its code is not checked:
    // whatever the server answers to QUIT, the close goes on.
    CollectReplyLines();
    TraceReply();
  } catch (...) {
    // No answer, or not in time: the dialogue ends here all the same.
  }
  // Put back because the setting belongs to the client and also applies to its next connection.
  SetReadTimeout(readTimeout);
}

// A failure to write QUIT is held back until the base class has closed the connection. If that
// close throws as well, its exception is the one that passes on. loginDone_ is cleared on both
// paths, since a new connection needs a new login.
void TIdSMTP::CloseConnection() {
  std::exception_ptr quitFailure;
  try {
    if (DialogueInStep()) {
      WriteLine("QUIT");
      ReadQuitReply();
    }
  } catch (...) {
    quitFailure = std::current_exception();
  }
  try {
    TIdMessageClient::CloseConnection();
  } catch (...) {
    loginDone_ = false;
    throw;
  }
  loginDone_ = false;
  if (quitFailure) std::rethrow_exception(quitFailure);
}

// Calls the base class's close, not this class's own: after DATA the last reply is 354, which
// DialogueInStep accepts, so the own version would write QUIT into the unfinished message text. It
// must not throw, because its callers rethrow the failure that brought them here.
void TIdSMTP::AbandonConnection() noexcept {
  try {
    TIdMessageClient::CloseConnection();
  } catch (...) {
    // A status or disconnect handler raised; the socket must still close.
    try {
      DisconnectTransport();
    } catch (...) {
    }
  }
  loginDone_ = false;
}

void TIdSMTP::SendRecipient(const TIdEMailAddressItem& item) {
  // 251 is a success too: the recipient is not local and the server will forward the message.
  SendCommand("RCPT TO:<" + item.Address() + ">", {250, 251});
}

void TIdSMTP::ExpandAddress(const std::string& name) {
  SendCommand("EXPN " + name, {250, 251});
}

std::string TIdSMTP::VerifyAddress(const std::string& name) {
  SendCommand("VRFY " + name, {250, 251});
  const TStringList& text = LastReply().Text();
  return text.Empty() ? std::string() : text[0];
}

std::string TIdSMTP::MailFromCommand(TIdMessage& message) {
  // The From address keeps the rule it always had: the server judges it.
  if (!envelopeFrom_.empty()) CheckEnvelopeAddress(envelopeFrom_);
  const std::string& sender = envelopeFrom_.empty() ? message.From().Address() : envelopeFrom_;
  std::string command = "MAIL FROM:<" + sender + ">";
  // Without a value the server did not announce SIZE; the parameter must then be left out, and the
  // estimate is not worked out.
  const std::optional<int64_t> limit = capabilities_.SizeLimit();
  if (!limit) return command;
  const int64_t estimate = EstimateMessageSize(message);
  // A limit of 0 means that the server names no maximum. An estimate of 1200000 fails against a
  // limit of 1000000, but with a limit of 0 it is only announced as SIZE=1200000.
  if (*limit > 0 && estimate > *limit) {
    throw EIdSMTPMessageTooLarge("The message comes to about " + std::to_string(estimate) +
                                     " bytes, more than the server takes (" +
                                     std::to_string(*limit) + " bytes); it was not sent.",
                                 "MAIL");
  }
  return command + " SIZE=" + std::to_string(estimate);
}

void TIdSMTP::SendMail(TIdMessage& message) {
  // Drops an envelope that an earlier send, stopped by a refused recipient for example, may have
  // left open on this connection.
  SendCommand("RSET");
  // atLogin goes on without a login if LOGIN is not announced. atMechanism enters PerformLogin
  // without that test, so that a server with no usable mechanism raises an error before MAIL FROM.
  if (!loginDone_ && (authenticationType_ == atMechanism ||
                      (authenticationType_ == atLogin && IsAuthSchemeAvailable(atLogin)))) {
    PerformLogin();
  }
  // Set before the size is estimated, so the estimate counts it.
  message.ExtraHeaders().SetHeaderValue("X-Mailer", mailAgent_);
  SendCommand(MailFromCommand(message), 250);
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    // The first refused address throws and ends the send before DATA, so no recipient gets the
    // message.
    for (int i = 0; i < list->Count(); ++i) SendRecipient((*list)[i]);
  }
  SendCommand("DATA", 354);
  try {
    Trace("C: (message text)");
    WriteMessage(message, false);
  } catch (...) {
    AbandonConnection();
    throw;
  }
  // Outside the try block on purpose: once the text is complete, a refusal leaves the dialogue in
  // step and the connection can be used for another message.
  SendCommand(".", 250);
}

void TIdSMTP::SendMessageText(const std::string& envelopeFrom,
                              const std::vector<std::string>& recipients, std::string_view text) {
  // Sender and recipients are all checked before the first command, so a bad address leaves the
  // dialogue untouched.
  CheckEnvelopeAddress(envelopeFrom);
  for (const std::string& recipient : recipients) {
    if (recipient.find_first_of("<>") != std::string::npos) {
      throw EIdSMTPBadAddress("The recipient \"" + recipient +
                                  "\" holds an angle bracket, which an address cannot hold; "
                                  "nothing was sent.",
                              "RCPT");
    }
  }
  SendCommand("RSET");
  if (!loginDone_ && (authenticationType_ == atMechanism ||
                      (authenticationType_ == atLogin && IsAuthSchemeAvailable(atLogin)))) {
    PerformLogin();
  }
  std::string mailFrom = "MAIL FROM:<" + envelopeFrom + ">";
  if (const std::optional<int64_t> limit = capabilities_.SizeLimit()) {
    // Counts what the text will take up once its line ends are CR LF. "a\nb" has 3 bytes, plus 1
    // for the lone LF and 2 for the line end it lacks: 6, the length of "a\r\nb\r\n".
    int64_t size = static_cast<int64_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) ++size;  // made CR LF
    }
    if (!text.empty() && text.back() != '\n' && text.back() != '\r') size += 2;
    if (*limit > 0 && size > *limit) {
      throw EIdSMTPMessageTooLarge("The message comes to about " + std::to_string(size) +
                                       " bytes, more than the server takes (" +
                                       std::to_string(*limit) + " bytes); it was not sent.",
                                   "MAIL");
    }
    mailFrom += " SIZE=" + std::to_string(size);
  }
  SendCommand(mailFrom, 250);
  for (const std::string& recipient : recipients) SendCommand("RCPT TO:<" + recipient + ">", {250, 251});
  SendCommand("DATA", 354);
  try {
    Trace("C: (message text)");
    WithCountedMessageText([&] {
      MessageText().WriteText(text);
      // Uses the same test as the size count above, so change both together. The closing "." ends
      // the message only at the start of a line, so the last line has to be finished first.
      if (!text.empty() && text.back() != '\n' && text.back() != '\r') MessageText().WriteLine("");
    });
  } catch (...) {
    AbandonConnection();
    throw;
  }
  SendCommand(".", 250);
}

void TIdSMTP::WriteLine(std::string_view text) {
  // Noted before the line is written, so that the reply to it is matched with the right verb. In a
  // login the lines are bare Base64 without a verb, hence the fixed "AUTH".
  command_ = inLogin_ ? "AUTH" : CommandVerb(text);
  if (onTrace_) {
    if (!inLogin_) {
      Trace("C: " + std::string(text));
    } else if (text.substr(0, 5) == "AUTH ") {
      // The mechanism's name shows; an initial response after it does not.
      const size_t blank = text.find(' ', 5);
      // "AUTH PLAIN abcd" is traced as "AUTH PLAIN (hidden)". "AUTH LOGIN" has no second blank, so
      // substr takes the whole line and nothing is added.
      Trace("C: " + std::string(text.substr(0, blank)) +
            (blank == std::string_view::npos ? "" : " (hidden)"));
    } else {
      Trace("C: (hidden)");
    }
  }
  TIdMessageClient::WriteLine(text);
}

int16_t TIdSMTP::ReadReply(const TIdReplyCodes& accepted) {
  CollectReplyLines();
  // Traced before the code is checked, so a refused reply shows in the trace as well.
  TraceReply();
  return CheckReplyCode(static_cast<int16_t>(LastReply().NumericCode()), accepted);
}

void TIdSMTP::RaiseReplyError() {
  throw EIdSMTPReplyError(LastReply().Text().Text(), LastReply().NumericCode(), command_);
}

void TIdSMTP::TraceReply() {
  if (!onTrace_) return;
  const TIdRFCReply& reply = LastReply();
  const TStringList& text = reply.Text();
  for (int i = 0; i < text.Count(); ++i) {
    // The separator is rebuilt from the position, as in SMTP's own replies: "250-" before each
    // line but the last, "250 " before the last. A reply without text lines leaves no trace.
    Trace("S: " + reply.TextCode() + (i + 1 < text.Count() ? "-" : " ") + text[i]);
  }
}

void TIdSMTP::Trace(const std::string& line) const {
  if (onTrace_) onTrace_(line);
}
