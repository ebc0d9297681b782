// The store while others work on it: a second program delivering,
// flagging, moving and removing messages during updates, and a thread
// reading while another updates. Afterwards the index holds every file
// once and nothing else.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/IdMailStore.h"
#include "store/IdMaildirScan.h"
#include "tests/store/MailStoreTestSupport.h"

// posix_spawn takes the child's environment as an argument, and StartPython hands on this
// process's own through environ.
extern char** environ;

namespace {

// Delivers through tmp/ into new/, then keeps changing what is there: new/
// to cur/ with flags, flags again, moves between the two folders, removals.
constexpr const char* kWriter = R"py(
import os, random, sys, time
root, count = sys.argv[1], int(sys.argv[2])
folders = ['default/INBOX', 'default/Archive']
for f in folders:
    for d in ('cur', 'new', 'tmp'):
        os.makedirs(os.path.join(root, f, d), exist_ok=True)
rng = random.Random(5)
live = []
for i in range(count):
    name = '%d.M%dP%d.writer' % (1700000000 + i, i, os.getpid())
    tmp = os.path.join(root, 'default/INBOX/tmp', name)
    with open(tmp, 'w') as f:
        f.write('From: w@example.org\nSubject: message %d\nMessage-ID: <%d@w>\n\nbody %d\n' % (i, i, i))
    os.rename(tmp, os.path.join(root, 'default/INBOX/new', name))
    live.append(('default/INBOX', 'new', name, ''))
    for _ in range(2):
        k = rng.randrange(len(live))
        folder, sub, n, info = live[k]
        old = os.path.join(root, folder, sub, n + info)
        action = rng.random()
        if action < 0.5:
            info = ':2,' + ''.join(sorted(rng.sample('FRS', rng.randrange(1, 4))))
            new = os.path.join(root, folder, 'cur', n + info)
            os.rename(old, new)
            live[k] = (folder, 'cur', n, info)
        elif action < 0.8:
            other = folders[1 - folders.index(folder)]
            os.rename(old, os.path.join(root, other, sub, n + info))
            live[k] = (other, sub, n, info)
        elif action < 0.9:
            os.unlink(old)
            live.pop(k)
    if i % 50 == 0:
        time.sleep(0.001)
)py";

// The pointers lead into the strings of argv, so they are gathered only once argv is complete; a
// later insertion could move the strings and leave them dangling. The list ends with a null
// pointer, as the called program expects. The result is -1 when nothing was started, otherwise a
// child that the caller must reap with waitpid.
pid_t StartPython(const std::string& script, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {HONGYAN_PYTHON, "-c", script};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, HONGYAN_PYTHON, nullptr, nullptr, pointers.data(), environ) != 0) return -1;
  return pid;
}

// folder/subdir/file name of every message file on disk and in the index.
std::multiset<std::string> FilesOnDisk(const std::string& root) {
  std::multiset<std::string> files;
  for (const std::string& folder : FindMaildirs(root)) {
    for (const TIdMaildirEntry& entry : ListMaildir(root + "/" + folder)) {
      // Info is the flag suffix of the file name, so a file whose flags changed counts as a
      // different entry until the index has followed.
      files.insert(folder + "/" + entry.Subdir + "/" + entry.Name + entry.Info);
    }
  }
  return files;
}

// Cuts the root and the slash after it from each path, so that /tmp/t/a/INBOX/cur/1 under /tmp/t
// becomes a/INBOX/cur/1, the form FilesOnDisk gives. A multiset keeps a message listed twice as
// two entries, which a set would hide.
std::multiset<std::string> FilesInIndex(const TMailStore& store) {
  std::multiset<std::string> files;
  for (const TMailFolder& folder : store.Folders()) {
    for (const TMailSummary& message : store.List(folder.Name)) {
      files.insert(message.Path.substr(store.Root().size() + 1));
    }
  }
  return files;
}

TEST(StoreConcurrencyTest, SecondProgramWritingDuringUpdatesLosesAndDuplicatesNothing) {
  TTempDir dir;
  MakeMaildir(dir.Path() + "/default/INBOX");
  TMailStore store(dir.Path());
  const pid_t writer = StartPython(kWriter, {dir.Path(), "1500"});
  ASSERT_GT(writer, 0);
  int updates = 0;
  int status = 0;
  // With WNOHANG, waitpid gives 0 as long as the writer runs, so the updates overlap its work. The
  // call that ends the loop also reaps the writer and fills in status.
  while (waitpid(writer, &status, WNOHANG) == 0) {
    store.Update();
    ++updates;
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The last update in the loop may have read a folder before the writer's final rename or
  // removal. This one runs with the files at rest, so the index and the disk can be compared
  // exactly.
  store.Update();
  // A writer that was done after a single update would have tested hardly any overlap.
  EXPECT_GT(updates, 1);
  EXPECT_EQ(FilesInIndex(store), FilesOnDisk(dir.Path()));
  // Each message once: the writer's Message-IDs are unique.
  std::set<std::string> ids;
  for (const TMailFolder& folder : store.Folders()) {
    for (const TMailSummary& message : store.List(folder.Name)) {
      EXPECT_TRUE(ids.insert(message.MessageId).second) << message.MessageId;
      // The writer puts the same number in both headers: 12@w has to come with the subject
      // "message 12". A mismatch means that the fields of two messages were mixed.
      EXPECT_EQ(message.Subject, "message " + message.MessageId.substr(0, message.MessageId.find('@')));
    }
  }
}

TEST(StoreConcurrencyTest, ReadsRunOnAnotherThreadWhileUpdatesAndFlagChangesRun) {
  TTempDir dir;
  for (int i = 0; i < 300; ++i) {
    // Odd numbers go to a/INBOX and even ones to a/Sent, 150 each. The suffix ":2," has no letters
    // after it, so all 300 start unread.
    PutMessage(dir.Path(), i % 2 ? "a/INBOX" : "a/Sent", "cur", std::to_string(i) + ".x.host:2,",
               SimpleMessage("subject " + std::to_string(i), std::to_string(i) + "@x"));
  }
  TMailStore store(dir.Path());
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  store.Subscribe([&](const TMailChange&) { ++changes; });
  // A plain string is enough here: while the reader runs only that thread touches it, and the main
  // thread looks at it after join.
  std::string failure;
  std::thread reader([&] {
    // An exception that left the thread function would end the whole test program, so it is turned
    // into a failure text.
    try {
      while (!done) {
        int64_t total = 0;
        for (const TMailFolder& folder : store.Folders()) {
          total += folder.Total;
          for (const TMailSummary& message : store.List(folder.Name, TMailSort::OldestFirst, 0, 20)) {
            if (message.Subject.rfind("subject ", 0) != 0) failure = "bad row " + message.Subject;
          }
        }
        // During the first update the folders may show fewer than 300 messages, but a higher sum
        // would mean that a message was counted twice.
        if (total > 300) failure = "more messages than files";
      }
    } catch (const std::exception& error) {
      failure = error.what();
    }
  });
  store.Update();
  // The list is taken once, before the loop changes flags, and its limit of 50 fixes how many
  // messages become read.
  for (const TMailSummary& message : store.List("a/INBOX", TMailSort::NewestFirst, 0, 50)) {
    store.SetFlags(message.Id, "S");
  }
  store.Update();
  // The reader loops until it sees this, so join would wait forever without it.
  done = true;
  reader.join();
  EXPECT_EQ(failure, "");
  // One report for each of the 50 flag changes, and at least one more from the updates.
  EXPECT_GE(changes.load(), 51);
  // 300 unread messages less the 50 marked with S. Every message is in one of the two folders, so
  // the sum holds in whichever order Folders() lists them.
  EXPECT_EQ(store.Folders()[0].Unread + store.Folders()[1].Unread, 250);
}

}  // namespace
