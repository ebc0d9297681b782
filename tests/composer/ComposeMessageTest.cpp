#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <string>

#include "composer/ComposeMessage.h"
#include "message/IdEMailAddress.h"
#include "message/IdMessage.h"
#include "tests/support/TestSupport.h"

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
  EXPECT_EQ(message.Subject(), "kept");
  EXPECT_EQ(message.Parts().Count(), 0);
}

namespace {

bool IsPlainHostName(const std::string& name) {
  if (name.empty() || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string::npos) {
    return false;
  }
  return name.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
         std::string::npos;
}

}  // namespace

TEST(ComposeMessage, EachMessageGetsItsOwnMessageId) {
  TIdMessage message;
  TComposedFields fields;
  fields.From = "Secret Name <secret.user@mail.example.com>";
  fields.To = "a@example.com";
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    FillComposedMessage(message, fields, [] { return TStringList{"x"}; });
    ASSERT_EQ(message.ExtraHeaders().Count(), 1);
    seen.insert(message.ExtraHeaders().GetHeaderValue("Message-ID"));
  }
  ASSERT_EQ(seen.size(), 2u);
  for (const std::string& id : seen) {
    EXPECT_TRUE(IsMessageIdAt(id, "mail.example.com")) << id;
    EXPECT_EQ(id.find("secret"), std::string::npos) << id;
  }
  for (int i = 0; i < 10000; ++i) seen.insert(NewMessageId("me@example.com"));
  EXPECT_EQ(seen.size(), 10002u);
}

// Only a plain host name becomes the right part: anything else could break
// the header or carry the user's text, so the machine's name stands in.
TEST(ComposeMessage, TheMessageIdDomainIsTheSendersOrThisMachines) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string machine = IsPlainHostName(host) ? host : "localhost";
  const struct {
    std::string sender;
    std::string domain;
  } cases[] = {
      {"me@Example-1.org", "Example-1.org"},
      {"\"a@b\"@example.net", "example.net"},
      {"", machine},
      {"me", machine},
      {"me@", machine},
      {"me@[192.0.2.1]", machine},
      {"me@example..org", machine},
      {"me@.example.org", machine},
      {"me@example.org>\r\nBcc: x", machine},
      {"me@\xE4\xBE\x8B\xE3\x81\x88.jp", machine},
  };
  for (const auto& c : cases) {
    const std::string id = NewMessageId(c.sender);
    const size_t at = id.rfind('@');
    ASSERT_NE(at, std::string::npos) << id;
    EXPECT_EQ(id.substr(at + 1), c.domain + ">") << c.sender;
  }
}
