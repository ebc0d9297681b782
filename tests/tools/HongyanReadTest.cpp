// hongyan-read run as a program: exit statuses, the JSON object, text in
// the locale's character set, and attachments saved only inside the folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

// ExitCode stays -1 when the program could not be started and becomes -1 when a signal ended it,
// so neither can pass for the statuses 0, 1 and 2 that the tests expect.
struct TReadRun {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

// Runs hongyan-read with args, input on standard input, and only the
// locale variables given in env.
TReadRun RunRead(const std::vector<std::string>& args, const std::string& input = "",
                 const std::vector<std::string>& env = {"LANG=C.UTF-8"}) {
  // The three streams go through files in a folder of this run's own, not through pipes. The
  // parent can therefore wait for the exit first and read afterwards, however much the program
  // writes, with neither side blocked on a full pipe.
  TTempDir io;
  WriteFileBytes(io.File("in"), input);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child carries these out in the order added, before the program starts. The path may be a
  // temporary string because addopen keeps its own copy.
  posix_spawn_file_actions_addopen(&actions, 0, io.File("in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, io.File("out").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, io.File("err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv = {HONGYAN_READ};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argvPointers = ExecPointers(argv);
  // env is const while the exec interface takes pointers to plain char, so the pointers are made
  // from a copy that lives until the program has started.
  std::vector<std::string> envCopy = env;
  std::vector<char*> envPointers = ExecPointers(envCopy);
  pid_t pid = 0;
  TReadRun run;
  if (posix_spawn(&pid, HONGYAN_READ, &actions, nullptr, argvPointers.data(),
                  envPointers.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  run.Out = ReadFileBytes(io.File("out"));
  run.Err = ReadFileBytes(io.File("err"));
  return run;
}

// The message behind all three tests: encoded words, a raw escape sequence in the subject, an
// address group in To, a Big5 text and three attachments. Their names are a path leading upwards,
// one with an encoded CR LF, and one that a test puts in the folder beforehand. The sizes and
// digests expected below are of the decoded contents, so a changed attachment needs new ones.
const std::string kMessage =
    "From: =?UTF-8?B?5byg5LiJ?= <zhang@example.com>\r\n"
    "To: Team: a@example.com, \"B\" <b@example.com>;\r\n"
    "Subject: =?UTF-8?Q?=E5=A0=B1=E5=91=8A?= \x1b]0;evil\x07\r\n"
    "Date: Tue, 15 Dec 2026 09:05:03 +0800\r\n"
    "Message-ID: <m1@example.com>\r\n"
    "Content-Type: multipart/mixed; boundary=b\r\n"
    "\r\n"
    "--b\r\n"
    "Content-Type: text/plain; charset=Big5\r\n"
    "\r\n"
    "\xA4\xA4\xA4\xE5\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream; name=\"../../up.txt\"\r\n"
    "Content-Transfer-Encoding: base64\r\n"
    "\r\n"
    "aGVsbG8=\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream\r\n"
    "Content-Disposition: attachment; filename*=UTF-8''a%0D%0Ab.txt\r\n"
    "\r\n"
    "second\r\n"
    "--b\r\n"
    "Content-Type: application/octet-stream; name=\"taken.txt\"\r\n"
    "\r\n"
    "third\r\n"
    "--b--\r\n";

TEST(HongyanReadTest, ExitStatuses) {
  TTempDir dir;
  WriteFileBytes(dir.File("m.eml"), kMessage);
  // Status 1 means the input could not be read, be it missing or a folder; 2 means the command
  // line was wrong. A folder for attachments that does not exist counts as the second kind.
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{dir.File("m.eml")}, 0},
      {{"--json", dir.File("m.eml")}, 0},
      {{"--help"}, 0},
      {{dir.File("missing.eml")}, 1},
      {{dir.Path()}, 1},
      {{}, 2},
      {{"--bogus", dir.File("m.eml")}, 2},
      {{dir.File("m.eml"), dir.File("m.eml")}, 2},
      {{"--save-attachments"}, 2},
      {{"--save-attachments", dir.File("no-such-folder"), dir.File("m.eml")}, 2},
  };
  for (const auto& c : cases) {
    const TReadRun run = RunRead(c.args);
    std::string joined;
    for (const std::string& arg : c.args) joined += arg + " ";
    EXPECT_EQ(run.ExitCode, c.exitCode) << joined << "\n" << run.Err;
    if (c.exitCode != 0) {
      EXPECT_NE(run.Err, "") << joined;
    }
  }
  // A damaged message is still read.
  EXPECT_EQ(RunRead({"-"}, "Content-Type: multipart/mixed; boundary=x\n\n--x\n\ncut").ExitCode, 0);
}

TEST(HongyanReadTest, JsonObjectAndSavedAttachments) {
  TTempDir outside;
  TTempDir dir;
  // Put there before the run, so the attachment of the same name has to become taken-2.txt and
  // this content has to survive.
  WriteFileBytes(dir.File("taken.txt"), "keep me");
  const TReadRun run = RunRead({"--json", "--save-attachments", dir.Path(), "-"}, kMessage);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const nlohmann::json json = nlohmann::json::parse(run.Out);
  // "name" repeats what the message says, while "saved_as" shows the name made for the disk:
  // "../../up.txt" turns into "_._up.txt", and the CR LF in "a\r\nb.txt" is dropped to give
  // "ab.txt". The group name "Team" does not appear; its two members are listed like ordinary
  // addresses.
  const nlohmann::json expected = {
      {"subject", "報告 \x1b]0;evil\x07"},
      {"from", {{{"name", "张三"}, {"address", "zhang@example.com"}}}},
      {"to",
       {{{"name", ""}, {"address", "a@example.com"}}, {{"name", "B"}, {"address", "b@example.com"}}}},
      {"cc", nlohmann::json::array()},
      {"reply_to", nlohmann::json::array()},
      {"date", "2026-12-15T09:05:03+08:00"},
      {"message_id", "m1@example.com"},
      {"text", {{{"content_type", "text/plain"}, {"charset", "big5"}, {"text", "中文"}}}},
      {"attachments",
       {{{"name", "../../up.txt"},
         {"content_type", "application/octet-stream"},
         {"size", 5},
         {"sha256", "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824"},
         {"saved_as", dir.File("_._up.txt")}},
        {{"name", "a\r\nb.txt"},
         {"content_type", "application/octet-stream"},
         {"size", 6},
         {"sha256", "16367aacb67a4a017c8da8ab95682ccb390863780f7114dda0a0e0c55644c7c4"},
         {"saved_as", dir.File("ab.txt")}},
        {{"name", "taken.txt"},
         {"content_type", "application/octet-stream"},
         {"size", 5},
         {"sha256", "b1e99324505bd32da0e1f85dcf5e19a09db0481e8a15f62c41eb320304a8e927"},
         {"saved_as", dir.File("taken-2.txt")}}}},
      {"defects", nlohmann::json::array()},
  };
  EXPECT_EQ(json, expected);
  // The keys in the documented order.
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(run.Out);
  // nlohmann::json sorts its keys, so the comparison above cannot see their order; ordered_json
  // keeps them as they were written.
  std::vector<std::string> keys;
  for (const auto& item : ordered.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"subject", "from", "to", "cc", "reply_to", "date",
                                            "message_id", "text", "attachments", "defects"}));
  EXPECT_EQ(ReadFileBytes(dir.File("_._up.txt")), "hello");
  EXPECT_EQ(ReadFileBytes(dir.File("ab.txt")), "second");
  EXPECT_EQ(ReadFileBytes(dir.File("taken.txt")), "keep me");
  EXPECT_EQ(ReadFileBytes(dir.File("taken-2.txt")), "third");

  // Without the folder nothing is saved.
  const nlohmann::json unsaved = nlohmann::json::parse(RunRead({"--json", "-"}, kMessage).Out);
  // The key is still present and holds null, so a consumer can look it up without knowing whether
  // a folder was given.
  for (const auto& attachment : unsaved["attachments"]) EXPECT_TRUE(attachment["saved_as"].is_null());
  // Absent fields.
  const nlohmann::json bare = nlohmann::json::parse(RunRead({"--json", "-"}, "\nbody").Out);
  // An absent subject is an empty string, whereas an absent date or message id is null.
  EXPECT_EQ(bare["subject"], "");
  EXPECT_TRUE(bare["date"].is_null());
  EXPECT_TRUE(bare["message_id"].is_null());
}

TEST(HongyanReadTest, TextInTheLocalesCharacterSet) {
  // Whether the locale is installed or only named: a Traditional Chinese
  // system in UTF-8 prints UTF-8, whatever code page its mail goes out in.
  struct TCase {
    // A whole NAME=value entry, which becomes the program's entire environment. The other members
    // are the bytes expected on standard output in that locale's character set.
    std::string locale;
    std::string subject, text, savedAs;
  };
  const TCase cases[] = {
      {"LANG=zh_TW.Big5", "\xB3\xF8\xA7i", "\xA4\xA4\xA4\xE5", "\xA5\xBB"},
      {"LANG=zh_TW.UTF-8", "報告", "中文", "本"},
      {"LC_ALL=zh_TW.UTF-8", "報告", "中文", "本"},
      {"LANG=C.UTF-8", "報告", "中文", "本"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.locale);
    TTempDir dir;
    // The folder is created under its UTF-8 name in each round. In the Big5 round the printed path
    // must still be in Big5, so the path on disk and the path shown differ in bytes.
    const std::string folder = dir.File("本");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const TReadRun run = RunRead({"--save-attachments", folder, "-"}, kMessage, {c.locale});
    ASSERT_EQ(run.ExitCode, 0) << run.Err;
    // The subject's escape sequence is shown, not obeyed.
    EXPECT_NE(run.Out.find("Subject: " + c.subject + " ?]0;evil?\n"), std::string::npos)
        << run.Out;
    EXPECT_NE(run.Out.find("\n" + c.text + "\n"), std::string::npos) << run.Out;
    EXPECT_NE(run.Out.find("Date: 2026-12-15T09:05:03+08:00\n"), std::string::npos);
    EXPECT_NE(run.Out.find("Attachment: taken.txt (application/octet-stream, 5 bytes) saved as "),
              std::string::npos)
        << run.Out;
    // The printed name has one question mark for the CR and one for the LF, unlike the saved name,
    // which drops both. The backslash only keeps the two marks apart in the source.
    EXPECT_NE(run.Out.find("Attachment: a?\?b.txt (application/octet-stream, 6 bytes)"),
              std::string::npos);
    EXPECT_NE(run.Out.find("/" + c.savedAs + "/taken.txt\n"), std::string::npos)
        << run.Out;
  }
}

}  // namespace
