#pragma once

#include <string>
#include <vector>

// How an account's mail comes in: the IMAP sync (hongyan-sync) or the POP3
// fetch (hongyan-fetch).
enum class TReceiveKind { IMAP, POP3 };

// One account that 收信 receives, and how.
struct TReceivingAccount {
  std::string Name;  // "default" for the [account] group, else NAME of [account NAME]
  TReceiveKind Kind = TReceiveKind::IMAP;
  // The arguments of the program of the kind, the same for both:
  // `--progress --account NAME --config FILE --store DIR` (both tools name
  // the [account] group "default").
  std::vector<std::string> Arguments;
  // Why the account cannot be received (its group cannot be read, or its
  // name is no store folder); empty when it can. Such an account has no
  // arguments.
  std::string Problem;

  bool operator==(const TReceivingAccount&) const = default;
};

// Each account of the account file at path that names a receiving server
// (imap_host, else pop3_host: an account with both is synced), in file
// order, received into the store at storeRoot. An account whose group the
// tools could not read is listed with its Problem, so that 收信 reports it.
// None when the file does not exist; a file that exists but cannot be read
// gives a single entry with the reason and no name.
std::vector<TReceivingAccount> ReceivingAccounts(const std::string& path,
                                                 const std::string& storeRoot);
