// The store over real Maildir folders: what an update notices, flag
// changes, moves, copies and deletes as renames other programs see, the
// index made anew when it cannot be used, and files that are not mail.
#include "store/IdMailStore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "store/IdMaildirScan.h"
#include "store/IdMessageExtract.h"
#include "tests/store/MailStoreTestSupport.h"

namespace {

// GoogleTest makes a new fixture for each test, so each starts with its own directory. The tests
// open the store themselves, since many need files in place, or an index spoiled, before that.
class MailStoreTest : public ::testing::Test {
 protected:
  std::string Root() const { return dir_.Path(); }
  std::string Put(const std::string& folder, const std::string& subdir, const std::string& name,
                  const std::string& bytes) {
    return PutMessage(Root(), folder, subdir, name, bytes);
  }
  // The only message of the store with subject.
  TMailSummary BySubject(TMailStore& store, const std::string& subject) {
    std::vector<TMailSummary> found;
    for (const TMailFolder& folder : store.Folders()) {
      for (TMailSummary& message : store.List(folder.Name)) {
        if (message.Subject == subject) found.push_back(std::move(message));
      }
    }
    // ASSERT_EQ needs a void function, so a count other than one is only recorded here. The caller
    // then goes on with the first match, or with a default summary when there is none.
    EXPECT_EQ(found.size(), 1u) << subject;
    return found.empty() ? TMailSummary{} : found.front();
  }

  TTempDir dir_;
};

// Compares the three counts one by one, so a failure tells which of them is off.
void ExpectCounts(const TIdUpdateCounts& counts, int64_t added, int64_t changed, int64_t removed) {
  EXPECT_EQ(counts.Added, added);
  EXPECT_EQ(counts.Changed, changed);
  EXPECT_EQ(counts.Removed, removed);
}

// Four messages in two folders are indexed, then changed on disk behind the store's back. The
// second Update has to tell a rename from a removal with an addition: a message keeps its id
// through a change of flags, of subdirectory or of folder.
TEST_F(MailStoreTest, UpdateTellsAddedChangedAndRemovedAndCountsMovesAsChanged) {
  Put("default/INBOX", "new", "1.a.host", SimpleMessage("one", "1@x"));
  Put("default/INBOX", "cur", "2.b.host:2,S", SimpleMessage("two", "2@x"));
  Put("default/INBOX", "cur", "3.c.host:2,", SimpleMessage("three", "3@x"));
  Put("work/工作", "cur", "4.d.host:2,FS", SimpleMessage("four", "4@x"));
  TMailStore store(Root());
  ExpectCounts(store.Update(), 4, 0, 0);

  const std::vector<TMailFolder> folders = store.Folders();
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0].Name, "default/INBOX");
  EXPECT_EQ(folders[0].Total, 3);
  EXPECT_EQ(folders[0].Unread, 2);  // new/ and the one without S
  EXPECT_EQ(folders[1].Name, "work/工作");
  EXPECT_EQ(folders[1].Unread, 0);

  // Another program: a flag change, a move between folders, a removal, a
  // new file.
  ASSERT_EQ(rename((Root() + "/default/INBOX/new/1.a.host").c_str(),
                   (Root() + "/default/INBOX/cur/1.a.host:2,RS").c_str()), 0);
  ASSERT_EQ(rename((Root() + "/default/INBOX/cur/2.b.host:2,S").c_str(),
                   (Root() + "/work/工作/cur/2.b.host:2,S").c_str()), 0);
  ASSERT_EQ(unlink((Root() + "/default/INBOX/cur/3.c.host:2,").c_str()), 0);
  Put("work/工作", "new", "5.e.host", SimpleMessage("five", "5@x"));
  // Both ids are taken before the next Update, while the index still describes the old state.
  // Afterwards "three" has no row left to be found by its subject, though its file is already gone
  // now.
  const int64_t moved = BySubject(store, "two").Id;
  const int64_t removed = BySubject(store, "three").Id;
  TMailChange change;
  // One added is "five"; two changed are "one", renamed from new/ into cur/ with flags, and "two",
  // moved to the other folder; one removed is "three".
  ExpectCounts(store.Update({}, &change), 1, 2, 1);
  // The ids come along: the new file alone among those added.
  ASSERT_EQ(change.Added.size(), 1u);
  EXPECT_EQ(store.Message(change.Added[0])->Subject, "five");
  // Compared as sets, because the order of the ids within a change is not part of what is tested.
  EXPECT_EQ(std::set<int64_t>(change.Changed.begin(), change.Changed.end()),
            (std::set<int64_t>{moved, BySubject(store, "one").Id}));
  EXPECT_EQ(change.Removed, std::vector<int64_t>{removed});

  const TMailSummary two = BySubject(store, "two");
  EXPECT_EQ(two.Id, moved) << "a move keeps the message";
  EXPECT_EQ(two.Folder, "work/工作");
  const TMailSummary one = BySubject(store, "one");
  // The flags come from the new file name, and the S among them makes the message read; in new/ it
  // had no flags and counted as unread.
  EXPECT_EQ(one.Flags, "RS");
  EXPECT_FALSE(one.Unread);
  EXPECT_EQ(one.Path, Root() + "/default/INBOX/cur/1.a.host:2,RS");

  ExpectCounts(store.Update(), 0, 0, 0);
  // A whole folder gone.
  ASSERT_EQ(system(("rm -r '" + Root() + "/work'").c_str()), 0);
  // The work account held "four", "two" since its move, and "five", so three messages go with the
  // directory.
  ExpectCounts(store.Update(), 0, 0, 3);
  ASSERT_EQ(store.Folders().size(), 1u);
}

// Sets the modification times of cur/ and new/ by hand to show what makes Update list a folder.
// New files are put in each time, and whether they are noticed depends on the time alone.
TEST_F(MailStoreTest, UpdateWithNothingChangedListsNoFolder) {
  Put("default/INBOX", "cur", "1.a.host:2,S", SimpleMessage("one"));
  TMailStore store(Root());
  store.Update();
  store.Update();  // folders written within the last moment are listed once more
  // A file put in while the folder's times are set back looks unchanged:
  // only the directory times decide.
  struct stat cur {}, fresh {};
  ASSERT_EQ(stat((Root() + "/default/INBOX/cur").c_str(), &cur), 0);
  ASSERT_EQ(stat((Root() + "/default/INBOX/new").c_str(), &fresh), 0);
  Put("default/INBOX", "cur", "2.b.host:2,S", SimpleMessage("two"));
  // Puts back the times read before the second file was added, so the directory bears no trace of
  // it.
  const timespec times[2] = {cur.st_atim, cur.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, (Root() + "/default/INBOX/cur").c_str(), times, 0), 0);
  // Old enough to be trusted: set both back a minute and index once.
  const timespec old[2] = {{cur.st_mtim.tv_sec - 60, 0}, {cur.st_mtim.tv_sec - 60, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Root() + "/default/INBOX/cur").c_str(), old, 0), 0);
  ASSERT_EQ(utimensat(AT_FDCWD, (Root() + "/default/INBOX/new").c_str(), old, 0), 0);
  // The times now differ from those of the last Update, though they are earlier, so cur/ is listed
  // and "two" is found. The minute-old times are what the following calls compare with.
  ExpectCounts(store.Update(), 1, 0, 0);
  Put("default/INBOX", "cur", "3.c.host:2,S", SimpleMessage("three"));
  // Putting the file in has moved the time of cur/ to the present; without this line the next
  // Update would list the folder and find "three".
  ASSERT_EQ(utimensat(AT_FDCWD, (Root() + "/default/INBOX/cur").c_str(), old, 0), 0);
  // "three" lies on disk but goes unnoticed, since cur/ shows the same time as at the last Update.
  // A count of 1 here would mean that the folder was listed without need.
  ExpectCounts(store.Update(), 0, 0, 0);
  // Any change of the time brings it in.
  const timespec later[2] = {{cur.st_mtim.tv_sec - 30, 0}, {cur.st_mtim.tv_sec - 30, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (Root() + "/default/INBOX/cur").c_str(), later, 0), 0);
  // Thirty seconds back is still in the past but no longer the recorded sixty, and that difference
  // is enough to have "three" found.
  ExpectCounts(store.Update(), 1, 0, 0);
}

// SetFlags takes the letters to add and, optionally, those to remove, and puts the result into the
// file name. The test follows one file through its names and checks that the index and the
// subscriber agree with the disk.
TEST_F(MailStoreTest, FlagsChangeByRenameOnlyKeepingOtherProgramsLetters) {
  const std::string original = Put("default/INBOX", "cur", "1.a.host:2,Sa", SimpleMessage("one"));
  Put("default/INBOX", "new", "2.b.host", SimpleMessage("two"));
  TMailStore store(Root());
  store.Update();
  std::vector<TMailChange> seen;
  // Subscribed after the first Update, so that seen holds only what SetFlags reports and not the
  // two messages added.
  store.Subscribe([&](const TMailChange& change) { seen.push_back(change); });

  const TMailSummary one = BySubject(store, "one");
  struct stat before {};
  ASSERT_EQ(stat(original.c_str(), &before), 0);
  // From "Sa", F and R are added and S is taken away, which gives "FRa". The lowercase a is not
  // one of the flags the store reports, yet it has to survive in the name; Flags below is "FR"
  // without it.
  store.SetFlags(one.Id, "FR", "S");
  const std::string renamed = Root() + "/default/INBOX/cur/1.a.host:2,FRa";
  ASSERT_TRUE(FileExists(renamed));
  EXPECT_FALSE(FileExists(original));
  struct stat after {};
  ASSERT_EQ(stat(renamed.c_str(), &after), 0);
  // A rename keeps the inode, whereas writing a new file and deleting the old one would give
  // another.
  EXPECT_EQ(after.st_ino, before.st_ino) << "renamed, not rewritten";
  EXPECT_EQ(BySubject(store, "one").Flags, "FR");
  EXPECT_TRUE(BySubject(store, "one").Unread);
  // Checked without any waiting, so the subscriber must have been called by the time SetFlags
  // returns.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].Changed, std::vector<int64_t>{one.Id});

  // A message in new/ goes into cur/ once its flags change.
  const TMailSummary two = BySubject(store, "two");
  // A name in new/ has no ":2," part; it is added together with the flag as the file goes into
  // cur/.
  store.SetFlags(two.Id, "S");
  EXPECT_TRUE(FileExists(Root() + "/default/INBOX/cur/2.b.host:2,S"));
  EXPECT_FALSE(BySubject(store, "two").Unread);

  // Another program renamed the file meanwhile: found again, not lost.
  ASSERT_EQ(rename(renamed.c_str(), (Root() + "/default/INBOX/cur/1.a.host:2,T").c_str()), 0);
  // The index still holds the path ending in "FRa". The expected "ST" joins S to the T now on
  // disk, so the letters come from the file found and not from the flags remembered.
  store.SetFlags(one.Id, "S");
  EXPECT_TRUE(FileExists(Root() + "/default/INBOX/cur/1.a.host:2,ST"));
  EXPECT_THROW(store.SetFlags(one.Id, "s/"), EMailStoreError);
  // The store's own renames are already in its index, so Update finds nothing to report; the
  // refused call before it left the file as it was.
  ExpectCounts(store.Update(), 0, 0, 0);
}

// Follows one message through a copy, a move and two deletes. A move keeps the id, a copy gets a
// new one, and a delete is a move to the Trash unless the message is already there.
TEST_F(MailStoreTest, MoveCopyAndDeleteThroughTheAccountsTrash) {
  Put("default/INBOX", "cur", "1.a.host:2,S", SimpleMessage("one", "1@x"));
  TMailStore store(Root());
  store.Update();
  const int64_t id = BySubject(store, "one").Id;

  const int64_t copy = store.Copy(id, "default/Archive/2026");
  ASSERT_NE(copy, id);
  const TMailSummary copied = *store.Message(copy);
  EXPECT_EQ(copied.Folder, "default/Archive/2026");
  EXPECT_EQ(copied.Flags, "S");
  EXPECT_EQ(ReadFileBytes(copied.Path), SimpleMessage("one", "1@x"));
  // The root is cut off first, because the temporary directory may itself lie below /tmp. What
  // remains shows that the finished copy does not stay in a Maildir tmp/ directory.
  EXPECT_EQ(copied.Path.substr(Root().size()).find("/tmp/"), std::string::npos);

  store.Move(id, "default/Saved");
  TMailSummary moved = *store.Message(id);
  EXPECT_EQ(moved.Folder, "default/Saved");
  EXPECT_TRUE(FileExists(moved.Path));
  EXPECT_FALSE(FileExists(Root() + "/default/INBOX/cur/1.a.host:2,S"));

  store.Delete(id);
  // Read again after each step, since the path changes with the folder. The value fetched here is
  // the path in the Trash, which the check after the second Delete needs once the row is gone.
  moved = *store.Message(id);
  EXPECT_EQ(moved.Folder, "default/Trash");
  EXPECT_TRUE(FileExists(moved.Path));
  // Deleting from the Trash is final: both the row and the file go.
  store.Delete(id);
  EXPECT_FALSE(store.Message(id).has_value());
  EXPECT_FALSE(FileExists(moved.Path));

  // Three kinds of folder names are refused: one that climbs out of the root, one with an empty
  // part, and the hidden directory in which the store keeps its index.
  EXPECT_THROW(store.Move(copy, "../outside"), EMailStoreError);
  EXPECT_THROW(store.Copy(copy, "default//x"), EMailStoreError);
  EXPECT_THROW(store.Move(copy, ".hongyan"), EMailStoreError);
  ExpectCounts(store.Update(), 0, 0, 0);
  // The account is the first part of the folder's name, however deep the folder lies.
  EXPECT_EQ(store.TrashOf("work/工作/專案"), "work/Trash");
}

// An account whose server marks another folder \Trash has that one as its
// Trash, as the sync recorded it; a record that would lead elsewhere is
// not followed.
TEST_F(MailStoreTest, DeleteGoesToTheTrashTheSyncRecorded) {
  // Two messages are needed: the first is deleted while the record is good, the second after it
  // has been replaced by one that must not be followed.
  Put("work/INBOX", "cur", "1.a.host:2,S", SimpleMessage("one", "1@x"));
  Put("work/INBOX", "cur", "2.a.host:2,S", SimpleMessage("two", "2@x"));
  // The record is a file in the account's directory naming the folder; the line end after the name
  // is not part of it.
  WriteFileBytes(Root() + "/work/.hongyan-sync-trash", "Deleted Messages\n");
  TMailStore store(Root());
  store.Update();
  EXPECT_EQ(store.TrashOf("work/INBOX"), "work/Deleted Messages");
  // An account without a record falls back to the folder named Trash.
  EXPECT_EQ(store.TrashOf("other/INBOX"), "other/Trash");
  const std::vector<TMailSummary> inbox = store.List("work/INBOX");
  ASSERT_EQ(inbox.size(), 2u);
  store.Delete(inbox[0].Id);
  const TMailSummary trashed = *store.Message(inbox[0].Id);
  EXPECT_EQ(trashed.Folder, "work/Deleted Messages");
  // The usual Trash must not be created beside the recorded one.
  EXPECT_FALSE(FileExists(Root() + "/work/Trash"));
  // The recorded folder counts as the Trash here too, so a second Delete removes the message
  // instead of moving it once more.
  store.Delete(inbox[0].Id);
  EXPECT_FALSE(store.Message(inbox[0].Id).has_value());

  // A path through the parent, an absolute one, and one that goes down a level before climbing out
  // two. Each has to give the account's plain Trash.
  for (const char* escaping : {"../other/Trash\n", "/tmp\n", "a/../..\n"}) {
    WriteFileBytes(Root() + "/work/.hongyan-sync-trash", escaping);
    // The same store gives a new answer without an Update, so the record is not remembered from
    // the first call.
    EXPECT_EQ(store.TrashOf("work/INBOX"), "work/Trash") << escaping;
  }
  store.Delete(inbox[1].Id);
  EXPECT_EQ(store.Message(inbox[1].Id)->Folder, "work/Trash");
}

// Pages of a search are slices of the whole ordered list, whichever way a
// page is found (a word in most messages, or in few); counts leave out
// messages removed by another program or by Delete, whose full-text rows
// stay.
TEST_F(MailStoreTest, PagesAndCountsOfASearchFollowRemovals) {
  // Messages 0, 10, 20 and 30 hold both words and the other 36 only "common". The days run from 10
  // to 16 and repeat every seven messages, so several share a date and the order has to fall back
  // on the id.
  for (int i = 0; i < 40; ++i) {
    const std::string day = std::to_string(10 + i % 7);
    const std::string word = i % 10 == 0 ? "rare common" : "common";
    std::string message = SimpleMessage(word + " " + std::to_string(i), std::to_string(i) + "@x");
    // Overwrites the day in the Date header that SimpleMessage writes; message 3 becomes "13 Dec".
    // Should that header lose its "15 Dec", replace would throw on the position not found.
    message.replace(message.find("15 Dec"), 6, day + " Dec");
    Put("default/INBOX", "cur", std::to_string(i) + ".a.host:2,S", message);
  }
  TMailStore store(Root());
  store.Update();
  for (const std::string query : {"common", "rare"}) {
    for (const TMailSort sort : {TMailSort::NewestFirst, TMailSort::OldestFirst}) {
      const std::vector<TMailSummary> all = store.Search(query, sort);
      ASSERT_EQ(all.size(), query == "common" ? 40u : 4u);
      for (size_t i = 1; i < all.size(); ++i) {
        // Pairs compare by date first and by id on equal dates. Both run the same way, so oldest
        // first is the exact reverse of newest first, and strict comparison also rules out a
        // message listed twice.
        const bool ordered = sort == TMailSort::NewestFirst
                                 ? std::pair(all[i - 1].Date, all[i - 1].Id) > std::pair(all[i].Date, all[i].Id)
                                 : std::pair(all[i - 1].Date, all[i - 1].Id) < std::pair(all[i].Date, all[i].Id);
        EXPECT_TRUE(ordered) << query << " at " << i;
      }
      // With pages of three, offset 38 gives the last two of 40 messages and none of the four rare
      // ones, while offset 3 leaves one of those four.
      for (const int64_t offset : {0, 3, 38}) {
        const std::vector<TMailSummary> page = store.Search(query, sort, offset, 3);
        // Both ends are held to the length of the list, so an offset past the end expects an empty
        // page and not an error.
        const size_t from = std::min<size_t>(offset, all.size());
        const size_t to = std::min<size_t>(offset + 3, all.size());
        ASSERT_EQ(page.size(), to - from) << query << " from " << offset;
        for (size_t i = from; i < to; ++i) EXPECT_EQ(page[i - from].Id, all[i].Id);
      }
    }
  }
  EXPECT_EQ(store.Count("common"), 40);
  EXPECT_EQ(store.Count("rare"), 4);

  // Message 0 holds both words, as does message 10 deleted below. Each removal therefore lowers
  // both counts by one: 40 to 38 and 4 to 2.
  ASSERT_EQ(unlink((Root() + "/default/INBOX/cur/0.a.host:2,S").c_str()), 0);
  store.Update();
  const TMailSummary ten = BySubject(store, "rare common 10");
  store.Delete(ten.Id);
  store.Delete(ten.Id);  // from the Trash: gone
  EXPECT_EQ(store.Count("common"), 38);
  EXPECT_EQ(store.Count("rare"), 2);
  EXPECT_EQ(store.Search("rare").size(), 2u);
  EXPECT_EQ(store.Search("common", TMailSort::NewestFirst, 0, 100).size(), 38u);
}

TEST_F(MailStoreTest, MoveNeverReplacesAFileOfTheSameName) {
  Put("a/INBOX", "cur", "1.a.host:2,S", SimpleMessage("one"));
  TMailStore store(Root());
  store.Update();
  const int64_t id = BySubject(store, "one").Id;
  // Put in after the Update, so the index knows nothing of this file and the clash can only be
  // noticed on disk.
  Put("a/Other", "cur", "1.a.host:2,S", "other program's file\n");
  // A plain rename would silently replace the file at the target. The move has to fail instead,
  // leaving both files where they were.
  EXPECT_THROW(store.Move(id, "a/Other"), EMailStoreError);
  EXPECT_EQ(ReadFileBytes(Root() + "/a/Other/cur/1.a.host:2,S"), "other program's file\n");
  EXPECT_TRUE(FileExists(Root() + "/a/INBOX/cur/1.a.host:2,S"));
}

TEST_F(MailStoreTest, IndexUnfitForUseIsMovedAsideAndMadeAnew) {
  Put("default/INBOX", "cur", "1.a.host:2,S", SimpleMessage("one"));
  const std::string index = Root() + "/.hongyan/index.sqlite";
  struct TCase {
    const char* What;
    std::function<void()> Spoil;
  };
  // The corrupt file is 8192 bytes without an SQLite header. The one of another version is a sound
  // database whose user_version alone is changed, so it opens and has to be turned down by that
  // number.
  const std::vector<TCase> cases = {
      {"missing", [&] { unlink(index.c_str()); }},
      {"corrupt", [&] { WriteFileBytes(index, std::string(8192, 'x')); }},
      {"other version",
       [&] {
         sqlite3* db = nullptr;
         sqlite3_open(index.c_str(), &db);
         sqlite3_exec(db, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
         sqlite3_close(db);
       }},
  };
  { TMailStore(Root()).Update(); }
  // Each round spoils the index left by the round before. The store is closed at the end of the
  // loop body, so no connection is open while the file is deleted or overwritten.
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.What);
    test.Spoil();
    std::vector<std::string> notices;
    TMailStoreOptions options;
    options.Notice = [&](const std::string& text) { notices.push_back(text); };
    TMailStore store(Root(), options);
    // A new index knows no messages, so the one on disk counts as added again in each round.
    ExpectCounts(store.Update(), 1, 0, 0);
    if (std::string(test.What) == "missing") {
      // A missing index is the same as a first start and gives no notice; the other two cases have
      // a file to move aside and must say so.
      EXPECT_TRUE(notices.empty());
    } else {
      ASSERT_EQ(notices.size(), 1u);
      EXPECT_NE(notices[0].find("moved aside"), std::string::npos) << notices[0];
    }
  }
  TMailStoreOptions rebuild;
  // Asks for a new index although the one at hand is fit for use, so this too sets an old file
  // aside.
  rebuild.Rebuild = true;
  TMailStore store(Root(), rebuild);
  ExpectCounts(store.Update(), 1, 0, 0);
  const std::string listing = RunPython(
      "import os,sys\nprint(len([n for n in os.listdir(sys.argv[2]) if '.old-' in n and "
      "not n.endswith(('-wal','-shm'))]))",
      "", {Root() + "/.hongyan"}).Output;
  // The corrupt one, the one of another version and the one replaced on request make three; the
  // missing one left nothing to keep. SQLite's -wal and -shm companions are not counted.
  EXPECT_EQ(std::stoi(listing), 3) << "each old file kept";
}

// Fills a folder with things an update may stumble over. Regular files count as messages whatever
// they hold; directories, pipes, links, files in tmp/ and hidden names do not.
TEST_F(MailStoreTest, FilesThatAreNotMailNeitherStopNorHangTheUpdate) {
  Put("default/INBOX", "cur", "good:2,S", SimpleMessage("good", "good@x"));
  Put("default/INBOX", "cur", "empty:2,S", "");
  Put("default/INBOX", "cur", "junk:2,S", RandomBytes(100000, 7));
  // The bytes E9 FF are not valid UTF-8. The path given back must still be the exact bytes, or the
  // file could not be found by it below.
  Put("default/INBOX", "cur", std::string("latin\xE9\xFF:2,S"), SimpleMessage("bytes", "b@x"));
  ASSERT_EQ(mkdir((Root() + "/default/INBOX/cur/dir:2,S").c_str(), 0700), 0);
  // Opening a pipe for reading waits until something opens it for writing, so an update that
  // merely tried it would hang here.
  ASSERT_EQ(mkfifo((Root() + "/default/INBOX/cur/fifo:2,S").c_str(), 0600), 0);
  ASSERT_EQ(symlink("loop", (Root() + "/default/INBOX/cur/loop:2,S").c_str()), 0);
  // This link leads back to its own directory and the next one to the parent folder. Following
  // them would list INBOX again under other names, without end.
  ASSERT_EQ(symlink(".", (Root() + "/default/self").c_str()), 0);
  ASSERT_EQ(symlink((Root() + "/default").c_str(), (Root() + "/default/INBOX/up").c_str()), 0);
  // 2 GiB, sparse: read only as far as the index needs.
  const std::string hugePath = Put("default/INBOX", "cur", "huge:2,S", "Subject: huge\n\n");
  ASSERT_EQ(truncate(hugePath.c_str(), int64_t{2} << 30), 0);
  Put("default/INBOX", "tmp", "half-written", "From: x\n");
  Put("default/INBOX", "cur", ".hidden", "From: x\n");
  TMailStore store(Root());
  const TIdUpdateCounts counts = store.Update();
  EXPECT_EQ(counts.Added, 5) << "good, empty, junk, huge, the non-UTF-8 name";
  const std::vector<TMailFolder> folders = store.Folders();
  ASSERT_EQ(folders.size(), 1u) << "links are not followed";
  const TMailSummary bytes = BySubject(store, "bytes");
  EXPECT_TRUE(FileExists(bytes.Path));
  EXPECT_EQ(BySubject(store, "good").MessageId, "good@x");
  const TMailSummary huge = BySubject(store, "huge");
  // The full size of the file is reported, though only its start was read; the defect checked next
  // tells of that.
  EXPECT_EQ(huge.Size, int64_t{2} << 30);
  ASSERT_FALSE(huge.Defects.empty());
  EXPECT_NE(huge.Defects.back().find("only the first"), std::string::npos) << huge.Defects.back();
  // What was passed over before is not reported now either, and the odd file name is recognized as
  // the one already indexed.
  ExpectCounts(store.Update(), 0, 0, 0);
}

TEST_F(MailStoreTest, ExtractsThreadHeadersDatesAndGuessesUnlabelledCharsets) {
  // Big5 text without a charset: the guesser reads it, and says so.
  const std::string big5Body =
      "\xA7\xDA\xAD\xCC\xA9\xFA\xA4\xD1\xA6\x62\xB7\x7C\xC4\xB3\xAB\xC7\xB6\x7D\xB7\x7C"
      "\xA1\x41\xBD\xD0\xB7\xC7\xAE\xC9\xA5\x58\xAE\x75\xA1\x43\n";
  // The References header is folded over two lines; both ids must come out, in order and without
  // their angle brackets.
  Put("default/INBOX", "cur", "1.a.host:2,S",
      SimpleMessage("reply", "r@x", "In-Reply-To: <p@x>\nReferences: <g@x>\n <p@x>\n", big5Body));
  const std::string undated = "From: x@example.org\nSubject: undated\n\nbody\n";
  const std::string path = Put("default/INBOX", "cur", "2.b.host:2,S", undated);
  // This message has no Date header, so the file's modification time, fixed here, is expected as
  // its date.
  const timespec when[2] = {{1700000000, 0}, {1700000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), when, 0), 0);
  TMailStore store(Root());
  store.Update();

  const TMailSummary reply = BySubject(store, "reply");
  EXPECT_EQ(reply.InReplyTo, "p@x");
  EXPECT_EQ(reply.References, (std::vector<std::string>{"g@x", "p@x"}));
  EXPECT_EQ(reply.Date, 1797296703);  // 2026-12-15 01:05:03 UTC
  EXPECT_EQ(reply.From.Name, "Alice");
  ASSERT_EQ(reply.To.size(), 1u);
  EXPECT_EQ(reply.To[0].Address, "bob@example.org");
  // The snippet ends without the line break that the full text from Read, checked below, keeps.
  EXPECT_EQ(reply.Snippet, "我們明天在會議室開會，請準時出席。");
  ASSERT_FALSE(reply.Defects.empty());
  // A guessed charset is noted as a defect of the message, so the guess can be told from a
  // declared one.
  EXPECT_NE(reply.Defects[0].find("big5"), std::string::npos) << reply.Defects[0];
  EXPECT_EQ(BySubject(store, "undated").Date, 1700000000);

  TIdMessage message;
  const TIdReadResult read = store.Read(reply.Id, message);
  ASSERT_EQ(read.Texts.size(), 1u);
  EXPECT_EQ(read.Texts[0].Text, "我們明天在會議室開會，請準時出席。\n");
}

// A sink that fails as the first attachment begins, as a full disk would.
class TFailingSink : public TIdAttachmentSink {
 public:
  // Thrown while Read is still working through the message file, which is when a descriptor could
  // be left open.
  void BeginAttachment(const TIdReadAttachment&) override { throw EIdException("disk full"); }
  void WriteAttachment(std::string_view) override {}
  void EndAttachment(const TIdReadAttachment&) override {}
};

size_t OpenFileCount() {
  // The iterator holds a descriptor of its own on this directory and counts it too. That happens
  // in each call, so two counts can be compared, though neither is exact by itself.
  const std::filesystem::directory_iterator entries("/proc/self/fd");
  return static_cast<size_t>(std::distance(begin(entries), end(entries)));
}

TEST_F(MailStoreTest, AReadWhoseSinkFailsLeavesNoFileOpen) {
  Put("default/INBOX", "cur", "1.a.host:2,S",
      SimpleMessage("attached", "a@x",
                    "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=b\n",
                    "--b\nContent-Type: text/plain\n\ntext\n--b\n"
                    "Content-Type: application/octet-stream\nContent-Disposition: attachment; "
                    "filename=a.bin\nContent-Transfer-Encoding: base64\n\nAAEC\n--b--\n"));
  TMailStore store(Root());
  store.Update();
  const int64_t id = BySubject(store, "attached").Id;
  // Taken after the Update, when the store already has its database open, so that only the reads
  // below can change it.
  const size_t before = OpenFileCount();
  TFailingSink sink;
  TIdMessage message;
  // Read must pass the sink's exception on each time; three attempts would show a descriptor left
  // behind by each of them.
  for (int attempt = 0; attempt < 3; ++attempt) {
    EXPECT_THROW(store.Read(id, message, &sink), EIdException);
  }
  EXPECT_EQ(OpenFileCount(), before);
}

// A file whose read fails (here one the kernel answers with EIO) is no
// empty message: the update tries it again later.
TEST(MessageExtract, AFileThatCannotBeReadIsNotTakenForAMessage) {
  TIdExtractedMessage message;
  // The file opens, but no memory is mapped at its beginning, so the first read fails. That has to
  // be told apart from a file that is merely empty.
  EXPECT_EQ(ExtractMessage("/proc/self/mem", message), TIdExtractStatus::Unreadable);
}

}  // namespace

namespace {

// The threads of a store as sets of subjects, whatever the ids.
std::set<std::set<std::string>> ThreadGroups(TMailStore& store) {
  // Thread ids depend on the order in which messages were indexed, so they serve only to gather
  // the subjects and are then dropped. This makes two stores comparable.
  std::map<int64_t, std::set<std::string>> byThread;
  for (const TMailFolder& folder : store.Folders()) {
    for (const TMailSummary& message : store.List(folder.Name)) {
      byThread[message.ThreadId].insert(message.Subject);
    }
  }
  std::set<std::set<std::string>> groups;
  for (auto& [thread, subjects] : byThread) groups.insert(std::move(subjects));
  return groups;
}

// After each new message, the store that has grown step by step must group its threads like one
// that sees the same files all at once. A late parent may join threads that were apart until then.
TEST_F(MailStoreTest, ThreadsKeptUpdateByUpdateAreThoseOfAFreshIndex) {
  struct TStep {
    const char* Subject;
    const char* Id;
    const char* Headers;
  };
  // Replies before their parents, a parent that never comes, a subject
  // join, a duplicate Message-ID.
  const std::vector<TStep> steps = {
      {"Re: plan c", "c@x", "In-Reply-To: <b@x>\nReferences: <a@x> <b@x>\n"},
      {"回覆：plan d", "d@x", "References: <missing@x>\n"},
      {"plan a", "a@x", ""},
      {"Re: plan e", "e@x", "In-Reply-To: <missing@x>\n"},
      {"Re: plan b", "b@x", "In-Reply-To: <a@x>\n"},
      {"Fwd: plan a", "f@x", ""},
      {"plan a again", "a@x", ""},
      {"other", "g@x", ""},
  };
  TMailStore store(Root());
  int number = 0;
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Subject);
    // The files are numbered from 1 in the order of the steps, so 3.x.host is "plan a", the one
    // removed at the end.
    Put("a/INBOX", "cur", std::to_string(++number) + ".x.host:2,S",
        SimpleMessage(step.Subject, step.Id, step.Headers));
    store.Update();
    TTempDir fresh;
    // Only the account's directory is copied, not the index beside it, so the second store has to
    // work the threads out from the messages.
    ASSERT_EQ(system(("cp -r '" + Root() + "/a' '" + fresh.Path() + "/'").c_str()), 0);
    TMailStore rebuilt(fresh.Path());
    rebuilt.Update();
    EXPECT_EQ(ThreadGroups(store), ThreadGroups(rebuilt));
  }
  // b and c hang on a by their headers, "Fwd: plan a" has none and joins by its subject, and "plan
  // a again" bears the same id as a. d and e meet only in the parent they both name, which never
  // arrives.
  EXPECT_EQ(ThreadGroups(store),
            (std::set<std::set<std::string>>{
                {"plan a", "Re: plan b", "Re: plan c", "Fwd: plan a", "plan a again"},
                {"回覆：plan d", "Re: plan e"},
                {"other"}}));
  // The thread's root goes: the rest stays together through the missing one.
  ASSERT_EQ(unlink((Root() + "/a/INBOX/cur/3.x.host:2,S").c_str()), 0);
  store.Update();
  TTempDir fresh;
  ASSERT_EQ(system(("cp -r '" + Root() + "/a' '" + fresh.Path() + "/'").c_str()), 0);
  TMailStore rebuilt(fresh.Path());
  rebuilt.Update();
  // Only agreement with the fresh index is asked for here, not a particular grouping.
  EXPECT_EQ(ThreadGroups(store), ThreadGroups(rebuilt));
}

}  // namespace
