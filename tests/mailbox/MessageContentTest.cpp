/*
 * Writes small messages into a temporary directory, reads them back through ReadMessageFile and
 * SaveAttachments, and checks the text, the raw source and the saved files. RelabelTextCharset is
 * tested on a string alone, with no file. The later tests cover a message file that was renamed or
 * is gone: both file functions follow a rename within a Maildir and otherwise throw
 * EMessageFileError.
 */
#include "mailbox/MessageContent.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/TestSupport.h"

namespace {

// "中文郵件" in Big5, and the text GB2312 makes of the same bytes.
const std::string kBig5Text = "\xa4\xa4\xa4\xe5\xb6\x6c\xa5\xf3";

// The header claims gb2312 while the body bytes are Big5. The last line looks like a header but
// comes after the blank line, so it is body text.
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
  // Only the absence of the right text is checked; what the wrong charset makes of the bytes does
  // not matter here.
  EXPECT_EQ(asLabelled.Result.Texts[0].Text.find("中文郵件"), std::string::npos);
  const TMessageContent asBig5 = ReadMessageFile(path, "big5");
  ASSERT_EQ(asBig5.Result.Texts.size(), 1u);
  // Four characters of three UTF-8 bytes each make 12, which leaves out the line end and the
  // header-like line after them.
  EXPECT_EQ(asBig5.Result.Texts[0].Text.substr(0, 12), "中文郵件");
  // The source stays as the file has it.
  EXPECT_EQ(asBig5.Raw, Mislabelled());
  EXPECT_FALSE(asBig5.RawCut);
}

// Four cases in one message: a charset in any letter case is replaced and the parameters after it
// stay, a text part without one gets it appended, an image part keeps its own, and a header-like
// line in a body is left alone.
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

// The message has three parts but two attachments: the first part is plain text without a
// disposition, so it is not saved. The results come in message order.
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
  // Takes the name of the second attachment beforehand, so saving has to choose another one.
  WriteFileBytes(folder + "/note.txt", "mine");

  const std::vector<std::string> all = SaveAttachments(path, folder);
  ASSERT_EQ(all.size(), 2u);
  // Inside the folder whatever the announced name says.
  EXPECT_EQ(all[0].rfind('/'), folder.size());
  // The last slash sits right after the folder, so no subfolder is used; this line also rules out
  // dots left over from the announced name.
  EXPECT_EQ(all[0].find(".."), std::string::npos);
  EXPECT_EQ(ReadFileBytes(all[0]), "echo hi\n");
  EXPECT_NE(all[1], folder + "/note.txt");
  // The line break before a boundary belongs to the boundary, so the saved text ends without one.
  EXPECT_EQ(ReadFileBytes(all[1]), "note");
  EXPECT_EQ(ReadFileBytes(folder + "/note.txt"), "mine");
  struct stat info {};
  ASSERT_EQ(::stat(all[0].c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u) << "saved attachments are never executable";

  // The third argument picks one attachment, counted from zero, so 1 is the note. Its name is
  // taken by now, so the test goes by the content.
  const std::vector<std::string> second = SaveAttachments(path, folder, 1);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(ReadFileBytes(second[0]), "note");
}

// The window marks a message read as it opens it: its file may be renamed
// between the store's answer and the read. The file is found under its new
// name in its Maildir, and only there.
TEST(MessageContent, AMaildirFileRenamedMeanwhileIsReadUnderItsNewName) {
  const struct {
    const char* name;
    const char* asked;  // where the store said it was
    const char* now;    // where it is when read; empty: gone
    bool found;
  } cases[] = {
      {"marked read", "new/1.abc.host", "cur/1.abc.host:2,S", true},
      {"flags changed", "cur/1.abc.host:2,S", "cur/1.abc.host:2,FS", true},
      {"back to new", "cur/1.abc.host:2,S", "new/1.abc.host", true},
      {"gone", "new/1.abc.host", "", false},
      {"only a longer name", "new/1.abc.host", "cur/1.abc.host2:2,S", false},
      {"not in a Maildir", "other/1.abc.host", "cur/1.abc.host:2,S", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    // The directory "other" lies beside cur and new, so the last row fails because of where the
    // file was asked for, not because a directory is lacking.
    for (const char* sub : {"cur", "new", "tmp", "other"}) ::mkdir(dir.File(sub).c_str(), 0700);
    // An empty name writes no file. In the row with the longer name, 1.abc.host is a mere prefix
    // of 1.abc.host2, so a match has to end where the flags begin.
    if (*c.now != '\0') WriteFileBytes(dir.File(c.now), "Subject: moved\n\nx\n");
    if (c.found) {
      EXPECT_EQ(ReadMessageFile(dir.File(c.asked)).Result.Subject, "moved");
      // The message has no attachments, so an empty list without an exception shows that the
      // renamed file was found here too.
      EXPECT_EQ(SaveAttachments(dir.File(c.asked), dir.Path()).size(), 0u);
    } else {
      EXPECT_THROW(ReadMessageFile(dir.File(c.asked)), EMessageFileError);
    }
  }
}

// Both entry points report the missing file with the same exception type, so one handler serves
// reading and saving.
TEST(MessageContent, AFileGoneIsAnErrorNotACrash) {
  EXPECT_THROW(ReadMessageFile("/nonexistent/hongyan/message"), EMessageFileError);
  EXPECT_THROW(SaveAttachments("/nonexistent/hongyan/message", "/tmp"), EMessageFileError);
}

}  // namespace
