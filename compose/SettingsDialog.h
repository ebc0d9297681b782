#pragma once

#include <QDialog>

#include "compose/AccountSettings.h"

class QComboBox;
class QGroupBox;
class QDialogButtonBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The server settings dialog ("伺服器設定"): server, port, security, user
// name, password, sender and CA file. It opens with the settings it is given and
// hands back the same settings with its fields over them; it refuses to
// close with OK while a field holds what the account file cannot keep.
class TSettingsDialog : public QDialog {
 public:
  TSettingsDialog(const TAccountSettings& settings, QWidget* parent);

  // The settings it was opened with, with the fields' values.
  TAccountSettings Settings() const;
  // The password typed; empty: the kept one stays.
  QString Password() const;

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
  QDialogButtonBox* Buttons;

  void accept() override;

 private:
  void FillSecurityBox(const QString& tls);
  void SecurityChanged();
  void ChooseCAFile();
  void ReceiveChanged();

  TAccountSettings settings_;
};
