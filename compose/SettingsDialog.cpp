#include "compose/SettingsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

constexpr int kSubmissionPort = 25;
constexpr int kImplicitTLSPort = 465;

const QString kNone = QStringLiteral("none");
const QString kImplicit = QStringLiteral("implicit");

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
  layout->addWidget(Buttons);
  setMinimumWidth(360);

  connect(Buttons, &QDialogButtonBox::accepted, this, &TSettingsDialog::accept);
  connect(Buttons, &QDialogButtonBox::rejected, this, &TSettingsDialog::reject);
  connect(SecurityBox, &QComboBox::activated, this, &TSettingsDialog::SecurityChanged);
  connect(CAFileButton, &QPushButton::clicked, this, &TSettingsDialog::ChooseCAFile);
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
  QDialog::accept();
}
