/*
 * Tests how messages get into a Maildir folder. A file is written under tmp, handed to a batch
 * with a key and perhaps flags, and renamed by Commit into new or cur, after which a callback
 * hears what is in place; delivery in one call takes the same bytes to the same places. The tests
 * look at the directories themselves, so leftovers in tmp are noticed. Each fixture test starts
 * with a new folder of its own.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "maildir/IdMaildir.h"
#include "maildir/IdMaildirBatch.h"
#include "maildir/IdMaildirFile.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The order of the names is whatever the file system gives, so callers look at the count alone.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// The file stays in tmp while the returned pointer, or a batch it was moved into, owns it.
std::unique_ptr<TIdMaildirFile> Written(const std::string& maildir, const std::string& text) {
  auto file = std::make_unique<TIdMaildirFile>(maildir);
  file->WriteText(text);
  return file;
}

class MaildirTest : public testing::Test {
 protected:
  // The parent "mail" does not exist yet, so MakeMaildir has to make it too.
  MaildirTest() : maildir(dir.File("mail/inbox")) { MakeMaildir(maildir); }

  // Must stay ahead of maildir, whose initial value is a path inside it.
  TTempDir dir;
  std::string maildir;
};

}  // namespace

TEST_F(MaildirTest, MadeWithItsParentsAndAgainWithoutHarm) {
  for (const char* sub : {"", "/cur", "/new", "/tmp"}) {
    struct stat info {};
    // ASSERT, since info says nothing when stat has failed.
    ASSERT_EQ(::stat((maildir + sub).c_str(), &info), 0) << sub;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << sub;
    EXPECT_EQ(info.st_mode & 0777, 0700u) << sub;
  }
  WriteFileBytes(maildir + "/cur/kept", "x");
  MakeMaildir(maildir);
  EXPECT_EQ(ReadFileBytes(maildir + "/cur/kept"), "x");

  // A plain file stands where the parent folder should be, so making the box fails whatever the
  // user's rights are.
  WriteFileBytes(dir.File("plain"), "");
  EXPECT_THROW(MakeMaildir(dir.File("plain/box")), EIdMaildirError);
}

TEST(Maildir, InfoSuffixHasEachLetterOnceInOrder) {
  // Letters are sorted by their ASCII codes and doubles dropped: "TSST" becomes "ST", and "aS"
  // becomes "Sa" because capitals come first. No flags still give ":2,".
  const std::pair<const char*, const char*> cases[] = {
      {"", ":2,"}, {"S", ":2,S"}, {"SRF", ":2,FRS"}, {"TSST", ":2,ST"}, {"aS", ":2,Sa"}};
  for (const auto& [flags, info] : cases) EXPECT_EQ(MaildirInfo(flags), info) << flags;
  // The length 2 keeps the null byte in the string; without it the text would end at "S", which is
  // a valid flag.
  const std::string bad[] = {"S/", "../x", ":2,S", "S ", std::string("S\0", 2), "\xe6"};
  for (const std::string& flags : bad) EXPECT_THROW(MaildirInfo(flags), EIdMaildirError) << flags;
}

TEST(Maildir, UniqueNamesNeverRepeatAndHoldNoSeparator) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) names.insert(MaildirUniqueName());
  EXPECT_EQ(names.size(), 1000u);
  for (const std::string& name : names) {
    // A slash would lead into another folder, and a colon begins the info suffix.
    EXPECT_EQ(name.find_first_of("/:"), std::string::npos) << name;
  }
}

TEST_F(MaildirTest, BatchRenamesIntoNewOrCurThenCallsBackInOrder) {
  std::vector<TIdMaildirCommitted> seen;
  TIdMaildirBatch batch(maildir, [&](const std::vector<TIdMaildirCommitted>& committed) {
    // Called once the files are in place for good.
    for (const TIdMaildirCommitted& message : committed) {
      EXPECT_TRUE(fs::exists(message.Path)) << message.Path;
    }
    seen.insert(seen.end(), committed.begin(), committed.end());
  });
  batch.Add(Written(maildir, "one\r\n"), "1");
  // Leaving the flags out puts a message into new, while giving them, even empty as for "3", adds
  // the ":2," suffix.
  batch.Add(Written(maildir, "two\r\n"), "2", "SR");
  batch.Add(Written(maildir, "three\r\n"), "3", "");
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Names(maildir + "/tmp").size(), 3u);

  const std::vector<TIdMaildirCommitted> committed = batch.Commit();
  EXPECT_TRUE(batch.Empty());
  // ASSERT, because the loop below indexes three entries.
  ASSERT_EQ(seen.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].Key, committed[i].Key);
    EXPECT_EQ(seen[i].Path, committed[i].Path);
  }
  EXPECT_EQ(committed[0].Key, "1");
  EXPECT_EQ(fs::path(committed[0].Path).parent_path(), fs::path(maildir + "/new"));
  // "SR" was given and comes out sorted; ":2,RS" has five characters.
  EXPECT_EQ(committed[1].Path.substr(committed[1].Path.size() - 5), ":2,RS");
  EXPECT_EQ(fs::path(committed[1].Path).parent_path(), fs::path(maildir + "/cur"));
  EXPECT_EQ(committed[2].Path.substr(committed[2].Path.size() - 3), ":2,");
  EXPECT_EQ(ReadFileBytes(committed[1].Path), "two\r\n");
  EXPECT_TRUE(Names(maildir + "/tmp").empty());
}

TEST_F(MaildirTest, AFailedRenameHandsOnWhatIsInPlaceAndLeavesNoTemporaryFile) {
  std::vector<std::string> recorded;
  TIdMaildirBatch batch(maildir, [&](const std::vector<TIdMaildirCommitted>& committed) {
    for (const TIdMaildirCommitted& message : committed) recorded.push_back(message.Key);
  });
  batch.Add(Written(maildir, "first"), "a");
  batch.Add(Written(maildir, "second"), "b", "S");
  // Without cur the rename of "b" must fail, while "a", which has no flags, goes to new and
  // succeeds first.
  fs::remove(maildir + "/cur");
  EXPECT_THROW(batch.Commit(), EIdMaildirError);
  // The callback still runs although Commit throws, so the caller learns of the message that is
  // already in place.
  EXPECT_EQ(recorded, std::vector<std::string>{"a"});
  EXPECT_EQ(Names(maildir + "/new").size(), 1u);
  EXPECT_TRUE(Names(maildir + "/tmp").empty());
  EXPECT_TRUE(batch.Empty());

  // A bad flag fails at Add, before anything of the batch is touched.
  auto file = Written(maildir, "third");
  EXPECT_THROW(batch.Add(std::move(file), "c", "S/../x"), EIdMaildirError);
  EXPECT_TRUE(batch.Empty());
}

TEST_F(MaildirTest, AnUncommittedFileRemovesItself) {
  {
    auto file = Written(maildir, "partial");
    // Counts bytes: "partial" has seven. The end of this block destroys the file object, which
    // removes its temporary file.
    EXPECT_EQ(file->Written(), 7);
    EXPECT_EQ(Names(maildir + "/tmp").size(), 1u);
  }
  EXPECT_TRUE(Names(maildir + "/tmp").empty());
  EXPECT_TRUE(Names(maildir + "/new").empty());
}

TEST_F(MaildirTest, DeliverWritesTheBytesAsTheyAre) {
  // Line ends, a leading dot and a last line without an end are what mail code is apt to change;
  // all must arrive untouched.
  const std::string bytes = "Subject: x\r\n\r\n.leading dot\r\nlast line without end";
  // Here empty flags mean an unseen message in new, without the suffix a batch would give for an
  // empty string.
  const std::string unseen = DeliverToMaildir(maildir, bytes, "");
  EXPECT_EQ(fs::path(unseen).parent_path(), fs::path(maildir + "/new"));
  EXPECT_EQ(ReadFileBytes(unseen), bytes);
  const std::string seen = DeliverToMaildir(maildir, bytes, "S");
  EXPECT_EQ(fs::path(seen).parent_path(), fs::path(maildir + "/cur"));
  EXPECT_EQ(seen.substr(seen.size() - 4), ":2,S");
  EXPECT_EQ(ReadFileBytes(seen), bytes);
  EXPECT_TRUE(Names(maildir + "/tmp").empty());

  // Delivery does not make a missing folder; it throws.
  EXPECT_THROW(DeliverToMaildir(dir.File("missing"), bytes, ""), EIdMaildirError);
}
