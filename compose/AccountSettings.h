#pragma once

#include <QSettings>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "compose/ComposeLogic.h"

// The window's server settings of one account: the "[account]" group of the
// account file that hongyan-send reads too (the account "default"), or an
// "[account NAME]" group. Each value is kept as the file has it; an empty
// one stands for a key the file does not have.
struct TAccountSettings {
  // The account's name: "default" for the "[account]" group, else NAME;
  // also its folder in the store.
  QString Name = QStringLiteral("default");
  // The file has an "[account]" group: unset keys then mean what they mean
  // to hongyan-send. Without one the window keeps its own defaults (this
  // machine, port 25, no TLS, no login).
  bool GroupFound = false;
  QString Host;
  QString Port;
  QString TLS;   // auto, starttls, implicit or none
  QString Auth;  // auto, plain, login, cram-md5 or xoauth2
  QString User;
  QString From;  // the sender of hongyan-send's mail
  QString CAFile;
  QString PasswordCommand;
  QString Timeout;  // milliseconds for the connect and the greeting
  // The receiving server: "imap" (the imap_* keys), "pop3" (pop3_*) or
  // "none"; empty leaves the receiving keys of the file as they are.
  // Loaded, the file's imap_host makes it "imap", else its pop3_host "pop3".
  QString ReceiveKind;
  QString ReceiveHost;
  QString ReceivePort;
  QString ReceiveTLS;
  QString ReceiveUser;
  // Not in the file: the secret store holds a receiving password of the
  // account's own (kept apart from the sending one). The window fills it
  // before the settings dialog opens; the dialog hands back its choice.
  bool SeparateReceivePassword = false;

  bool operator==(const TAccountSettings&) const = default;
};

// $XDG_CONFIG_HOME/hongyan/hongyan.conf, or ~/.config/hongyan/hongyan.conf
// when XDG_CONFIG_HOME is unset or empty; empty when neither is known.
QString AccountFilePath();

// How the windows name an account: its name, 預設帳號 for "default" (the
// file's [account] group).
QString AccountCaption(const QString& name);

// The INI dialect of the account file, for QSettings: "key = value" lines
// read by the same parser as hongyan-send's, and written without quotes or
// escapes, so both programs read every value alike. A value that the
// dialect cannot hold is not written (the save fails).
QSettings::Format AccountFileFormat();

// Why value cannot be kept under key in the file, or empty when it can:
// one line, no blank at either end, no ';' that would start a comment, and
// a line short enough for the parser.
QString AccountValueProblem(const QString& key, const QString& value);

// The group of the account name: "account" for "default", else
// "account NAME".
QString AccountGroup(const QString& name);

// Why name cannot be a new account's name beside the names there are
// already, in words for the window; empty when it can.
QString AccountNameProblem(const QString& name, const QStringList& existing);

// The settings of the account name in the file at path; the window's
// defaults when the file or the group does not exist. Raises
// EIdComposeSettingsError "PATH: reason" when the file cannot be read.
TAccountSettings LoadAccountSettings(const QString& path,
                                     const QString& name = QStringLiteral("default"));
// Every account of the file: "default" first (there whether the file has
// an "[account]" group or not), then each "[account NAME]" by name (a
// group whose name cannot be an account's is left out, and left alone).
std::vector<TAccountSettings> LoadAllAccountSettings(const QString& path);

// Writes the keys the settings dialog owns (host, port, tls, user, from,
// ca_file; an empty value removes its key; and by ReceiveKind the
// receiving server's host, port, tls and user keys of that kind, those of
// the other removed) into the account's group of the file at path,
// creating folder and file as needed; every other group and key stays.
// Raises EIdComposeSettingsError "PATH: reason" when the file cannot be read
// as it stands, a name or value cannot be held, or the file cannot be
// written.
void SaveAccountSettings(const QString& path, const TAccountSettings& settings);
// The same for several accounts at once, after the groups of the accounts
// removed (with every key in them; never "default") are gone; nothing is written when any
// name or value cannot be held.
void SaveAccountSettings(const QString& path, const std::vector<TAccountSettings>& accounts,
                         const QStringList& removed);

// What the window connects to by the settings. A value the account cannot
// take leaves the window's defaults and a reason "PATH: key 'KEY': reason"
// in Problem, which a connect reports.
TComposeAccount ComposeAccountOf(const TAccountSettings& settings, const QString& path);
