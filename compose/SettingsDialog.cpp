#include "compose/SettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>

#include "account/IdAccountFile.h"

namespace {

constexpr int kSubmissionPort = 25;
constexpr int kImplicitTLSPort = 465;

const QString kNone = QStringLiteral("none");
const QString kImplicit = QStringLiteral("implicit");

// The usual ports of the receiving servers, in clear or STARTTLS and with
// implicit TLS.
int UsualReceivePort(const QString& kind, bool implicit) {
  if (kind == QLatin1String("pop3")) return implicit ? 995 : 110;
  return implicit ? 993 : 143;
}

bool IsUsualReceivePort(int port) {
  return port == 110 || port == 995 || port == 143 || port == 993;
}

void FillWords(QComboBox* box, const QString& tls) {
  box->addItem(QStringLiteral("無"), kNone);
  box->addItem(QStringLiteral("STARTTLS"), QStringLiteral("starttls"));
  box->addItem(QStringLiteral("TLS"), kImplicit);
  // A word the file has but the three do not name stays as it is unless
  // the user picks another.
  if (box->findData(tls) < 0) {
    box->addItem(tls == QLatin1String("auto") ? QStringLiteral("自動") : tls, tls);
  }
  box->setCurrentIndex(box->findData(tls));
}

}  // namespace

TSettingsDialog::TSettingsDialog(const TAccountSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setWindowTitle(QStringLiteral("伺服器設定"));

  HostEdit = new QLineEdit(settings.Host, this);
  HostEdit->setObjectName(QStringLiteral("HostEdit"));
  HostEdit->setPlaceholderText(QStringLiteral("本機"));

  SecurityBox = new QComboBox(this);
  SecurityBox->setObjectName(QStringLiteral("SecurityBox"));
  FillSecurityBox(settings.TLS.isEmpty() && settings.GroupFound ? QStringLiteral("auto")
                  : settings.TLS.isEmpty()                      ? kNone
                                                                : settings.TLS);

  PortBox = new QSpinBox(this);
  PortBox->setObjectName(QStringLiteral("PortBox"));
  PortBox->setRange(1, 65535);
  bool portValid = false;
  const int port = settings.Port.toInt(&portValid);
  const bool implicit = SecurityBox->currentData().toString() == kImplicit;
  PortBox->setValue(portValid ? port : implicit ? kImplicitTLSPort : kSubmissionPort);

  UserEdit = new QLineEdit(settings.User, this);
  UserEdit->setObjectName(QStringLiteral("UserEdit"));
  UserEdit->setPlaceholderText(QStringLiteral("不登入"));

  PasswordEdit = new QLineEdit(this);
  PasswordEdit->setObjectName(QStringLiteral("PasswordEdit"));
  PasswordEdit->setEchoMode(QLineEdit::Password);
  PasswordEdit->setPlaceholderText(settings.User.isEmpty() ? QString() : QStringLiteral("不變"));

  FromEdit = new QLineEdit(settings.From, this);
  FromEdit->setObjectName(QStringLiteral("FromEdit"));
  FromEdit->setAccessibleName(QStringLiteral("寄件人"));
  FromEdit->setPlaceholderText(QStringLiteral("陳大文 <chan@example.org>"));

  CAFileEdit = new QLineEdit(settings.CAFile, this);
  CAFileEdit->setObjectName(QStringLiteral("CAFileEdit"));
  CAFileEdit->setPlaceholderText(QStringLiteral("系統憑證"));
  CAFileButton = new QPushButton(QStringLiteral("瀏覽…"), this);
  CAFileButton->setAutoDefault(false);
  auto* caRow = new QHBoxLayout;
  caRow->addWidget(CAFileEdit);
  caRow->addWidget(CAFileButton);

  const QString kind = settings.ReceiveKind.isEmpty() ? kNone : settings.ReceiveKind;
  ReceiveKindBox = new QComboBox(this);
  ReceiveKindBox->setObjectName(QStringLiteral("ReceiveKindBox"));
  ReceiveKindBox->addItem(QStringLiteral("無"), kNone);
  ReceiveKindBox->addItem(QStringLiteral("IMAP"), QStringLiteral("imap"));
  ReceiveKindBox->addItem(QStringLiteral("POP3"), QStringLiteral("pop3"));
  ReceiveKindBox->setCurrentIndex(std::max(0, ReceiveKindBox->findData(kind)));
  ReceiveHostEdit = new QLineEdit(settings.ReceiveHost, this);
  ReceiveHostEdit->setObjectName(QStringLiteral("ReceiveHostEdit"));
  ReceiveSecurityBox = new QComboBox(this);
  ReceiveSecurityBox->setObjectName(QStringLiteral("ReceiveSecurityBox"));
  FillWords(ReceiveSecurityBox, settings.ReceiveTLS.isEmpty() ? kImplicit : settings.ReceiveTLS);
  ReceivePortBox = new QSpinBox(this);
  ReceivePortBox->setObjectName(QStringLiteral("ReceivePortBox"));
  ReceivePortBox->setRange(1, 65535);
  const int receivePort = settings.ReceivePort.toInt(&portValid);
  ReceivePortBox->setValue(
      portValid ? receivePort
                : UsualReceivePort(ReceiveKindBox->currentData().toString(),
                                   ReceiveSecurityBox->currentData().toString() == kImplicit));
  ReceiveUserEdit = new QLineEdit(settings.ReceiveUser, this);
  ReceiveUserEdit->setObjectName(QStringLiteral("ReceiveUserEdit"));
  ReceiveUserEdit->setPlaceholderText(QStringLiteral("同寄信的使用者名稱"));

  HostEdit->setAccessibleName(QStringLiteral("伺服器"));
  PortBox->setAccessibleName(QStringLiteral("連接埠"));
  SecurityBox->setAccessibleName(QStringLiteral("安全性"));
  UserEdit->setAccessibleName(QStringLiteral("使用者名稱"));
  PasswordEdit->setAccessibleName(QStringLiteral("密碼"));
  CAFileEdit->setAccessibleName(QStringLiteral("CA 憑證檔"));
  CAFileButton->setAccessibleName(QStringLiteral("瀏覽 CA 憑證檔"));
  ReceiveKindBox->setAccessibleName(QStringLiteral("收信伺服器類型"));
  ReceiveHostEdit->setAccessibleName(QStringLiteral("收信主機"));
  ReceivePortBox->setAccessibleName(QStringLiteral("收信連接埠"));
  ReceiveSecurityBox->setAccessibleName(QStringLiteral("收信安全性"));
  ReceiveUserEdit->setAccessibleName(QStringLiteral("收信使用者名稱"));

  auto* receive = new QGroupBox(QStringLiteral("收信伺服器"), this);
  auto* receiveForm = new QFormLayout(receive);
  receiveForm->addRow(QStringLiteral("收信伺服器類型"), ReceiveKindBox);
  receiveForm->addRow(QStringLiteral("主機"), ReceiveHostEdit);
  receiveForm->addRow(QStringLiteral("連接埠"), ReceivePortBox);
  receiveForm->addRow(QStringLiteral("安全性"), ReceiveSecurityBox);
  receiveForm->addRow(QStringLiteral("使用者名稱"), ReceiveUserEdit);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("伺服器"), HostEdit);
  form->addRow(QStringLiteral("連接埠"), PortBox);
  form->addRow(QStringLiteral("安全性"), SecurityBox);
  form->addRow(QStringLiteral("使用者名稱"), UserEdit);
  form->addRow(QStringLiteral("密碼"), PasswordEdit);
  form->addRow(QStringLiteral("寄件人"), FromEdit);
  form->addRow(QStringLiteral("CA 憑證檔"), caRow);

  Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  Buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("確定"));
  Buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(receive);
  layout->addWidget(Buttons);
  setMinimumWidth(360);

  connect(Buttons, &QDialogButtonBox::accepted, this, &TSettingsDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TSettingsDialog::reject);
  connect(SecurityBox, &QComboBox::activated, this, &TSettingsDialog::SecurityChanged);
  connect(CAFileButton, &QPushButton::clicked, this, &TSettingsDialog::ChooseCAFile);
  connect(ReceiveKindBox, &QComboBox::activated, this, &TSettingsDialog::ReceiveChanged);
  connect(ReceiveSecurityBox, &QComboBox::activated, this, &TSettingsDialog::ReceiveChanged);
  ReceiveChanged();
}

// The receiving fields are for a server only; the port follows the kind and
// the security while it is a usual one.
void TSettingsDialog::ReceiveChanged() {
  const QString kind = ReceiveKindBox->currentData().toString();
  const bool server = kind != kNone;
  for (QWidget* field : std::initializer_list<QWidget*>{ReceiveHostEdit, ReceivePortBox,
                                                        ReceiveSecurityBox, ReceiveUserEdit}) {
    field->setEnabled(server);
  }
  if (server && IsUsualReceivePort(ReceivePortBox->value())) {
    ReceivePortBox->setValue(
        UsualReceivePort(kind, ReceiveSecurityBox->currentData().toString() == kImplicit));
  }
}

void TSettingsDialog::FillSecurityBox(const QString& tls) {
  SecurityBox->addItem(QStringLiteral("無"), kNone);
  SecurityBox->addItem(QStringLiteral("STARTTLS"), QStringLiteral("starttls"));
  SecurityBox->addItem(QStringLiteral("TLS"), kImplicit);
  // A word the file has but the three do not name stays as it is unless
  // the user picks another.
  if (SecurityBox->findData(tls) < 0) {
    SecurityBox->addItem(tls == QLatin1String("auto") ? QStringLiteral("自動") : tls, tls);
  }
  SecurityBox->setCurrentIndex(SecurityBox->findData(tls));
}

// The port follows a change between implicit TLS and the others while it
// is the usual one.
void TSettingsDialog::SecurityChanged() {
  const bool implicit = SecurityBox->currentData().toString() == kImplicit;
  if (implicit && PortBox->value() == kSubmissionPort) PortBox->setValue(kImplicitTLSPort);
  if (!implicit && PortBox->value() == kImplicitTLSPort) PortBox->setValue(kSubmissionPort);
}

void TSettingsDialog::ChooseCAFile() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("CA 憑證檔"), CAFileEdit->text());
  if (!path.isEmpty()) CAFileEdit->setText(path);
}

TAccountSettings TSettingsDialog::Settings() const {
  TAccountSettings settings = settings_;
  // Saved, they are the file's "[account]" group.
  settings.GroupFound = true;
  settings.Host = HostEdit->text().trimmed();
  settings.Port = QString::number(PortBox->value());
  settings.TLS = SecurityBox->currentData().toString();
  settings.User = UserEdit->text();
  settings.From = FromEdit->text().trimmed();
  settings.CAFile = CAFileEdit->text();
  settings.ReceiveKind = ReceiveKindBox->currentData().toString();
  const bool server = settings.ReceiveKind != kNone;
  settings.ReceiveHost = server ? ReceiveHostEdit->text().trimmed() : QString();
  settings.ReceivePort = server ? QString::number(ReceivePortBox->value()) : QString();
  settings.ReceiveTLS = server ? ReceiveSecurityBox->currentData().toString() : QString();
  settings.ReceiveUser = server ? ReceiveUserEdit->text() : QString();
  return settings;
}

QString TSettingsDialog::Password() const {
  return PasswordEdit->text();
}

void TSettingsDialog::accept() {
  const TAccountSettings settings = Settings();
  struct TField {
    QString Caption;
    const char* Key;
    QString Value;
  };
  const TField fields[] = {
      {QStringLiteral("伺服器"), "host", settings.Host},
      {QStringLiteral("使用者名稱"), "user", settings.User},
      {QStringLiteral("寄件人"), "from", settings.From},
      {QStringLiteral("CA 憑證檔"), "ca_file", settings.CAFile},
  };
  for (const TField& field : fields) {
    const QString problem = AccountValueProblem(QLatin1String(field.Key), field.Value);
    if (!problem.isEmpty()) {
      QMessageBox::warning(this, windowTitle(), field.Caption + QStringLiteral("：") + problem);
      return;
    }
  }
  if (settings.ReceiveKind != kNone) {
    // Checked as the account file's readers check them.
    const TField receive[] = {
        {QStringLiteral("收信主機"), "host", settings.ReceiveHost},
        {QStringLiteral("收信連接埠"), "port", settings.ReceivePort},
        {QStringLiteral("收信安全性"), "tls", settings.ReceiveTLS},
        {QStringLiteral("收信使用者名稱"), "user", settings.ReceiveUser},
    };
    if (settings.ReceiveHost.isEmpty()) {
      QMessageBox::warning(this, windowTitle(), QStringLiteral("收信主機：請填入收信伺服器的主機"));
      return;
    }
    for (const TField& field : receive) {
      const QString key = settings.ReceiveKind + QLatin1Char('_') + QLatin1String(field.Key);
      QString problem = AccountValueProblem(key, field.Value);
      if (problem.isEmpty() && !field.Value.isEmpty()) {
        problem = QString::fromStdString(AccountValueReason(key.toStdString(), field.Value.toStdString()));
      }
      if (!problem.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), field.Caption + QStringLiteral("：") + problem);
        return;
      }
    }
  }
  QDialog::accept();
}
