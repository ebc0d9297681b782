#include "sync/IdSentCopy.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "maildir/IdMaildir.h"
#include "net/IdTCPConnection.h"
#include "tests/support/MaildirFiles.h"
#include "tests/support/TestSupport.h"

namespace {

// A dialogue as the SMTP client writes it: the text after DATA is
// dot-stuffed, and what follows the end of data is no part of the copy.
const std::string kDialogue =
    "EHLO host\r\nMAIL FROM:<me@example.org>\r\nRCPT TO:<DATA@example.org>\r\nDATA\r\n"
    "Subject: copy\r\n\r\n..a line that begins with a dot\r\n...\r\nDATA\r\nlast\r\n.\r\n"
    "QUIT\r\n";
const std::string kCopy = "Subject: copy\n\n.a line that begins with a dot\n..\nDATA\nlast\n";

// Hands the dialogue to the copy in blocks of the given size; returns what
// the intercept chained below it saw.
std::string SendThrough(TIdSentCopy& copy, const std::string& bytes, size_t block) {
  std::string seen;
  TIdConnectionIntercept below;
  below.SetOnSend([&seen](TIdConnectionIntercept&, TStream& stream) {
    std::string got(static_cast<size_t>(stream.Size()), '\0');
    stream.ReadBuffer(got.data(), static_cast<int64_t>(got.size()));
    seen += got;
  });
  copy.SetIntercept(&below);
  for (size_t at = 0; at < bytes.size(); at += block) {
    TIdSimpleBuffer stream;
    const std::string piece = bytes.substr(at, block);
    stream.WriteBuffer(piece.data(), static_cast<int64_t>(piece.size()));
    stream.SetPosition(0);
    copy.InterceptSend(stream);
  }
  copy.SetIntercept(nullptr);
  return seen;
}

TEST(IdSentCopy, KeepsTheTextAfterDataUnstuffedWithLFInCurWithTheSeenFlag) {
  for (const size_t block : {size_t{1}, size_t{2}, size_t{7}, size_t{64}, kDialogue.size()}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    TTempDir dir;
    const std::string folder = dir.File("Sent");
    TIdSentCopy copy(folder);
    // Every byte goes on to the connection as it came.
    EXPECT_EQ(SendThrough(copy, kDialogue, block), kDialogue);
    EXPECT_TRUE(copy.Complete());
    copy.Keep();
    const std::vector<std::string> files = MaildirFiles(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("cur/", 0), 0u);
    EXPECT_EQ(files[0].substr(files[0].size() - 4), ":2,S");
    EXPECT_EQ(ReadFileBytes(folder + "/" + files[0]), kCopy);
  }
}

TEST(IdSentCopy, ACopyNotKeptLeavesNothingAndACopyNotWholeIsNeverKept) {
  TTempDir dir;
  const std::string folder = dir.File("Sent");
  {
    TIdSentCopy failed(folder);
    SendThrough(failed, kDialogue.substr(0, kDialogue.find("last")), 5);
    EXPECT_FALSE(failed.Complete());
    EXPECT_THROW(failed.Keep(), EIdMaildirError);
  }
  { TIdSentCopy refusedBeforeData(folder); }
  EXPECT_EQ(MaildirFiles(folder), std::vector<std::string>{});
}

// A store that cannot take the text (here: a file size limit, as a full
// disk) ends the copy, never the send: the bytes still go on, and Keep says
// why there is no copy.
TEST(IdSentCopy, AWriteThatFailsEndsTheCopyButNotTheSend) {
  TTempDir dir;
  const std::string folder = dir.File("Sent");
  const std::string big = std::string(64 << 10, 'x');
  const std::string dialogue = "DATA\r\n" + big + "\r\n.\r\n";
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto savedSignal = std::signal(SIGXFSZ, SIG_IGN);
  std::string seen;
  {
    TIdSentCopy copy(folder);
    rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_NO_THROW(seen = SendThrough(copy, dialogue, 4096));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_TRUE(copy.Complete());
    EXPECT_THROW(copy.Keep(), EIdMaildirError);
  }
  std::signal(SIGXFSZ, savedSignal);
  EXPECT_EQ(seen, dialogue);
  EXPECT_EQ(MaildirFiles(folder), std::vector<std::string>{});
}

TEST(IdSentCopy, FolderFollowsSaveSentTheStoreAndTheRecordedSentFolder) {
  struct TCase {
    const char* Name;
    std::optional<bool> SaveSent;
    bool StoreExists;
    const char* SentRecord;
    const char* Expected;  // under the store, "" for no copy
  };
  const TCase cases[] = {
      {"asked for, no store yet", true, false, "", "default/Sent"},
      {"the store in use", std::nullopt, true, "", "default/Sent"},
      {"the server's \\Sent folder", std::nullopt, true, "寄件備份\n", "default/寄件備份"},
      {"a recorded name that leaves the account", std::nullopt, true, "../INBOX\n",
       "default/Sent"},
      {"turned off", false, true, "", ""},
      {"only sending, no store", std::nullopt, false, "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string store = dir.File("store");
    if (c.StoreExists) std::filesystem::create_directories(store + "/default");
    if (*c.SentRecord) WriteFileBytes(store + "/default/.hongyan-sync-sent", c.SentRecord);
    EXPECT_EQ(SentCopyFolder(store, "", c.SaveSent),
              *c.Expected ? store + "/" + c.Expected : std::string());
  }
  EXPECT_EQ(SentCopyFolder("", "default", true), "");
}

}  // namespace
