#pragma once

#include <QDialog>
#include <QStringList>
#include <vector>

#include "compose/AccountSettings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The server settings dialog ("伺服器設定") of every account: an account
// chooser with 新增帳號 and 刪除帳號, and for the account chosen its
// sending server (server, port, security, user name, password, sender, CA
// file) and its receiving server (無, IMAP or POP3: host, port, security,
// user name, and a password of its own when 收信使用不同的密碼 is checked).
// It opens with the settings it is given and hands back the same settings
// with its fields over them; it refuses to close with OK while a field
// holds what the account file cannot keep.
class TSettingsDialog : public QDialog {
 public:
  // accounts: "default" first; the first is shown.
  TSettingsDialog(const std::vector<TAccountSettings>& accounts, QWidget* parent);
  TSettingsDialog(const TAccountSettings& settings, QWidget* parent);

  // The settings of the account shown, with the fields' values.
  TAccountSettings Settings() const;
  // Every account's, in the chooser's order (accounts added last).
  std::vector<TAccountSettings> AllSettings() const;
  // The accounts that were there when the dialog opened and were deleted.
  QStringList RemovedAccounts() const;
  // The sending password typed for the account; empty: the kept one stays.
  QString Password(const QString& name = QStringLiteral("default")) const;
  // The receiving password typed for the account (with
  // 收信使用不同的密碼 checked); empty: the kept one stays.
  QString ReceivePassword(const QString& name = QStringLiteral("default")) const;

  // The account chooser, 預設帳號 for "default".
  QComboBox* AccountBox;
  QPushButton* AddAccountButton;
  QPushButton* RemoveAccountButton;
  QLineEdit* HostEdit;
  QSpinBox* PortBox;
  QComboBox* SecurityBox;
  QLineEdit* UserEdit;
  QLineEdit* PasswordEdit;
  // The account file's "from": the sender of hongyan-send's mail.
  QLineEdit* FromEdit;
  QLineEdit* CAFileEdit;
  QPushButton* CAFileButton;
  // The receiving server: 無, IMAP or POP3, its host, port, security and
  // user name (the imap_* or pop3_* keys).
  QComboBox* ReceiveKindBox;
  QLineEdit* ReceiveHostEdit;
  QSpinBox* ReceivePortBox;
  QComboBox* ReceiveSecurityBox;
  QLineEdit* ReceiveUserEdit;
  // Unchecked, receiving shares the sending password.
  QCheckBox* ReceivePasswordBox;
  QLineEdit* ReceivePasswordEdit;
  QDialogButtonBox* Buttons;

  void accept() override;

 private:
  // One account as the dialog holds it while another is shown.
  struct TAccountEdit {
    TAccountSettings Settings;
    QString Password;
    QString ReceivePassword;
  };

  void CreateControls();
  void ShowAccount(const TAccountEdit& account);
  TAccountEdit ShownAccount() const;
  void AccountChosen(int index);
  void AddAccount();
  void RemoveAccount();
  // What keeps the settings from the file, in words; empty: nothing.
  QString Problem(const TAccountSettings& settings) const;
  void SecurityChanged();
  void ChooseCAFile();
  void ReceiveChanged();
  const TAccountEdit* Find(const QString& name) const;

  std::vector<TAccountEdit> accounts_;
  QStringList removed_;
  int shown_ = 0;
};
