/*
 * Turns the account file into a list of receiving jobs. ReceivingAccounts asks for the names, then
 * ReceivingAccountOf makes of each name a ready entry, an entry with only a Problem, or nothing.
 * Errors thrown as EIdAccountError end up as Problem text, so one unreadable group does not hide
 * the accounts after it.
 */
#include "mailbox/ReceivingAccounts.h"

#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "account/IdAccountFile.h"

namespace {

// The sync and the fetch take the same words.
std::vector<std::string> ArgumentsOf(const std::string& name, const std::string& path,
                                     const std::string& storeRoot) {
  return {"--progress", "--account", name, "--config", path, "--store", storeRoot};
}

// The account's entry, or nothing when it has no receiving server.
std::optional<TReceivingAccount> ReceivingAccountOf(const std::string& name,
                                                    const std::string& path,
                                                    const std::string& storeRoot) {
  TReceivingAccount entry;
  entry.Name = name;
  // Checked before the file is read; a refused name returns with no arguments.
  if (const std::string reason = AccountNameReason(name); !reason.empty()) {
    entry.Problem = reason;
    return entry;
  }
  std::optional<TIdAccount> account;
  try {
    // The [account] group is asked for by an empty name, while the entry and its arguments keep
    // "default".
    account = ReadAccountFile(path, name == "default" ? "" : name, true);
  } catch (const EIdAccountError& error) {
    entry.Problem = error.what();
    return entry;
  }
  if (!account || (!account->IMAPHost && !account->POP3Host)) return std::nullopt;
  entry.Kind = account->IMAPHost ? TReceiveKind::IMAP : TReceiveKind::POP3;
  entry.Arguments = ArgumentsOf(name, path, storeRoot);
  return entry;
}

}  // namespace

std::vector<TReceivingAccount> ReceivingAccounts(const std::string& path,
                                                 const std::string& storeRoot) {
  struct stat status {};
  // Only an empty path or ENOENT means no accounts. Another stat failure goes on to AccountNames,
  // whose error is then reported.
  if (path.empty() || (::stat(path.c_str(), &status) != 0 && errno == ENOENT)) return {};
  std::vector<std::string> names;
  try {
    names = AccountNames(path);
  } catch (const EIdAccountError& error) {
    TReceivingAccount unread;
    unread.Problem = error.what();
    return {unread};
  }
  std::vector<TReceivingAccount> accounts;
  for (const std::string& name : names) {
    if (std::optional<TReceivingAccount> entry = ReceivingAccountOf(name, path, storeRoot)) {
      accounts.push_back(std::move(*entry));
    }
  }
  return accounts;
}
