// hongyan-send against a real Postfix with strict settings, each delivered
// message read back by Python's email package and by GMime.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/GMimeReader.h"
#include "tests/support/PostfixServer.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/TestSupport.h"

// Runs the built hongyan-send as a child process against one Postfix server shared by the whole
// suite, then checks three things: the exit status and output, what Postfix logged, and the
// message it delivered. A test writes its input files to a temporary directory, notes the length
// of the log, sends, waits for the session's end in the log, and takes the delivered message from
// the server. That order matters, because the log checks look at whatever follows the noted length
// and the delivered messages are taken one after another. Without a usable Postfix the tests are
// skipped.
extern char** environ;

namespace {

using TLines = std::vector<std::string>;

// The result of one run. ExitCode stays -1 until the child has been reaped, so a real status is
// told apart from a run that never got that far.
struct TSend {
  int ExitCode = -1;
  std::string Output;  // standard output and error together
};

// Runs hongyan-send under the locale lang (only LANG names it) with args;
// one that runs for two minutes is killed.
TSend RunSend(const std::string& lang, const TLines& args, const TTempDir& dir) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (name != "LC_ALL" && name != "LC_CTYPE" && name != "LANG" && name != "LANGUAGE" &&
        name != "HONGYAN_STORE") {
      env.push_back(text);
    }
  }
  env.push_back("LANG=" + lang);
  // No copies of sent mail in the store of whoever runs the tests.
  env.push_back("HONGYAN_STORE=" + dir.File("store"));
  std::vector<std::string> argv = {HONGYAN_SEND};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp = ExecPointers(argv);
  std::vector<char*> envp = ExecPointers(env);
  const std::string outFile = dir.File("hongyan-send.out");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(HONGYAN_SEND, argp.data(), envp.data());
    ::_exit(127);
  }
  TSend send;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  send.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  send.Output = ReadFileBytes(outFile);
  return send;
}

// UTF-8 text in charset, for the arguments and files of a locale that is
// not UTF-8.
std::string FromUtf8(const std::string& text, const char* charset) {
  iconv_t converter = ::iconv_open(charset, "UTF-8");
  // iconv takes a pointer to non-const input and moves it forward, hence the copy.
  std::string in = text;
  std::string out(text.size() * 4 + 4, '\0');
  char* inPointer = in.data();
  char* outPointer = out.data();
  size_t inLeft = in.size();
  size_t outLeft = out.size();
  const size_t converted = ::iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
  ::iconv_close(converter);
  if (converted == static_cast<size_t>(-1))
    throw std::runtime_error("not in " + std::string(charset));
  out.resize(out.size() - outLeft);
  return out;
}

// What Python's email package (policy.default) reads: JSON with the
// decoded fields, the parts and every defect found.
const char* const kPythonReading = R"PY(
import email, email.policy, json, sys
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=email.policy.default)
# Python 3.11 keeps the blank of a fold right after the colon in front of
# the subject, where other readers drop it.
def names(header):
    return [a.display_name for a in msg[header].addresses] if msg[header] else []
out = {'subject': str(msg['Subject']).lstrip(' '), 'from': names('From'), 'to': names('To'),
       'message_id': str(msg['Message-ID']), 'texts': [], 'files': [], 'charsets': [],
       'defects': [type(d).__name__ for d in msg.defects]}
for part in msg.walk():
    out['defects'] += [type(d).__name__ + ' in ' + part.get_content_type() for d in part.defects]
    if part.is_multipart():
        continue
    if part.get_filename() is not None:
        out['files'].append(part.get_filename())
    elif part.get_content_maintype() == 'text':
        out['texts'].append(part.get_content())
        out['charsets'].append(part.get_content_charset())
print(json.dumps(out))
)PY";

// A failing script is recorded with its error output and gives an empty object. EXPECT is used
// because ASSERT needs a function that returns void.
nlohmann::json ReadWithPython(const std::string& message) {
  const TPythonResult result = RunPython(kPythonReading, message);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  return result.ExitCode == 0 ? nlohmann::json::parse(result.Output) : nlohmann::json::object();
}

// Looks for a substring and not for equality, because the decoded text also carries the line end
// that follows it in the body file.
bool Contains(const std::vector<std::string>& texts, const std::string& part) {
  for (const std::string& text : texts) {
    if (text.find(part) != std::string::npos) return true;
  }
  return false;
}

// Takes out U+0020 and nothing else. In UTF-8 that byte is never part of a longer character, so
// the other characters stay whole: "寄件人 陳" becomes "寄件人陳".
std::string WithoutBlanks(std::string text) {
  std::erase(text, ' ');
  return text;
}

// The list keeps its length and order, so a missing, extra or swapped name still shows in a
// comparison.
TLines WithoutBlanks(const nlohmann::json& names) {
  TLines result;
  for (const auto& name : names) result.push_back(WithoutBlanks(name.get<std::string>()));
  return result;
}

// Makes values too long for one encoded word, which RFC 2047 limits to 75 characters. Twelve times
// "收件人" is 36 characters or 72 bytes in Big5, and base64 alone turns those into 96.
std::string Repeat(const std::string& text, int times) {
  std::string result;
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

}  // namespace

class PostfixInterop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The reason is not reported here. SetUp asks again and skips each test with it, and server_
    // stays null.
    if (!TPostfixServer::Unavailable().empty()) return;
    server_ = std::make_unique<TPostfixServer>(TestCertificates().Localhost);
  }
  // Ends the server with the suite instead of leaving it to the destruction of static objects at
  // program exit.
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    const std::string why = TPostfixServer::Unavailable();
    if (!why.empty()) GTEST_SKIP() << "SKIPPED: " << why;
    ASSERT_NE(server_, nullptr);
    logOffset_ = server_->Log().size();
  }

  // Sends with the common options and args to port (the plain one when 0);
  // returns what hongyan-send said.
  TSend Send(const std::string& lang, const TLines& args, int port = 0) {
    TLines all = {"--port", std::to_string(port == 0 ? server_->Port() : port), "--timeout",
                  "20000"};
    all.insert(all.end(), args.begin(), args.end());
    return RunSend(lang, all, dir_);
  }

  // Waits for the end of the session that began after SetUp, then returns
  // the problems Postfix logged for it.
  TLines SessionProblems() {
    // hongyan-send can be gone before Postfix has written its last lines, so the problems are
    // collected once the disconnect line is there. Reading earlier could miss some and let a test
    // pass.
    EXPECT_TRUE(server_->WaitForLog("disconnect from", logOffset_)) << server_->Log();
    return server_->Problems(logOffset_);
  }

  // Does not wait: call it after SessionProblems or WaitForLog when the whole session is needed.
  // The offset must not exceed the log's length, or substr throws.
  std::string SessionLog() const { return server_->Log().substr(logOffset_); }

  static std::unique_ptr<TPostfixServer> server_;
  TTempDir dir_;
  // A position in bytes in the server's log, the log's length just before the session under test.
  size_t logOffset_ = 0;
};

std::unique_ptr<TPostfixServer> PostfixInterop::server_;

TEST_F(PostfixInterop, UuencodedAttachmentsWithAChineseNameAreAccepted) {
  const std::string name = "中文檔名報告.txt";
  WriteFileBytes(dir_.File(name), "report\n");
  WriteFileBytes(dir_.File("body.txt"), "see the attachment\n");
  // Both encodings must write the same begin line. In Big5 the name's fourth and sixth characters
  // are A6 57 and A7 69; the second bytes are the ASCII letters W and i, which is why the expected
  // line has %A6W and %A7i.
  for (const char* encoding : {"UUE", "XXE"}) {
    logOffset_ = server_->Log().size();
    const TSend send =
        Send("zh_TW.UTF-8", {"--from", "me@hongyan.test", "--to", "ok@example.com", "--subject",
                             encoding, "--body", dir_.File("body.txt"), "--attachment-encoding",
                             encoding, "--attach", dir_.File(name)});
    ASSERT_EQ(send.ExitCode, 0) << encoding << ": " << send.Output;
    EXPECT_EQ(SessionProblems(), TLines{}) << encoding;
    const std::string message = server_->NextMessage();
    ASSERT_FALSE(message.empty()) << encoding;
    // The Big5 bytes of the name, escaped (Postfix stores lines with LF);
    // the headers keep the name.
    EXPECT_NE(message.find("\nbegin 660 %A4%A4%A4%E5%C0%C9%A6W%B3%F8%A7i.txt\n"), std::string::npos)
        << encoding;
    EXPECT_EQ(ReadWithPython(message)["files"], nlohmann::json::array({name})) << encoding;
  }
}

TEST_F(PostfixInterop, ARefusedRecipientEndsTheDialogueWithQuit) {
  WriteFileBytes(dir_.File("body.txt"), "hello\n");
  // One good and one unknown recipient in the same message, so the refusal comes in the middle of
  // a transaction, after MAIL and a first RCPT were accepted.
  const TSend send = Send(
      "C.UTF-8", {"--from", "me@hongyan.test", "--to", "ok@example.com, nosuchuser@example.com",
                  "--subject", "refused", "--body", dir_.File("body.txt")});
  EXPECT_EQ(send.ExitCode, 1) << send.Output;
  EXPECT_NE(send.Output.find("User unknown"), std::string::npos) << send.Output;
  // The refusal itself is the one problem allowed. A second entry would mean that the client also
  // broke the protocol.
  const TLines problems = SessionProblems();
  ASSERT_EQ(problems.size(), 1u) << SessionLog();
  EXPECT_NE(problems[0].find("reject: RCPT"), std::string::npos) << problems[0];
  // smtpd counts the commands of a session in its disconnect line. A client that just closed the
  // connection would have no quit there.
  EXPECT_NE(SessionLog().find(" quit=1 "), std::string::npos) << SessionLog();
}

TEST_F(PostfixInterop, EachSendGetsItsOwnMessageIdAtTheSendersDomain) {
  WriteFileBytes(dir_.File("body.txt"), "hello\n");
  std::vector<std::string> ids;
  for (int i = 0; i < 2; ++i) {
    logOffset_ = server_->Log().size();
    const TSend send =
        Send("C.UTF-8", {"--from", "Me <me@mail.hongyan.test>", "--to", "ok@example.com",
                         "--subject", "id", "--body", dir_.File("body.txt")});
    ASSERT_EQ(send.ExitCode, 0) << send.Output;
    EXPECT_EQ(SessionProblems(), TLines{});
    const std::string message = server_->NextMessage();
    // The ID is read from the delivered header with its angle brackets, the form in which Postfix
    // logs it as well.
    ids.push_back(ReadWithPython(message)["message_id"]);
    // Postfix kept ours and added none of its own.
    EXPECT_TRUE(server_->WaitForLog("message-id=" + ids.back(), logOffset_)) << SessionLog();
  }
  EXPECT_NE(ids[0], ids[1]);
  for (const std::string& id : ids) {
    // The domain must come from the address in --from, here given with a display name, and not
    // from the name of the machine.
    EXPECT_TRUE(IsMessageIdAt(id, "mail.hongyan.test")) << id;
  }
}

// Every character set the program sends in, through every field that
// carries text: the subject, the display names, the text and the
// attachment's name. Each message must pass Postfix's strict checks and
// read back the same in both readers.
TEST_F(PostfixInterop, CharacterSetsReadBackInEveryField) {
  // One locale with its text in UTF-8 as the readers must give it back. The locale decides which
  // charset the program picks; the field charset says how the bytes are handed over.
  struct TRow {
    const char* name;
    const char* lang;
    const char* charset;  // of the arguments and files; nullptr: UTF-8
    std::string subject, sender, recipient, text, file;
  };
  // Several rows hold characters that are easily broken: in Big5 the characters 許功蓋 each end in
  // the byte 5C, a backslash. The long row forces folded headers and names of several encoded
  // words. 镕 and 喆 lie outside GB2312, and 똠 is in CP949 but not in the smaller KS X 1001 set.
  const TRow rows[] = {
      {"Big5", "zh_TW.UTF-8", nullptr, "測試郵件 許功蓋", "寄件人 陳", "收件人 林",
       "各位好，附件是會議紀錄。", "會議紀錄.txt"},
      {"long Big5", "zh_TW.UTF-8", nullptr, Repeat("測試A", 40), Repeat("長名字", 12),
       Repeat("收件人", 12), Repeat("測試內容", 30), Repeat("檔名", 20) + ".txt"},
      {"GB2312", "zh_CN.UTF-8", nullptr, "中文邮件测试", "发件人 王", "收件人 李",
       "大家好，附件是会议记录。", "会议记录.txt"},
      {"GBK beyond GB2312", "zh_CN.UTF-8", nullptr, "人名用字 朱镕基 陶喆", "朱镕基", "陶喆",
       "镕和喆不在GB2312里。", "朱镕基.txt"},
      {"CP932 as ISO-2022-JP", "ja_JP.UTF-8", nullptr, "日本語の件名テスト", "山田 太郎",
       "鈴木 花子", "本文のテストです。", "報告書.txt"},
      {"CP949", "ko_KR.UTF-8", nullptr, "한국어 제목 똠방각하", "홍길동", "김철수 똠",
       "본문 테스트입니다.", "보고서 똠.txt"},
      {"UTF-8", "C.UTF-8", nullptr, "Grüße 你好 Ελληνικά", "Zoë Ω", "Jürgen 中",
       "Text für alle: ½ € 中文", "Bericht ü 中.txt"},
      {"Latin-1", "de_DE.ISO-8859-1", "ISO-8859-1", "Grüße aus Köln", "Jürgen Müller", "Zoë Ärger",
       "Schöne Grüße, café", "Bericht für Köln.txt"},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.name);
    // Applied to what hongyan-send receives, never to the expected values: under ISO-8859-1 the ö
    // of "Köln" goes in as the single byte F6 and must come back from the readers as UTF-8.
    const auto local = [&](const std::string& text) {
      return row.charset == nullptr ? text : FromUtf8(text, row.charset);
    };
    logOffset_ = server_->Log().size();
    // The name on disk is in the locale's charset too, since the program finds the file by the
    // bytes of its argument and derives the attachment's name from them.
    const std::string file = dir_.File(local(row.file));
    WriteFileBytes(file, "attachment\n");
    WriteFileBytes(dir_.File("body.txt"), local(row.text) + "\n");
    const TSend send =
        Send(row.lang, {"--from", local(row.sender) + " <me@hongyan.test>", "--to",
                        local(row.recipient) + " <ok@example.com>", "--subject", local(row.subject),
                        "--body", dir_.File("body.txt"), "--attach", file});
    ::unlink(file.c_str());
    ASSERT_EQ(send.ExitCode, 0) << send.Output;
    EXPECT_EQ(SessionProblems(), TLines{});
    const std::string message = server_->NextMessage();
    ASSERT_FALSE(message.empty());

    const nlohmann::json python = ReadWithPython(message);
    EXPECT_EQ(python["subject"], row.subject);
    // Python 3.11 puts a blank between adjacent encoded words of a display
    // name, which other readers join as RFC 2047 says: names are compared
    // without blanks here.
    EXPECT_EQ(WithoutBlanks(python["from"]), TLines{WithoutBlanks(row.sender)});
    EXPECT_EQ(WithoutBlanks(python["to"]), TLines{WithoutBlanks(row.recipient)});
    EXPECT_TRUE(Contains(python["texts"].get<TLines>(), row.text)) << python["texts"];
    EXPECT_EQ(python["files"], nlohmann::json::array({row.file}));
    // Holds the defects of the message and of all its parts, so a fault in the attachment's
    // headers shows here as well.
    EXPECT_EQ(python["defects"], nlohmann::json::array());

    const TGMimeReadings gmime = ReadWithGMime(message);
    // Both readings must agree on the same values. Names are compared with their blanks here,
    // which covers what the comparison with Python leaves out.
    for (const TGMimeReading* reading : {&gmime.Loose, &gmime.Strict}) {
      const char* mode = reading == &gmime.Loose ? "GMime loose" : "GMime strict";
      EXPECT_EQ(reading->Error, "") << mode;
      EXPECT_EQ(reading->Subject, row.subject) << mode;
      EXPECT_EQ(reading->Names("From"), TLines{row.sender}) << mode;
      EXPECT_EQ(reading->Names("To"), TLines{row.recipient}) << mode;
      EXPECT_TRUE(Contains(reading->Texts, row.text)) << mode;
      EXPECT_EQ(reading->FileNames, TLines{row.file}) << mode;
      EXPECT_EQ(reading->Warnings, TLines{}) << mode;
    }
  }
}

// The submission port refuses mail before STARTTLS, so a delivery there
// proves the upgrade; a CA that did not issue Postfix's certificate ends the
// session at the hand-shake.
TEST_F(PostfixInterop, StartTLSOnTheSubmissionPort) {
  // One way to connect: the --tls argument, the CA file to check against, and whether the message
  // must arrive.
  struct TCase {
    const char* tls;
    std::string caFile;
    bool delivered;
  };
  // The refused case stands last, after the delivered ones have taken their messages, so a message
  // found then could only be its own.
  const TCase cases[] = {
      {"starttls", TestCertificates().CAFile, true},
      {"auto", TestCertificates().CAFile, true},
      {"starttls", TestCertificates().OtherCAFile, false},
  };
  WriteFileBytes(dir_.File("body.txt"), "over TLS\n");
  for (const TCase& test : cases) {
    SCOPED_TRACE(std::string(test.tls) + (test.delivered ? "" : " with another CA"));
    logOffset_ = server_->Log().size();
    const TSend send =
        Send("C.UTF-8",
             {"--host", "127.0.0.1", "--tls", test.tls, "--ca-file", test.caFile, "--from",
              "me@hongyan.test", "--to", "ok@example.com", "--subject", "tls", "--body",
              dir_.File("body.txt")},
             server_->SubmissionPort());
    if (test.delivered) {
      ASSERT_EQ(send.ExitCode, 0) << send.Output;
      EXPECT_EQ(SessionProblems(), TLines{});
      EXPECT_NE(SessionLog().find("TLS connection established from"), std::string::npos)
          << SessionLog();
      const std::string message = server_->NextMessage();
      ASSERT_FALSE(message.empty());
      // Reading the text back shows that the body came through the encrypted session whole.
      EXPECT_TRUE(Contains(ReadWithPython(message)["texts"].get<TLines>(), "over TLS"));
    } else {
      EXPECT_EQ(send.ExitCode, 1) << send.Output;
      EXPECT_NE(send.Output.find("certificate"), std::string::npos) << send.Output;
      // Waits for the log directly, since the list of problems is not looked at for a broken
      // hand-shake. The search for client= below needs the finished session to mean anything.
      EXPECT_TRUE(server_->WaitForLog("disconnect from", logOffset_)) << SessionLog();
      // No transaction began: smtpd logs the queue file's client= line at MAIL.
      EXPECT_EQ(SessionLog().find(" client="), std::string::npos) << SessionLog();
      EXPECT_EQ(server_->NextMessage(500), "");
    }
  }
}
