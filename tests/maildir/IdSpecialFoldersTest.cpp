/*
 * Tests the small files in an account folder that record which mail folder serves as Sent, Drafts
 * or Trash. Recording writes the name and a line end to the file of that use, and reading gives
 * back the first line, or an empty string when there is no usable name. The files are also read
 * and written directly, so the format on disk is pinned down too.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "maildir/IdSpecialFolders.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

TEST(SpecialFolders, ARecordIsReadOnlyWhenTheStoreCouldHoldItsName) {
  TTempDir account;
  const std::string file = account.File(".hongyan-sync-trash");
  // Bytes is the file's content and Read the name expected. Slashes inside a name and non-ASCII
  // letters are accepted, but a parent step, a leading or doubled slash, a control character or a
  // name the store uses itself gives an empty string. The last row states its length, 6, since the
  // text would otherwise end at the null byte.
  struct TCase {
    std::string Bytes;
    std::string Read;
  } cases[] = {
      {"Deleted Messages\n", "Deleted Messages"},
      {"[Gmail]/垃圾桶\n", "[Gmail]/垃圾桶"},
      {"Trash\nmore lines\n", "Trash"},
      {"Trash", "Trash"},  // written by hand, without a line end
      {"\n", ""},
      {"../other/Trash\n", ""},
      {"a/../../b\n", ""},
      {"/tmp/Trash\n", ""},
      {"a//b\n", ""},
      {"Tr\x01sh\n", ""},
      {"Trash\r\n", ""},
      {".hongyan-sync-sent\n", ""},
      {"INBOX/cur\n", ""},
      {std::string("Tr\0sh\n", 6), ""},
  };
  for (const TCase& c : cases) {
    WriteFileBytes(file, c.Bytes);
    EXPECT_EQ(ReadSpecialUseFolder(account.Path(), TIdSpecialUse::Trash), c.Read) << c.Bytes;
  }
  fs::remove(file);
  // A missing file gives the same answer as an unusable one and does not throw.
  EXPECT_EQ(ReadSpecialUseFolder(account.Path(), TIdSpecialUse::Trash), "");
}

TEST(SpecialFolders, EachUseHasItsFileAndARecordIsReplacedWhole) {
  TTempDir account;
  RecordSpecialUseFolder(account.Path(), TIdSpecialUse::Sent, "寄件備份");
  RecordSpecialUseFolder(account.Path(), TIdSpecialUse::Drafts, "草稿");
  RecordSpecialUseFolder(account.Path(), TIdSpecialUse::Trash, "Deleted Messages");
  EXPECT_EQ(ReadFileBytes(account.File(".hongyan-sync-sent")), "寄件備份\n");
  EXPECT_EQ(ReadFileBytes(account.File(".hongyan-sync-drafts")), "草稿\n");
  EXPECT_EQ(ReadFileBytes(account.File(".hongyan-sync-trash")), "Deleted Messages\n");
  EXPECT_EQ(ReadSpecialUseFolder(account.Path(), TIdSpecialUse::Drafts), "草稿");

  // The same name again writes nothing; another replaces the file whole.
  struct stat before {};
  ASSERT_EQ(::stat(account.File(".hongyan-sync-trash").c_str(), &before), 0);
  RecordSpecialUseFolder(account.Path(), TIdSpecialUse::Trash, "Deleted Messages");
  struct stat same {};
  ASSERT_EQ(::stat(account.File(".hongyan-sync-trash").c_str(), &same), 0);
  // A file put in place by renaming another over it would have a new inode number, so an equal one
  // shows that no replacement took place.
  EXPECT_EQ(same.st_ino, before.st_ino);
  RecordSpecialUseFolder(account.Path(), TIdSpecialUse::Trash, "Bin");
  // The new name is shorter than the old, so remains of the old content would show here.
  EXPECT_EQ(ReadFileBytes(account.File(".hongyan-sync-trash")), "Bin\n");
  EXPECT_FALSE(fs::exists(account.File(".hongyan-sync-trash.new")));
  // The default does not follow the record, which says "Bin" by now.
  EXPECT_STREQ(SpecialUseDefaultFolder(TIdSpecialUse::Trash), "Trash");
}

}  // namespace
