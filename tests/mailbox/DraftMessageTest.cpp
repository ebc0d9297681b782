/*
 * Checks that compose fields written out as a draft message come back unchanged, through this
 * project's reader and through Python's email package, and that long header text is split between
 * characters. Typed() gives the first two tests the same fields.
 */
#include "mailbox/DraftMessage.h"

#include <gtest/gtest.h>

#include "mailbox/MessageContent.h"
#include "tests/support/SmtpServer.h"
#include "tests/support/TestSupport.h"

namespace {

TComposerFields Typed() {
  TComposerFields fields;
  fields.To = "陳大文 <tai@example.com.tw>, mei@example.net";
  fields.Bcc = "hidden@example.org";
  fields.Subject = "Re: 很長很長的主旨，長過一個編碼字可以容納的四十五個位元組，一定要分成好幾段";
  fields.Body = "第一行\n\n> 引文\n最後一行";
  fields.InReplyTo = "<c@example.com.tw>";
  fields.References = "<a@example.com> <c@example.com.tw>";
  fields.Attachments = {"/tmp/報告 2026.pdf", "/home/u/a%b.txt"};
  return fields;
}

TEST(DraftMessage, ReopeningADraftRestoresWhatWasTyped) {
  TTempDir dir;
  const std::string path = dir.File("draft");
  WriteFileBytes(path, DraftMessageText(Typed(), 1767096000));
  const TMessageContent read = ReadMessageFile(path);
  const TComposerFields back = DraftFields(read.Result, read.Raw);
  const TComposerFields typed = Typed();
  EXPECT_EQ(back.To, typed.To);
  EXPECT_EQ(back.Bcc, typed.Bcc);
  EXPECT_EQ(back.Subject, typed.Subject);
  // The draft ends its last line, so a body typed without a final line end comes back with one.
  EXPECT_EQ(back.Body, typed.Body + "\n");
  EXPECT_EQ(back.InReplyTo, typed.InReplyTo);
  EXPECT_EQ(back.References, typed.References);
  EXPECT_EQ(back.Attachments, typed.Attachments);
}

// Another program's reader sees the same draft.
TEST(DraftMessage, ADraftIsAValidMessage) {
  TComposerFields fields = Typed();
  // Written raw, this line break would start a second Bcc header; the output expected below has it
  // as a blank inside the subject.
  fields.Subject += "\nBcc: injected@example.org";
  const TPythonResult check = RunEmailCheck(
      "import sys, email, email.policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print(m['To']); print(m['Subject']); print(m.get_all('Bcc'))\n"
      "print(m.get_content(), end='')\n"
      "print(len(m.defects))\n",
      DraftMessageText(fields, 1767096000));
  EXPECT_EQ(check.Output,
            "陳大文 <tai@example.com.tw>, mei@example.net\n" + Typed().Subject +
                " Bcc: injected@example.org\n['hidden@example.org']\n" + Typed().Body + "\n0\n")
      << check.Errors;
}

TEST(DraftMessage, EncodedWordsKeepCharactersWhole) {
  EXPECT_EQ(EncodedHeaderWords("plain"), "plain");
  // 40 letters and the 3 bytes of 中 make 43 bytes. 文 would make 46, or 64 Base64 characters, and
  // with the 12 around them pass the 75 an encoded word may have.
  const std::string words = EncodedHeaderWords(std::string(40, 'a') + "中文");
  EXPECT_EQ(words, "=?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYeS4rQ==?= "
                   "=?UTF-8?B?5paH?=");
}

}  // namespace
