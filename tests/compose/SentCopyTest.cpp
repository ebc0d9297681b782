// The window keeps a copy of each message it sends in the store's 寄件備份,
// as hongyan-send does: byte for byte what the server received (LF line
// ends, dots unstuffed), in cur/ with the S flag, only after the server's
// 250, and never at the cost of the send.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTextEdit>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compose/AccountSettings.h"
#include "compose/Unit1.h"
#include "net/IdIntercept.h"
#include "platform/CodePageConversion.h"
#include "tests/compose/DialogAnswers.h"
#include "tests/compose/SettingsWindowSupport.h"
#include "tests/support/EnvironmentScope.h"
#include "tests/support/MaildirFiles.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"

namespace {

// No test of this program ever writes into the machine user's own store.
class TPrivateStoreEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir_ = std::make_unique<TTempDir>();
    ::setenv("HONGYAN_STORE", dir_->File("store").c_str(), 1);
  }
  void TearDown() override { dir_.reset(); }

 private:
  std::unique_ptr<TTempDir> dir_;
};

const auto* const kPrivateStore = ::testing::AddGlobalTestEnvironment(new TPrivateStoreEnvironment);

const std::string kSubject = "寄件備份測試";
const std::string kAttachmentName = "報告.txt";
const std::string kAttachmentText = "附件的內容\n";

std::string WithLF(std::string text) {
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

bool IsKeptCopy(const std::string& file) {
  return file.rfind("cur/", 0) == 0 && file.size() > 8 &&
         file.compare(file.size() - 4, 4, ":2,S") == 0;
}

// A store of its own and an account file of its own for each test; the
// window under Traditional Chinese (Big5), connected to aiosmtpd.
class SentCopyWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.File("attachments"));
    attachment = dir.File("attachments/" + kAttachmentName);
    WriteFileBytes(attachment, kAttachmentText);
    form = NewActiveWindow();
    form->Logic().SetSmtpServerForTesting("127.0.0.1", server.Port());
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    ASSERT_TRUE(form->Logic().IdSMTP1().IsConnected());
  }
  void TearDown() override { form.reset(); }

  // The account folder "default" exists, so copies are kept unless the
  // account file says otherwise.
  void UseStore() const { std::filesystem::create_directories(store + "/default"); }
  void WriteAccountFile(const std::string& text) const {
    const std::string path = AccountFilePath().toStdString();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, text);
  }

  // Fills the window (a Big5 subject, a line that begins with a dot, an
  // attachment) and presses 傳送: the result box's text and detail.
  QString Send(const QString& to = QStringLiteral("陳大文 <chan@example.org>")) {
    form->Edit1->setText(to);
    form->Edit2->setText(QStringLiteral("王小明 <me@example.org>"));
    form->Edit3->setText(QString::fromStdString(kSubject));
    form->RichEdit1->setPlainText(QStringLiteral("你好，\n.這一行以點開始\n."));
    while (form->ListView1->count() > 0) delete form->ListView1->takeItem(0);
    form->AddAttachmentItem(Utf8ToCodePage(attachment), 7);
    return SendAndReadResult(answers, *form);
  }

  TTempDir dir;
  const std::string store = dir.File("store");
  const TEnvironmentScope storeScope{"HONGYAN_STORE", store};
  const TEnvironmentScope configScope{"XDG_CONFIG_HOME", dir.File("config")};
  const TLocaleScope taiwan{kTaiwan};
  std::string attachment;
  TTestSmtpServer server;
  TDialogAnswers answers;
  std::unique_ptr<TForm1> form;
};

TEST_F(SentCopyWindowTest, KeepsWhatTheServerReceivedInTheAccountsSentFolder) {
  struct TCase {
    const char* Name;
    const char* SentRecord;  // the folder the last sync saw marked \Sent
    const char* Folder;      // where the copy goes
  };
  const TCase cases[] = {
      {"no server folder known", "", "Sent"},
      {"the server's \\Sent folder", "寄件備份\n", "寄件備份"},
  };
  UseStore();
  size_t sent = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (*c.SentRecord) WriteFileBytes(store + "/default/.hongyan-sync-sent", c.SentRecord);
    EXPECT_EQ(Send(), "發送成功！！");
    const auto received = server.Messages();
    ASSERT_EQ(received.size(), ++sent);

    const std::string folder = store + "/default/" + c.Folder;
    const std::vector<std::string> files = MaildirFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(IsKeptCopy(files[0])) << files[0];
    const std::string copy = ReadFileBytes(folder + "/" + files[0]);
    EXPECT_EQ(copy, WithLF(received.back().Data));
    // The subject went out in Big5, and the copy reads back as sent.
    EXPECT_NE(copy.find("Subject: =?Big5?"), std::string::npos);
    const TPythonResult read = RunEmailCheck(
        "attachment = next(msg.iter_attachments())\n"
        "print(msg['subject'], attachment.get_filename(),\n"
        "      attachment.get_payload(decode=True).decode('utf-8'), end='')\n"
        "print(msg.get_body(('plain',)).get_content(), end='')\n",
        copy);
    EXPECT_EQ(read.Output, kSubject + " " + kAttachmentName + " " + kAttachmentText +
                               "你好，\n.這一行以點開始\n.\n\n")
        << read.Errors;
  }
  // Each copy in its own folder only.
  EXPECT_EQ(MaildirFiles(store + "/default/Sent").size(), 1u);
}

TEST_F(SentCopyWindowTest, KeepsNoCopyOfARefusedMessageNorWhenTheAccountSaysNo) {
  struct TCase {
    const char* Name;
    const char* AccountFile;
    QString To;
    const char* Shown;
  };
  const TCase cases[] = {
      {"a refused recipient", "", QStringLiteral("refused@example.org"), "發送失敗！！"},
      {"save_sent = no", "[account]\nsave_sent = no\n", QStringLiteral("chan@example.org"),
       "發送成功！！"},
  };
  UseStore();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    WriteAccountFile(c.AccountFile);
    if (!form->Logic().IdSMTP1().IsConnected()) QTest::mouseClick(form->Button1, Qt::LeftButton);
    EXPECT_TRUE(Send(c.To).startsWith(QString::fromUtf8(c.Shown)));
    // Nothing kept, nothing left half-written in tmp/.
    EXPECT_EQ(MaildirFiles(store + "/default/Sent"), std::vector<std::string>{});
  }
  EXPECT_EQ(server.Messages().size(), 1u);
}

TEST_F(SentCopyWindowTest, WithoutTheAccountsStoreFolderOnlySaveSentYesKeepsACopy) {
  EXPECT_EQ(Send(), "發送成功！！");
  EXPECT_FALSE(std::filesystem::exists(store));
  WriteAccountFile("[account]\nsave_sent = yes\n");
  EXPECT_EQ(Send(), "發送成功！！");
  const std::vector<std::string> files = MaildirFiles(store + "/default/Sent");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(IsKeptCopy(files[0])) << files[0];
}

TEST_F(SentCopyWindowTest, ACopyThatCannotBeKeptLeavesTheSendASuccessAndSaysSo) {
  UseStore();
  // A file where the folder should be: the copy cannot even start.
  WriteFileBytes(store + "/default/Sent", "not a folder");
  const QString shown = Send();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("發送成功！！ / 郵件已寄出，但寄件備份無法保存：")))
      << shown.toStdString();
  EXPECT_EQ(server.Messages().size(), 1u);
}

TEST_F(SentCopyWindowTest, AnInterceptAlreadyOnTheConnectionStillSeesEverySendAndStays) {
  UseStore();
  std::string seen;
  TIdConnectionIntercept own;
  own.SetOnSend([&seen](TIdConnectionIntercept&, TStream& stream) {
    std::string block(static_cast<size_t>(stream.Size()), '\0');
    stream.ReadBuffer(block.data(), static_cast<int64_t>(block.size()));
    seen += block;
  });
  form->Logic().IdSMTP1().SetIntercept(&own);
  EXPECT_EQ(Send(), "發送成功！！");
  EXPECT_EQ(form->Logic().IdSMTP1().Intercept(), &own);
  EXPECT_NE(seen.find("\r\nDATA\r\n"), std::string::npos);
  EXPECT_NE(seen.find("\r\n.\r\n"), std::string::npos);
  EXPECT_EQ(MaildirFiles(store + "/default/Sent").size(), 1u);
  form->Logic().IdSMTP1().SetIntercept(nullptr);
}

}  // namespace
