#include "mailbox/ReceivingAccounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace {

using TArgs = std::vector<std::string>;

TArgs ArgsOf(const std::string& name, const std::string& path) {
  return {"--progress", "--account", name, "--config", path, "--store", "/store"};
}

// Each account with a receiving server, in file order, with the program's
// words; the others are left out, and one the tools could not read is
// listed with why.
TEST(ReceivingAccounts, EachAccountWithAReceivingServerInFileOrder) {
  TTempDir dir;
  const std::string path = dir.File("hongyan.conf");
  const auto imap = [&](const std::string& name) {
    return TReceivingAccount{name, TReceiveKind::IMAP, ArgsOf(name, path), ""};
  };
  const auto pop3 = [&](const std::string& name) {
    return TReceivingAccount{name, TReceiveKind::POP3, ArgsOf(name, path), ""};
  };
  const struct {
    const char* name;
    std::string text;
    std::vector<TReceivingAccount> expected;
  } cases[] = {
      {"no accounts", "[window]\ngeometry = 1\n", {}},
      {"sending only", "[account]\nhost = smtp.example.org\n", {}},
      {"the [account] group is default", "[account]\nimap_host = imap.example.org\n",
       {imap("default")}},
      {"two kinds, file order",
       "[account work]\npop3_host = pop.work\n[account]\nimap_host = i\n"
       "[account home]\nhost = smtp.home\n[account 工作]\nimap_host = x\n",
       {pop3("work"), imap("default"), imap("工作")}},
      {"both servers: the sync", "[account]\npop3_host = p\nimap_host = i\n", {imap("default")}},
      {"a group given twice is one account",
       "[account a]\nhost = h\n[account b]\nimap_host = i\n[account a]\npop3_host = p\n",
       {pop3("a"), imap("b")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(path, c.text);
    EXPECT_EQ(ReceivingAccounts(path, "/store"), c.expected);
  }
}

TEST(ReceivingAccounts, AnAccountThatCannotBeReceivedSaysWhy) {
  TTempDir dir;
  const std::string path = dir.File("hongyan.conf");
  EXPECT_TRUE(ReceivingAccounts(path, "/store").empty()) << "no file, no accounts";
  EXPECT_TRUE(ReceivingAccounts("", "/store").empty());

  // A bad key spoils its own account only; a name that is no store folder
  // is never given to the tools.
  WriteFileBytes(path,
                 "[account work]\nimap_host = i\nimap_port = many\n"
                 "[account ../up]\nimap_host = i\n"
                 "[account home]\npop3_host = p\n");
  const std::vector<TReceivingAccount> accounts = ReceivingAccounts(path, "/store");
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].Name, "work");
  EXPECT_NE(accounts[0].Problem.find("imap_port"), std::string::npos) << accounts[0].Problem;
  EXPECT_TRUE(accounts[0].Arguments.empty());
  EXPECT_EQ(accounts[1].Name, "../up");
  EXPECT_NE(accounts[1].Problem.find("dot"), std::string::npos) << accounts[1].Problem;
  EXPECT_TRUE(accounts[1].Arguments.empty());
  EXPECT_EQ(accounts[2], (TReceivingAccount{"home", TReceiveKind::POP3, ArgsOf("home", path), ""}));

  // A password that others may read spoils every account, as for the tools.
  WriteFileBytes(path, "[account]\nimap_host = i\npassword = x\n");
  ::chmod(path.c_str(), 0644);
  const std::vector<TReceivingAccount> open = ReceivingAccounts(path, "/store");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_NE(open[0].Problem.find("chmod 600"), std::string::npos) << open[0].Problem;
}

}  // namespace
