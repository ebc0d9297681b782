#include "smtp/IdSMTP.h"

#include <algorithm>
#include <exception>

#include "coders/IdCoderMIME.h"
#include "message/IdMessage.h"
#include "platform/SysUtils.h"

TIdSMTP::TIdSMTP() {
  SetPort(25);
}

void TIdSMTP::SetAuthenticationType(TAuthenticationType value) {
  authenticationType_ = value;
  if (value == atLogin) useEhlo_ = true;
}

void TIdSMTP::SetUseEhlo(bool value) {
  useEhlo_ = value;
  if (!value) authenticationType_ = atNone;
}

void TIdSMTP::Assign(const TIdSMTP& source) {
  SetAuthenticationType(source.AuthenticationType());
  SetHost(source.Host());
  SetMailAgent(source.MailAgent());
  SetPassword(source.Password());
  SetPort(source.Port());
  SetUsername(source.Username());
}

void TIdSMTP::OpenConnection(int timeOut) {
  TIdMessageClient::OpenConnection(timeOut);
  try {
    ReadReply({220});
    supportedAuthSchemes_.Clear();
    const std::string name = heloName_.empty() ? LocalHostName() : heloName_;
    if (useEhlo_ && SendCommand("EHLO " + name) == 250) {
      ParseAuthSchemes();
      return;
    }
    SendCommand("HELO " + name, 250);
  } catch (...) {
    // Should the close fail too (QUIT on a broken connection), its error
    // replaces this one; the connection is closed either way.
    CloseConnection();
    throw;
  }
}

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
      if (!scheme.empty() && supportedAuthSchemes_.IndexOf(scheme) < 0) {
        supportedAuthSchemes_.Add(scheme);
      }
      start = stop + 1;
    }
  }
}

bool TIdSMTP::IsAuthSchemeAvailable(TAuthenticationType authType) const {
  // The names are kept in upper case, so a plain look-up ignores case.
  return authType == atLogin && supportedAuthSchemes_.IndexOf("LOGIN") >= 0;
}

bool TIdSMTP::PerformLogin() {
  bool loggedIn = false;
  if (authenticationType_ == atLogin) {
    SendCommand("AUTH LOGIN", 334);
    SendCommand(TIdEncoder::EncodeText<TIdEncoderMIME>(Username()), 334);
    SendCommand(TIdEncoder::EncodeText<TIdEncoderMIME>(Password()), 235);
    loggedIn = true;
  }
  loginDone_ = true;
  return loggedIn;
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
  SetReadTimeout(readTimeout > 0 ? std::min(readTimeout, kQuitReplyTimeout) : kQuitReplyTimeout);
  try {
    CollectReplyLines();
  } catch (...) {
    // No answer, or not in time: the dialogue ends here all the same.
  }
  SetReadTimeout(readTimeout);
}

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

void TIdSMTP::SendMail(TIdMessage& message) {
  SendCommand("RSET");
  if (authenticationType_ != atNone && IsAuthSchemeAvailable(authenticationType_) && !loginDone_) {
    PerformLogin();
  }
  SendCommand("MAIL FROM:<" + message.From().Address() + ">", 250);
  for (const TIdEMailAddressList* list :
       {&message.Recipients(), &message.CCList(), &message.BccList()}) {
    for (int i = 0; i < list->Count(); ++i) SendRecipient((*list)[i]);
  }
  SendCommand("DATA", 354);
  try {
    message.ExtraHeaders().SetHeaderValue("X-Mailer", mailAgent_);
    WriteMessage(message, false);
  } catch (...) {
    AbandonConnection();
    throw;
  }
  SendCommand(".", 250);
}
