#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <memory>
#include <string>

#include "compose/SettingsDialog.h"
#include "compose/Unit1.h"
#include "tests/compose/DialogAnswers.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestCertificates.h"

// The test SMTP server of the settings tests: STARTTLS with the test CA's
// certificate for localhost, and a login (credentials "user:password")
// only under TLS.
inline TTestSmtpServer::Options StartTLSLoginServer(const std::string& credentials) {
  TTestSmtpServer::Options options;
  options.Credentials = credentials;
  options.TLS = TTestSmtpServer::TTLS::StartTLS;
  options.CertFile = TestCertificates().Localhost.CertFile;
  options.KeyFile = TestCertificates().Localhost.KeyFile;
  options.AuthRequiresTLS = true;
  return options;
}

// Fills the settings dialog for that server (localhost, STARTTLS, the test
// CA) with user and password (empty: none typed) and presses 確定.
inline void AcceptLoginSettings(TSettingsDialog* dialog, int port, const QString& user,
                                const QString& password) {
  dialog->HostEdit->setText(QStringLiteral("localhost"));
  dialog->SecurityBox->setCurrentIndex(dialog->SecurityBox->findText(QStringLiteral("STARTTLS")));
  dialog->PortBox->setValue(port);
  dialog->UserEdit->setText(user);
  dialog->PasswordEdit->setText(password);
  dialog->CAFileEdit->setText(QString::fromStdString(TestCertificates().CAFile));
  dialog->Buttons->button(QDialogButtonBox::Ok)->click();
}

// A new window, shown and active.
inline std::unique_ptr<TForm1> NewActiveWindow() {
  auto form = std::make_unique<TForm1>();
  form->show();
  form->activateWindow();
  EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
  return form;
}

// Presses 傳送; the result box's text, and its detail after " / ".
inline QString SendAndReadResult(TDialogAnswers& answers, TForm1& form) {
  QString text, detail;
  answers.Expect<QMessageBox>([&](QMessageBox* box) { ClickOk(box, &text, &detail); });
  QTest::mouseClick(form.Button3, Qt::LeftButton);
  return detail.isEmpty() ? text : text + " / " + detail;
}
