#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "compose/ComposePlatform.h"
#include "message/IdMessage.h"
#include "net/IdAntiFreeze.h"
#include "pop3/IdPOP3.h"
#include "smtp/IdSMTP.h"
#include "smtp/IdSMTPAccount.h"

class TIdSentCopy;

// The server settings cannot be used: the text says which and why.
HONGYAN_DECLARE_EXCEPTION(EIdComposeSettingsError, EIdException);
// The login has no password: none was given, or its command failed.
HONGYAN_DECLARE_EXCEPTION(EIdComposePasswordError, EIdException);

// Where connect goes and how it logs in. By default: port 25 of this
// machine, no TLS, no login.
struct TComposeAccount {
  bool operator==(const TComposeAccount&) const = default;

  TIdSMTPAccount Server;
  // When set, the first line of its output is the login's password; else
  // the window is asked for it.
  std::string PasswordCommand;
  // Why the settings cannot be used; connect then fails with it.
  std::string Problem;
  // Milliseconds that the connect, and then each reply of the greeting and
  // the set-up, may take; 0 for no limit, unset for 30 s.
  std::optional<int> Timeout;
};

// The time-out of connect and greeting when the settings give none.
constexpr int kDefaultConnectTimeout = 30000;
// What a window opened filled (a reply, a forward, a draft, a mailto:
// link) sends beyond its boxes, in UTF-8: the thread headers ("<id>",
// "<a> <b>") and blind copies.
struct TComposeFilledHeaders {
  std::string InReplyTo;
  std::string References;
  std::string Bcc;
};

// The compose window's behaviour, over the desktop operations of
// TComposePlatform. Each handler is wired to exactly one event of one
// control; a handler's failure is an exception, which the window passes to
// Dispatch like the application passes any exception that leaves a handler.
//
// The logic owns the window's non-visual components, created with it and
// destroyed with it: the SMTP client IdSMTP1, the message IdMessage1 that
// every send rebuilds, the anti-freeze IdAntiFreeze1 that keeps the window
// responsive while connect and send block, and the idle POP3 component
// IdPOP31. Destroying the SMTP client closes an open connection (without
// QUIT).
class TComposeLogic {
 public:
  explicit TComposeLogic(TComposePlatform& platform);
  ~TComposeLogic();
  TComposeLogic(const TComposeLogic&) = delete;
  TComposeLogic& operator=(const TComposeLogic&) = delete;

  // Button1 OnClick: connect to the SMTP server of this machine.
  void Button1Click();
  // Button2 OnClick: attach a file chosen with the open dialog.
  void Button2Click();
  // Button3 OnClick: build the message from the window and send it; once
  // the server has taken it, its copy is kept in the store's 寄件備份 (as
  // hongyan-send keeps one).
  void Button3Click();
  // The cancel button, shown while a connect or a send runs: aborts it as a
  // close of the window does. The user chose it, so no failure is shown.
  void CancelClick();
  // ListView1 OnKeyDown: the Delete key removes the selected attachment
  // after confirmation; every other key is the list's own business.
  void ListView1KeyDown(uint16_t key);
  // ColorBox1 OnChange.
  void color();
  // ComboBox1 OnChange.
  void combox1();
  // UpDown1 OnChanging: runs before the step, so it applies the size that
  // Edit5 shows before the step.
  void size0();
  // Edit5 OnExit.
  void size1();

  // Runs a handler as the application runs one: an exception that leaves it
  // is shown by the default error report, and the window carries on.
  void Dispatch(const std::function<void()>& handler);

  // The end of a successful connect: the state label, the rich edit emptied
  // unless the user has written in it, the display fonts in the font box and the formatting controls back at
  // the rich edit's default font.
  void ShowConnected();
  // Font name, colour and size of the formatting controls to the rich
  // edit's selection, then the focus to the rich edit.
  void ApplyFormattingControls();

  // Runs a network action (connect, send). While one runs, the window's
  // events are still handled (the anti-freeze pumps them), so the connect
  // and send buttons are disabled and a second action is refused. A close
  // of the window during the action aborts it and closes the window once
  // it has unwound; the action's own failure is then not reported.
  void RunNetworkAction(const std::function<void()>& action);
  bool NetworkActionRunning() const { return networkActionRunning_; }
  // The window asks before closing: true when it may close now.
  bool CloseQuery();

  TIdSMTP& IdSMTP1() { return *IdSMTP1_; }
  TIdMessage& IdMessage1() { return *IdMessage1_; }
  TIdAntiFreeze& IdAntiFreeze1() { return *IdAntiFreeze1_; }
  TIdPOP3& IdPOP31() { return *IdPOP31_; }

  // The server and login of every later connect (and of a dialogue that a
  // send opens again).
  const TComposeAccount& Account() const { return account_; }
  void SetAccount(TComposeAccount account) { account_ = std::move(account); }
  // Saved settings: when they differ from the account in use (or the login
  // got a new password) an open connection says QUIT and closes, so that the
  // next connect, or the next send, opens the dialogue with them.
  void ChangeAccount(TComposeAccount account, bool newPassword);

  // The window was opened filled: its message carries these headers, and
  // a send connects by itself when no dialogue is open.
  void SetFilledHeaders(TComposeFilledHeaders headers);
  // Told after each message the server has taken (a draft is then gone).
  void SetOnSent(std::function<void()> onSent) { onSent_ = std::move(onSent); }
  // An attachment listed as Button2 lists one (path in the code page).
  void AddAttachment(const std::string& path);
  const std::optional<TComposeFilledHeaders>& FilledHeaders() const { return filled_; }

  // For tests only: connect reaches this server instead of port 25 of this
  // machine. The program never calls it.
  void SetSmtpServerForTesting(std::string host, int port);

 private:
  struct TSmtpServer {
    std::string Host;
    int Port = 25;
  };
  void OpenSmtpConnection();
  int ConnectTimeout() const;
  void ReportConnectFailure(std::exception_ptr failure);
  std::string FailureText(std::exception_ptr failure) const;
  bool LoginPasswordIsAsked() const;
  void RenewRefusedPassword();
  std::string LoginPassword();
  void SendComposedMessage();
  std::unique_ptr<TIdSentCopy> StartSentCopy(std::string& problem) const;
  static std::string KeepSentCopy(TIdSentCopy& copy);
  void ReopenDroppedDialogue();
  void SendWithProgress();
  void EndSendProgress();
  void EndNetworkAction();
  void AbortNetworkAction();
  int Edit5Size() const;

  TComposePlatform& platform_;
  std::unique_ptr<TIdPOP3> IdPOP31_;
  std::unique_ptr<TIdSMTP> IdSMTP1_;
  std::unique_ptr<TIdMessage> IdMessage1_;
  std::unique_ptr<TIdAntiFreeze> IdAntiFreeze1_;
  TComposeAccount account_;
  std::optional<TSmtpServer> testServer_;
  std::optional<TComposeFilledHeaders> filled_;
  std::function<void()> onSent_;
  bool networkActionRunning_ = false;
  bool closeRequested_ = false;
  bool cancelRequested_ = false;
  // A connect has opened the dialogue once: a send after the connection was
  // dropped opens it again.
  bool dialogueOpened_ = false;
  // The server refused the login of this connection for good.
  bool loginRefused_ = false;
  // The dialogue is being opened (connect, greeting, EHLO, TLS), by a
  // connect or by a send that reopens it.
  bool opening_ = false;
};

// The reason a send failed, for the failure box's detail: the server's
// reply with its code ("550 5.1.1 <x@example.com>: Recipient address
// rejected"), or the error's text on one line ("Socket Error # 10061
// Connection refused.").
std::string SendFailureDetail(std::exception_ptr failure);

// What the default error report shows for an exception's message: a full
// stop is appended when the last character sorts after ".".
std::string ErrorReportText(const std::string& message);
