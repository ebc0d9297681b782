// The whole road of incoming mail in the real program: hongyan started on
// an empty store with an account file naming a private Dovecot (IMAP, then
// POP3), 收信 pressed with F5, the Big5 message listed in 收件匣 with its
// subject decoded, and a reply to it reaching aiosmtpd with its thread
// headers and the quote. The window is driven as a screen reader sees it
// (AT-SPI, by window_driver.py), so it needs an X server, a window manager
// and a session bus: xvfb_window_test.sh gives them.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/mailbox/SentReplyCheck.h"
#include "tests/support/DovecotImapServer.h"
#include "tests/support/DovecotServer.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

namespace {

// A Big5 message as Python's email writes it: subject and sender's name in
// Big5 encoded words, the text Big5 in base64.
std::string Big5MessageCode(const std::string& subject, const std::string& messageId) {
  return "import datetime, sys\n"
         "from email.mime.text import MIMEText\n"
         "from email.header import Header\n"
         "from email.utils import formataddr, format_datetime\n"
         "m = MIMEText('中文郵件，請回覆。\\n', 'plain', 'big5')\n"
         "m['From'] = formataddr((str(Header('陳大文', 'big5')), 'tai@example.com.tw'))\n"
         "m['To'] = 'alice@example.org'\n"
         "m['Subject'] = Header('" + subject + "', 'big5')\n"
         "m['Message-ID'] = '" + messageId + "'\n"
         "m['References'] = '<root@example.com.tw>'\n"
         "m['Date'] = format_datetime(datetime.datetime(2026, 12, 1, 9, 30, tzinfo=datetime.timezone.utc))\n"
         "message = m.as_bytes()\n";
}

class GetMailRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qEnvironmentVariable("QT_QPA_PLATFORM") != "xcb" || qEnvironmentVariableIsEmpty("DISPLAY") ||
        qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
      GTEST_SKIP() << "needs an X server, a window manager and a session bus "
                      "(run by the MailboxWindowXvfb test)";
    }
    const TPythonResult atspi =
        RunPython("import gi\ngi.require_version('Atspi', '2.0')\nfrom gi.repository import Atspi\n");
    if (atspi.ExitCode != 0) GTEST_SKIP() << "no AT-SPI for Python (gir1.2-atspi-2.0): " << atspi.Errors;
    WriteFileBytes(home_.File("password"), std::string(TDovecotProcess::kPassword) + "\n");
  }

  // The account file: sending to aiosmtpd without a login, receiving as
  // given, the password by command, the per-run CA.
  void WriteAccount(const std::string& receiving) {
    const std::string folder = home_.File("config/hongyan");
    std::filesystem::create_directories(folder);
    WriteFileBytes(folder + "/hongyan.conf",
                   "[account]\n"
                   "host = 127.0.0.1\n"
                   "port = " + std::to_string(smtp_.Port()) + "\n"
                   "tls = none\n"
                   "from = alice@example.org\n" + receiving +
                   "ca_file = " + TestCertificates().CAFile + "\n"
                   "password_command = cat " + home_.File("password") + "\n");
  }

  // Starts hongyan on the empty store with HOME and the XDG folders of its
  // own, and runs the driver with driverArgs against it; what the driver
  // said.
  std::string Drive(const QStringList& driverArgs) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", QString::fromStdString(home_.Path()));
    environment.insert("XDG_CONFIG_HOME", QString::fromStdString(home_.File("config")));
    environment.insert("XDG_DATA_HOME", QString::fromStdString(home_.File("data")));
    environment.insert("HONGYAN_STORE", QString::fromStdString(home_.File("store")));
    environment.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    environment.insert("TZ", "Asia/Taipei");
    environment.remove("HONGYAN_SCREENSHOT_DIR");
    hongyan_.setProcessEnvironment(environment);
    hongyan_.setProcessChannelMode(QProcess::ForwardedChannels);
    hongyan_.start(QStringLiteral(HONGYAN_PROGRAM), {});
    EXPECT_TRUE(hongyan_.waitForStarted());

    QProcess driver;
    driver.setProcessChannelMode(QProcess::SeparateChannels);
    driver.start(QStringLiteral(HONGYAN_PYTHON), QStringList{QStringLiteral(WINDOW_DRIVER),
                                            "--pid", QString::number(hongyan_.processId())} +
                                    driverArgs);
    EXPECT_TRUE(driver.waitForFinished(180000));
    const std::string said = driver.readAllStandardOutput().toStdString();
    EXPECT_EQ(driver.exitCode(), 0) << said << driver.readAllStandardError().toStdString();
    return said;
  }

  void TearDown() override {
    if (hongyan_.state() == QProcess::NotRunning) return;
    hongyan_.terminate();
    if (!hongyan_.waitForFinished(10000)) hongyan_.kill();
    hongyan_.waitForFinished();
  }

  TTempDir home_;
  TTestSmtpServer smtp_;
  QProcess hongyan_;
};

TEST_F(GetMailRoad, AnImapMessageArrivesAndItsReplyReachesTheServer) {
  std::unique_ptr<TDovecotImapServer> imap;
  try {
    imap = std::make_unique<TDovecotImapServer>();
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no private Dovecot: " << error.what();
  }
  const TPythonResult put = imap->RunImaplib(Big5MessageCode("週報", "<big5-imap@example.com.tw>") +
                                             "print(M.append('INBOX', None, None, message)[0])\n");
  ASSERT_EQ(put.Output, "OK\n") << put.Errors;
  WriteAccount("imap_host = 127.0.0.1\n"
               "imap_port = " + std::to_string(imap->Port()) + "\n"
               "imap_tls = starttls\n"
               "imap_user = " + std::string(TDovecotProcess::kUser) + "\n");

  const std::string said =
      Drive({"--subject", "週報", "--shown", "中文郵件", "--reply", "收到，謝謝。\n", "--from",
             "alice@example.org"});
  EXPECT_NE(said.find("listed 未讀，主旨：週報，寄件人：陳大文，日期：2026-12-01 17:30\n"
                      "folders default | 收件匣，1 封未讀，共 1 封\n"), std::string::npos) << said;
  EXPECT_NE(said.find("shown 中文郵件，請回覆。\n"), std::string::npos) << said;
  EXPECT_NE(said.find("\nsent\n"), std::string::npos) << said;

  const auto received = smtp_.Messages();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].RcptTos, std::vector<std::string>{"tai@example.com.tw"});
  const TPythonResult check = CheckSentReply(
      "print(body.startswith('收到，謝謝。\\n'), '陳大文 寫道：' in flat, '> 中文郵件，請回覆。' in flat)\n",
      received[0].Data);
  EXPECT_EQ(check.Output,
            "<big5-imap@example.com.tw>\n<root@example.com.tw> <big5-imap@example.com.tw>\n"
            "Re: 週報\nTrue True True\n")
      << check.Errors << received[0].Data;
}

TEST_F(GetMailRoad, APop3MessageArrives) {
  std::unique_ptr<TDovecotServer> pop3;
  try {
    pop3 = std::make_unique<TDovecotServer>();
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no private Dovecot: " << error.what();
  }
  const TPythonResult message = RunPython(Big5MessageCode("會議通知", "<big5-pop3@example.com.tw>") +
                                          "sys.stdout.buffer.write(message)\n");
  ASSERT_EQ(message.ExitCode, 0) << message.Errors;
  pop3->AddMessage(message.Output);
  WriteAccount("pop3_host = 127.0.0.1\n"
               "pop3_port = " + std::to_string(pop3->Port()) + "\n"
               "pop3_tls = stls\n"
               "pop3_user = " + std::string(TDovecotProcess::kUser) + "\n");

  const std::string said = Drive({"--subject", "會議通知"});
  EXPECT_NE(said.find("listed 未讀，主旨：會議通知，寄件人：陳大文，日期：2026-12-01 17:30\n"
                      "folders default | 收件匣，1 封未讀，共 1 封\n"), std::string::npos) << said;
  EXPECT_EQ(pop3->MessageCount(), 0) << "fetched messages leave the server";
}

}  // namespace
