/*
 * Checks how FillComposedMessage turns typed fields and a callback for the text lines into a
 * TIdMessage. One test follows a full set of fields through to headers, body and parts; the other
 * breaks an address and looks at what was already filled in.
 */
#include <gtest/gtest.h>

#include "compose/ComposeMessage.h"
#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"

TEST(ComposeMessage, BuildsTheWindowsMessageShape) {
  TIdMessage message;
  message.Parts().Add<TIdAttachment>("/old/file");  // cleared first
  int reads = 0;
  TComposedFields fields;
  fields.To = "a@example.com, Bee <b@example.com>";
  fields.From = "Me <me@example.com>";
  fields.Subject = "Hello";
  fields.Bcc = "hidden@example.com";
  fields.Attachments = {"/tmp/one.bin", "/tmp/two.bin", "/tmp/one.bin"};
  fields.AttachmentNames = {"first.bin"};  // the others keep their file's name
  FillComposedMessage(message, fields, [&] {
    ++reads;
    return TStringList{"line 1", ".line 2"};
  });
  // One read for the message body and one for each of the two text parts, so the callback must
  // give the same lines on repeated calls.
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(message.Subject(), "Hello");
  EXPECT_EQ(message.From().Address(), "me@example.com");
  ASSERT_EQ(message.Recipients().Count(), 2);
  EXPECT_EQ(message.Recipients()[1].Name(), "Bee");
  EXPECT_EQ(message.CCList().Count(), 0);
  EXPECT_EQ(message.BccList().Count(), 1);
  EXPECT_EQ(message.ContentType(), "text/html");
  EXPECT_EQ(message.Body(), (TStringList{"line 1", ".line 2"}));
  ASSERT_EQ(message.Parts().Count(), 5);
  for (int i : {0, 1}) {
    const auto* text = dynamic_cast<const TIdText*>(&message.Parts()[i]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->Body(), message.Body());
  }
  // Names pair with paths by position, not by path: the repeated /tmp/one.bin stays a separate
  // part and becomes "one.bin", not "first.bin".
  const char* paths[] = {"/tmp/one.bin", "/tmp/two.bin", "/tmp/one.bin"};
  const char* names[] = {"first.bin", "two.bin", "one.bin"};
  for (int i = 0; i < 3; ++i) {
    const auto* attachment = dynamic_cast<const TIdAttachment*>(&message.Parts()[i + 2]);
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->SourcePath(), paths[i]);
    EXPECT_EQ(attachment->AttachmentName(), names[i]);
  }
}

TEST(ComposeMessage, AnAddressErrorStopsBeforeTheParts) {
  TIdMessage message;
  TComposedFields fields;
  fields.Subject = "kept";
  fields.To = "<a@example.com> b@example.com";
  EXPECT_THROW(FillComposedMessage(message, fields, [] { return TStringList{"x"}; }),
               EIdEmailParseError);
  // The subject is assigned before the recipients are parsed, so it survives the throw.
  EXPECT_EQ(message.Subject(), "kept");
  EXPECT_EQ(message.Parts().Count(), 0);
}
