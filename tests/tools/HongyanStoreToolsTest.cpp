// hongyan-index and hongyan-search run as programs over a small store:
// what they print, their JSON, paging and exit statuses.
#include <fcntl.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "maildir/IdMaildir.h"
#include "tests/support/TestSupport.h"

// Runs the two command line tools as child processes and checks their exit status, standard output
// and standard error against small maildir stores. RunTool does the fork, exec and capture for the
// whole file. StoreToolsTest gives a test its own temporary store of three messages, which the
// first index or search run has to index, so later steps in a test build on what earlier ones left
// behind. The last test mounts a file system of its own, to make writing the index fail in two
// ways.
extern char** environ;

namespace {

struct TToolRun {
  // Stays -1 when a signal ended the tool; real exit statuses are 0 to 255, so a crash can't pass
  // for one of them.
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// The program is run by path with exactly the environment given, so the developer's own locale,
// time zone or HONGYAN_STORE can't change a result. POSIX reverses the sign in TZ: CST-8 means
// eight hours ahead of UTC.
TToolRun RunTool(const char* program, std::vector<std::string> args,
                 const std::vector<std::string>& env = {"LANG=C.UTF-8", "TZ=CST-8"}) {
  TTempDir io;
  // Output goes to files, not pipes: the parent reads nothing until the child has ended, and a
  // full pipe would block both.
  const std::string out = io.File("out");
  const std::string err = io.File("err");
  args.insert(args.begin(), program);
  // The pointer arrays are made before the fork, which leaves the child only system calls to make.
  // The vectors they were made from must live until execve.
  std::vector<char*> argv = ExecPointers(args);
  std::vector<std::string> environment = env;
  std::vector<char*> envp = ExecPointers(environment);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    dup2(open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    execve(program, argv.data(), envp.data());
    // Reached only if execve fails. _exit skips the exit handlers and stdio buffers copied from
    // the test process, which exit would run and flush a second time.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  TToolRun run;
  run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.Out = ReadFileBytes(out);
  run.Err = ReadFileBytes(err);
  return run;
}

class StoreToolsTest : public ::testing::Test {
 protected:
  // The three messages differ in what the tests query: the first lies in new without flags and so
  // is unread, the second is flagged, seen and has a bare address as sender, the third hides
  // control characters in an encoded subject. The first writes 郵件 in traditional characters, the
  // second 邮件 in simplified ones.
  void SetUp() override {
    Put("default/INBOX", "new", "1.a.host",
        "From: =?UTF-8?B?546L5bCP5piO?= <wang@example.tw>\nTo: bob@example.org\n"
        "Subject: =?UTF-8?B?6YO15Lu25ris6Kmm?=\nDate: Tue, 15 Dec 2026 09:05:03 +0800\n"
        "Message-ID: <one@x>\n\n資訊系統的郵件內容\n");
    Put("default/INBOX", "cur", "2.b.host:2,FS",
        "From: bob@example.org\nSubject: Re: plans\nDate: Wed, 16 Dec 2026 10:00:00 +0000\n"
        "Message-ID: <two@x>\nIn-Reply-To: <one@x>\n\nsee the 邮件 soon\n");
    Put("work/工作", "cur", "3.c.host:2,S",
        "From: Carol <carol@example.net>\nSubject: =?UTF-8?Q?budget=1B=5D0;x=07?=\nDate: Mon, 14 Dec 2026 08:00:00 +0000\n\n"
        "numbers\n");
  }
  // Called twice for default/INBOX, so MakeMaildir has to accept a folder that already exists.
  void Put(const std::string& folder, const std::string& subdir, const std::string& name,
           const std::string& bytes) {
    MakeMaildir(dir_.File(folder));
    WriteFileBytes(dir_.File(folder + "/" + subdir + "/" + name), bytes);
  }
  TToolRun Search(std::vector<std::string> args) {
    args.insert(args.begin(), {"--store", dir_.Path()});
    return RunTool(HONGYAN_SEARCH, args);
  }

  TTempDir dir_;
};

TEST_F(StoreToolsTest, IndexSaysWhatChangedAndFailsClearly) {
  TToolRun run = RunTool(HONGYAN_INDEX, {"--store", dir_.Path()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // rfind with position 0 tests for a prefix; the elapsed time that follows differs from run to
  // run.
  EXPECT_EQ(run.Out.rfind("3 added, 0 changed, 0 removed in ", 0), 0u) << run.Out;
  // A message moved to another folder and marked seen counts as one changed, not as one added and
  // one removed. The deleted one gives the single removal.
  ASSERT_EQ(rename(dir_.File("default/INBOX/new/1.a.host").c_str(),
                   dir_.File("work/工作/cur/1.a.host:2,S").c_str()), 0);
  ASSERT_EQ(unlink(dir_.File("default/INBOX/cur/2.b.host:2,FS").c_str()), 0);
  run = RunTool(HONGYAN_INDEX, {"--store", dir_.Path()});
  EXPECT_EQ(run.Out.rfind("0 added, 1 changed, 1 removed in ", 0), 0u) << run.Out;

  run = RunTool(HONGYAN_INDEX, {"--store", dir_.Path(), "--rebuild"});
  EXPECT_EQ(run.ExitCode, 0);
  // A rebuild starts from nothing, so the two messages still in the store both count as added.
  EXPECT_EQ(run.Out.rfind("2 added, 0 changed, 0 removed", 0), 0u) << run.Out;
  EXPECT_NE(run.Err.find("moved aside"), std::string::npos) << run.Err;

  run = RunTool(HONGYAN_INDEX, {"--store", dir_.File("missing")});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("missing"), std::string::npos) << run.Err;
  EXPECT_EQ(RunTool(HONGYAN_INDEX, {"--bogus"}).ExitCode, 2);
  // The store from the environment.
  run = RunTool(HONGYAN_INDEX, {}, {"HONGYAN_STORE=" + dir_.Path()});
  EXPECT_EQ(run.Out.rfind("0 added, 0 changed, 0 removed", 0), 0u) << run.Out << run.Err;
}

// Both store tools answer --help, -h and --version alike and tell a bad
// option with their own name and usage; nothing touches a store.
TEST(StoreToolsCommandLine, HelpVersionAndBadUsage) {
  const struct {
    const char* program;
    std::string name;
  } tools[] = {{HONGYAN_INDEX, "hongyan-index"}, {HONGYAN_SEARCH, "hongyan-search"}};
  for (const auto& tool : tools) {
    SCOPED_TRACE(tool.name);
    const std::string usage = "Usage: " + tool.name + " [";
    for (const char* flag : {"--help", "-h"}) {
      // The store named here doesn't exist, yet the status must be 0: help has to be answered
      // before the store is opened.
      const TToolRun help = RunTool(tool.program, {flag, "--store", "/nonexistent"});
      EXPECT_EQ(help.ExitCode, 0);
      EXPECT_EQ(help.Out.rfind(usage, 0), 0u) << help.Out;
      EXPECT_EQ(help.Err, "");
    }
    const TToolRun version = RunTool(tool.program, {"--version"});
    EXPECT_EQ(version.ExitCode, 0);
    EXPECT_EQ(version.Out, tool.name + " 0.1.0\n");
    const TToolRun bad = RunTool(tool.program, {"--bogus"});
    EXPECT_EQ(bad.ExitCode, 2);
    EXPECT_EQ(bad.Out, "");
    EXPECT_EQ(bad.Err.rfind(tool.name + ": ", 0), 0u) << bad.Err;
    EXPECT_NE(bad.Err.find("\n" + usage), std::string::npos) << bad.Err;
  }
}

TEST_F(StoreToolsTest, SearchPrintsLinesPathsCountsAndJson) {
  // No index run comes first, so this search must build the index itself. Either spelling of the
  // word finds both messages, newest first.
  TToolRun run = Search({"郵件"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  // Local time (UTC+8), the sender's name or address, subject, folder.
  EXPECT_EQ(run.Out,
            "2026-12-16 18:00  bob@example.org  Re: plans  default/INBOX\n"
            "2026-12-15 09:05  王小明  郵件測試  default/INBOX\n");
  // Control characters of a message never reach the terminal.
  EXPECT_EQ(Search({"budget"}).Out, "2026-12-14 16:00  Carol  budget?]0;x?  work/工作\n");

  // Oldest first puts the message of 15 December ahead of that of 16 December; offset 1 skips it
  // and limit 1 leaves the second. --no-update relies on the index made by the searches above.
  run = Search({"--sort", "oldest", "--paths", "--no-update", "--limit", "1", "--offset", "1", "邮件"});
  EXPECT_EQ(run.Out, dir_.File("default/INBOX/cur/2.b.host:2,FS") + "\n");
  EXPECT_EQ(Search({"--count", "is:unread"}).Out, "1\n");
  EXPECT_EQ(Search({"--count", "nothing-matches-this"}).Out, "0\n");
  // Without a query all three messages match; the offset takes one off, and the limit of 5 cuts
  // nothing, which leaves 2.
  EXPECT_EQ(Search({"--count", "--offset", "1", "--limit", "5"}).Out, "2\n");

  run = Search({"--json", "is:flagged"});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const nlohmann::json list = nlohmann::json::parse(run.Out);
  ASSERT_EQ(list.size(), 1u);
  const nlohmann::json& message = list[0];
  EXPECT_EQ(message["path"], dir_.File("default/INBOX/cur/2.b.host:2,FS"));
  EXPECT_EQ(message["folder"], "default/INBOX");
  EXPECT_EQ(message["message_id"], "two@x");
  // JSON gives the date in UTC, while the printed line for the same message shows 18:00 local
  // time.
  EXPECT_EQ(message["date"], "2026-12-16T10:00:00Z");
  EXPECT_EQ(message["from"], (nlohmann::json{{"name", ""}, {"address", "bob@example.org"}}));
  EXPECT_EQ(message["to"], nlohmann::json::array());
  EXPECT_EQ(message["subject"], "Re: plans");
  EXPECT_EQ(message["flags"], "FS");
  EXPECT_TRUE(message["thread"].is_number());
  EXPECT_EQ(message["attachments"], nlohmann::json::array());
  EXPECT_NE(message["snippet"].get<std::string>().find("邮件"), std::string::npos);
}

// The query is read and the lines are printed in the terminal's character
// set, the locale's: on zh_TW.UTF-8 that is UTF-8 although mail goes out
// in Big5 there.
TEST_F(StoreToolsTest, SearchTalksInTheLocalesCharacterSet) {
  const struct {
    const char* locale;
    const char* query;
    const char* sender;
    const char* subject;
  } cases[] = {
      {"LANG=zh_TW.UTF-8", "郵件", "王小明", "郵件測試"},
      {"LC_ALL=zh_TW.UTF-8", "郵件", "王小明", "郵件測試"},
      {"LANG=zh_TW.Big5", "\xB6\x6C\xA5\xF3", "\xA4\xFD\xA4\x70\xA9\xFA",
       "\xB6\x6C\xA5\xF3\xB4\xFA\xB8\xD5"},
  };
  for (const auto& c : cases) {
    const TToolRun run =
        RunTool(HONGYAN_SEARCH, {"--store", dir_.Path(), c.query}, {c.locale, "TZ=CST-8"});
    ASSERT_EQ(run.ExitCode, 0) << c.locale << ": " << run.Err;
    // Looks for one line within the output, without its date, because the query also finds the
    // second message.
    EXPECT_NE(run.Out.find(std::string("  ") + c.sender + "  " + c.subject + "  default/INBOX\n"),
              std::string::npos)
        << c.locale << ": " << run.Out;
  }
  // A UTF-8 query from a script run under "C" still finds the messages.
  EXPECT_EQ(RunTool(HONGYAN_SEARCH, {"--store", dir_.Path(), "--count", "郵件"}, {"LANG=C"}).Out,
            "2\n");
}

// Status 2 stands for a bad option or a query that can't be parsed, 1 for a store that can't be
// opened. Said is a word that standard error must contain.
TEST_F(StoreToolsTest, SearchExitStatuses) {
  struct TCase {
    std::vector<std::string> Args;
    int ExitCode;
    const char* Said;
  };
  const std::vector<TCase> cases = {
      {{"from:"}, 2, "character"},
      {{"(a OR"}, 2, "character"},
      {{"after:2026-13-40"}, 2, "character"},
      {{"--sort", "sideways", "x"}, 2, "sort"},
      {{"--limit", "-1", "x"}, 2, "limit"},
      {{"--json", "--paths", "x"}, 2, "excludes"},
      {{"--bogus"}, 2, "bogus"},
  };
  for (const TCase& test : cases) {
    const TToolRun run = Search(test.Args);
    EXPECT_EQ(run.ExitCode, test.ExitCode) << test.Args[0];
    EXPECT_NE(run.Err.find(test.Said), std::string::npos) << run.Err;
  }
  const TToolRun missing = RunTool(HONGYAN_SEARCH, {"--store", dir_.File("none"), "x"});
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(Search({"--help"}).ExitCode, 0);
}

// A store on a small file system of its own: full, then read-only. Needs
// root (mount); skipped elsewhere.
TEST(StoreToolsFaults, AFullDiskOrAReadOnlyStoreFailsClearlyAndKeepsTheIndex) {
  TTempDir dir;
  const std::string mountPoint = dir.File("fs");
  mkdir(mountPoint.c_str(), 0700);
  // The user is checked first, so mount isn't even tried without root.
  if (geteuid() != 0 ||
      system(("mount -t tmpfs -o size=2m tmpfs '" + mountPoint + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small file system here";
  }
  // Unmounts on every way out, a failed ASSERT included. Declared after dir, it is destroyed
  // before it, so the mount is gone when the temporary directory's turn comes.
  struct TUnmount {
    std::string Path;
    ~TUnmount() { (void)!system(("umount '" + Path + "'").c_str()); }
  } unmount{mountPoint};
  const std::string store = mountPoint + "/store";
  MakeMaildir(store + "/default/INBOX");
  for (int i = 0; i < 3; ++i) {
    WriteFileBytes(store + "/default/INBOX/cur/" + std::to_string(i) + ".x:2,S",
                   "Subject: small " + std::to_string(i) + "\n\nhello\n");
  }
  const std::vector<std::string> env = {"LANG=C.UTF-8", "HONGYAN_STORE=" + store};
  EXPECT_EQ(RunTool(HONGYAN_INDEX, {}, env).ExitCode, 0);
  // Messages of words all different, half the file system: their index
  // needs more than the rest.
  for (int i = 0; i < 80; ++i) {
    std::string words;
    // The numbers run from 0 to 95999 without a repeat, so each word is a new term for the index.
    // A message comes to about 8.4 KB at most, which takes three pages of 4 KB on tmpfs, or nearly
    // 1 MB for all 80.
    for (int j = 0; j < 1200; ++j) words += "w" + std::to_string(i * 1200 + j) + " ";
    WriteFileBytes(store + "/default/INBOX/cur/big" + std::to_string(i) + ".x:2,S",
                   "Subject: big\n\n" + words + "\n");
  }
  TToolRun run = RunTool(HONGYAN_INDEX, {}, env);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("full"), std::string::npos) << run.Err;
  // --no-update keeps the search from trying the failed update again; the 3 must come from the
  // index as it was before the disk filled up.
  run = RunTool(HONGYAN_SEARCH, {"--no-update", "--count", "small"}, env);
  EXPECT_EQ(run.Out, "3\n") << run.Err;

  // Frees the space again, so that the next failure can only come from the read-only mount.
  for (int i = 0; i < 80; ++i) {
    unlink((store + "/default/INBOX/cur/big" + std::to_string(i) + ".x:2,S").c_str());
  }
  // Has to be written before the remount. It matches "small" but never gets indexed, so a count of
  // 3 and not 4 shows that the old index answered.
  WriteFileBytes(store + "/default/INBOX/cur/new.x:2,S", "Subject: small new\n\nhello\n");
  ASSERT_EQ(system(("mount -o remount,ro '" + mountPoint + "'").c_str()), 0);
  run = RunTool(HONGYAN_INDEX, {}, env);
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_NE(run.Err.find("read-only"), std::string::npos) << run.Err;
  run = RunTool(HONGYAN_SEARCH, {"--no-update", "--count", "small"}, env);
  EXPECT_EQ(run.Out, "3\n") << run.Err;
  // Searching updates nothing there, says so, and answers from the index.
  run = RunTool(HONGYAN_SEARCH, {"--count", "small"}, env);
  // The same failed update that ends the index tool with 1 is only a warning for a search, which
  // can still answer.
  EXPECT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Out, "3\n");
  EXPECT_NE(run.Err.find("read-only"), std::string::npos) << run.Err;
}

}  // namespace
