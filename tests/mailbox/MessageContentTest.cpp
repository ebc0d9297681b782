#include "mailbox/MessageContent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TestSupport.h"

namespace {

// "中文郵件" in Big5, and the text GB2312 makes of the same bytes.
const std::string kBig5Text = "\xa4\xa4\xa4\xe5\xb6\x6c\xa5\xf3";

std::string Mislabelled() {
  return "From: a@example.com\r\n"
         "Subject: test\r\n"
         "Content-Type: text/plain;\r\n"
         "\tcharset=gb2312\r\n"
         "\r\n" +
         kBig5Text +
         "\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n";
}

TEST(MessageContent, ACharsetChosenRereadsTheMislabelledText) {
  TTempDir dir;
  const std::string path = dir.File("m.eml");
  WriteFileBytes(path, Mislabelled());
  const TMessageContent asLabelled = ReadMessageFile(path);
  ASSERT_EQ(asLabelled.Result.Texts.size(), 1u);
  EXPECT_EQ(asLabelled.Result.Texts[0].Text.find("中文郵件"), std::string::npos);
  const TMessageContent asBig5 = ReadMessageFile(path, "big5");
  ASSERT_EQ(asBig5.Result.Texts.size(), 1u);
  EXPECT_EQ(asBig5.Result.Texts[0].Text.substr(0, 12), "中文郵件");
  // The source stays as the file has it.
  EXPECT_EQ(asBig5.Raw, Mislabelled());
  EXPECT_FALSE(asBig5.RawCut);
}

TEST(MessageContent, RelabelTouchesTextPartsHeadersOnly) {
  const std::string raw =
      "Content-Type: multipart/mixed; boundary=\"b\"\n"
      "\n"
      "--b\n"
      "Content-Type: text/plain; CharSet=\"gb2312\"; format=flowed\n"
      "\n"
      "Content-Type: text/plain; charset=kept-in-body\n"
      "--b\n"
      "Content-Type: text/html\n"
      "\n"
      "<p>x</p>\n"
      "--b\n"
      "Content-Type: image/png; name=\"a.png\"; charset=x\n"
      "\n"
      "AAAA\n"
      "--b--\n";
  const std::string expected =
      "Content-Type: multipart/mixed; boundary=\"b\"\n"
      "\n"
      "--b\n"
      "Content-Type: text/plain; charset=\"big5\"; format=flowed\n"
      "\n"
      "Content-Type: text/plain; charset=kept-in-body\n"
      "--b\n"
      "Content-Type: text/html; charset=\"big5\"\n"
      "\n"
      "<p>x</p>\n"
      "--b\n"
      "Content-Type: image/png; name=\"a.png\"; charset=x\n"
      "\n"
      "AAAA\n"
      "--b--\n";
  EXPECT_EQ(RelabelTextCharset(raw, "big5"), expected);
}

TEST(MessageContent, AttachmentsAreSavedUnderSafeNamesNeverOverAFile) {
  TTempDir dir;
  const std::string path = dir.File("m.eml");
  WriteFileBytes(path,
                 "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
                 "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n"
                 "--b\r\nContent-Type: application/octet-stream\r\n"
                 "Content-Disposition: attachment; filename=\"../../evil.sh\"\r\n"
                 "Content-Transfer-Encoding: base64\r\n\r\nZWNobyBoaQo=\r\n"
                 "--b\r\nContent-Type: text/plain; name=\"note.txt\"\r\n"
                 "Content-Disposition: attachment\r\n\r\nnote\r\n"
                 "--b--\r\n");
  const std::string folder = dir.File("out");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  WriteFileBytes(folder + "/note.txt", "mine");

  const std::vector<std::string> all = SaveAttachments(path, folder);
  ASSERT_EQ(all.size(), 2u);
  // Inside the folder whatever the announced name says.
  EXPECT_EQ(all[0].rfind('/'), folder.size());
  EXPECT_EQ(all[0].find(".."), std::string::npos);
  EXPECT_EQ(ReadFileBytes(all[0]), "echo hi\n");
  EXPECT_NE(all[1], folder + "/note.txt");
  EXPECT_EQ(ReadFileBytes(all[1]), "note");
  EXPECT_EQ(ReadFileBytes(folder + "/note.txt"), "mine");
  struct stat info {};
  ASSERT_EQ(::stat(all[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u) << "saved attachments are never executable";

  const std::vector<std::string> second = SaveAttachments(path, folder, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(ReadFileBytes(second[0]), "note");
}

TEST(MessageContent, AFileGoneIsAnErrorNotACrash) {
  EXPECT_THROW(ReadMessageFile("/nonexistent/hongyan/message"), EMessageFileError);
  EXPECT_THROW(SaveAttachments("/nonexistent/hongyan/message", "/tmp"), EMessageFileError);
}

}  // namespace
