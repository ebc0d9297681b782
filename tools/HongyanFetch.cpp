// hongyan-fetch: downloads every message of a POP3 mailbox into a Maildir.
// A message is deleted on the server only once its file is complete in
// new/ and its unique id recorded, so no failure loses a message and a
// rerun fetches the rest without duplicates. Messages are made durable in
// batches, so that the disk is flushed once for many of them. Exit status:
// 0 when every message is in the Maildir (and, without --keep, deleted on
// the server), 1 on any failure, 2 for bad usage.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/IdAccountFile.h"
#include "account/IdPassword.h"
#include "maildir/IdMaildir.h"
#include "maildir/IdMaildirBatch.h"
#include "maildir/IdMaildirFile.h"
#include "maildir/IdSpecialFolders.h"
#include "net/IdSocks.h"
#include "net/IdTLSPolicy.h"
#include "platform/IdException.h"
#include "pop3/IdPOP3.h"
#include "maildir/IdStoreRoot.h"
#include "tools/SecretStorePassword.h"
#include "tools/TerminalPassword.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr const char* kRecordName = ".hongyan-fetch-uidl";

HONGYAN_DECLARE_EXCEPTION(TUsageError, EIdException);

struct TOptions {
  std::string Host;
  std::optional<int> Port;
  std::string User;
  std::string TLS = "auto";
  std::string CAFile;
  std::string Auth = "auto";
  std::string Maildir;
  bool Keep = false;
  int Timeout = 300000;
  bool Progress = false;
  std::string TraceFile;
  std::string PasswordFile;
  std::string PasswordCommand;
  std::optional<std::string> ProxyUrl;
  TIdSocksInfo Proxy;
  // --account: the account file's receiving keys fill what the command
  // line leaves unset, and the messages go into <store>/NAME/INBOX.
  std::string Account;
  std::string ConfigFile;
  std::string Store;
  std::optional<std::string> AccountPasswordCommand;
  std::optional<std::string> AccountPassword;
  // The account's sending login, whose password the window's secret store
  // shares with receiving unless a separate one is set.
  std::optional<std::string> AccountSmtpUser;
  std::optional<std::string> AccountSmtpHost;
};

std::string ReadPassword(const TOptions& options) {
  TIdPasswordSources sources;
  if (!options.PasswordFile.empty()) sources.File = options.PasswordFile;
  if (!options.PasswordCommand.empty()) sources.Command = options.PasswordCommand;
  sources.SecretStore = [&] {
    return SecretStoreReceivingPassword("pop3", options.User, options.Host,
                                        options.AccountSmtpUser, options.AccountSmtpHost);
  };
  sources.AccountCommand = options.AccountPasswordCommand;
  sources.AccountPassword = options.AccountPassword;
  try {
    if (std::optional<std::string> password = ReadPassword(sources)) return *password;
  } catch (const EIdPasswordError& error) {
    throw EIdPasswordError(std::string(error.what()) + "; nothing was fetched");
  }
  if (std::optional<std::string> typed =
          AskTerminalPassword("Password for " + options.User + " at " + options.Host + ": ")) {
    return *typed;
  }
  throw TUsageError(
      "No password: give --password-file, --password-command or HONGYAN_PASSWORD, or set it in "
      "the window's settings (secret store); standard input is no terminal to ask on.");
}

// ---- Proxy -----------------------------------------------------------------

constexpr const char* kProxyForms =
    "socks5://[user:pass@]host:port, socks4://host:port or socks4a://host:port";

[[noreturn]] void BadProxy(const std::string& why) {
  throw TUsageError(std::string("--proxy: ") + why + "; expected " + kProxyForms + ".");
}

// %XX escapes, so a user name or password may hold "@", ":" or "%".
std::string PercentDecoded(const std::string& text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    const std::string hex = text.substr(i + 1, 2);
    if (hex.size() != 2 || !std::isxdigit(static_cast<unsigned char>(hex[0])) ||
        !std::isxdigit(static_cast<unsigned char>(hex[1]))) {
      BadProxy("a % in the user name or password must start a %XX escape");
    }
    decoded += static_cast<char>(std::stoi(hex, nullptr, 16));
    i += 2;
  }
  return decoded;
}

TIdSocksVersion ProxyVersion(std::string scheme) {
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "socks5") return svSocks5;
  if (scheme == "socks4") return svSocks4;
  if (scheme == "socks4a") return svSocks4A;
  BadProxy("unknown proxy type \"" + scheme + "\"");
}

int ProxyPort(const std::string& digits) {
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    BadProxy("the port must be a number");
  }
  const int port = std::stoi(digits);
  if (port < 1 || port > 65535) BadProxy("the port must be from 1 to 65535");
  return port;
}

// Host and port of "host:port", "[IPv6]:port", or either without a port
// (then the usual SOCKS port).
void SetProxyAddress(TIdSocksInfo& proxy, const std::string& address) {
  std::string host = address;
  std::string port;
  if (address.rfind('[', 0) == 0) {
    const size_t close = address.find(']');
    if (close == std::string::npos) BadProxy("\"[\" without \"]\"");
    host = address.substr(0, close + 1);
    const std::string rest = address.substr(close + 1);
    if (!rest.empty() && rest[0] != ':') BadProxy("unexpected text after \"]\"");
    if (!rest.empty()) port = rest.substr(1);
    if (rest == ":") BadProxy("the port must be a number");
  } else if (const size_t colon = address.find(':'); colon != std::string::npos) {
    if (address.find(':', colon + 1) != std::string::npos) {
      BadProxy("an IPv6 address goes in brackets");
    }
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    if (port.empty()) BadProxy("the port must be a number");
  }
  if (host.empty() || host == "[]") BadProxy("no proxy host");
  proxy.SetHost(host);
  if (!port.empty()) proxy.SetPort(ProxyPort(port));
}

// The URL is never repeated in a message: it may hold a password.
TIdSocksInfo ParseProxy(const std::string& url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) BadProxy("no proxy type");
  TIdSocksInfo proxy;
  proxy.SetVersion(ProxyVersion(url.substr(0, schemeEnd)));
  std::string rest = url.substr(schemeEnd + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  // A host name never holds "@", so the last one ends the user part.
  const size_t at = rest.rfind('@');
  const std::string address = at == std::string::npos ? rest : rest.substr(at + 1);
  if (address.find_first_of("/?#") != std::string::npos) BadProxy("a proxy URL has no path");
  if (at != std::string::npos) {
    const std::string userInfo = rest.substr(0, at);
    const size_t colon = userInfo.find(':');
    proxy.SetUsername(PercentDecoded(userInfo.substr(0, colon)));
    if (proxy.Username().empty()) BadProxy("empty user name");
    if (colon != std::string::npos) {
      if (proxy.Version() != svSocks5) BadProxy("SOCKS 4 takes a user id but no password");
      proxy.SetPassword(PercentDecoded(userInfo.substr(colon + 1)));
    }
  }
  SetProxyAddress(proxy, address);
  return proxy;
}

// ---- UIDL record -----------------------------------------------------------

// The unique ids of saved messages, per account (user and host), in DIR.
// Each line: the account, a TAB, the unique id. Ids of other accounts are
// kept untouched, so two mailboxes can share one Maildir.
class TUIDLRecord {
 public:
  TUIDLRecord(const std::string& maildir, const std::string& account)
      : path_(maildir + "/" + kRecordName), maildir_(maildir), account_(Escape(account)) {
    std::ifstream file(path_, std::ios::binary);
    std::string line;
    while (std::getline(file, line)) {
      const size_t tab = line.find('\t');
      if (tab == std::string::npos) continue;
      if (line.compare(0, tab, account_) == 0) {
        mine_.insert(line.substr(tab + 1));
      } else {
        others_.push_back(line);
      }
    }
  }

  bool Has(const std::string& uid) const { return mine_.count(uid) != 0; }
  // This account's ids that are not in listed.
  std::set<std::string> Missing(const std::set<std::string>& listed) const {
    std::set<std::string> missing;
    for (const std::string& uid : mine_) {
      if (listed.count(uid) == 0) missing.insert(uid);
    }
    return missing;
  }

  // Appends the ids in one write and syncs them once.
  void Add(const std::vector<std::string>& uids) {
    if (uids.empty()) return;
    const bool created = ::access(path_.c_str(), F_OK) != 0;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) throw EIdMaildirError(MaildirSystemError("Cannot open", path_, errno));
    std::string lines;
    for (const std::string& uid : uids) lines += account_ + "\t" + uid + "\n";
    try {
      WriteFully(fd, lines, path_);
      if (::fsync(fd) != 0) throw EIdMaildirError(MaildirSystemError("Cannot sync", path_, errno));
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    // A new record is durable only once its name is.
    if (created) SyncFolder(maildir_);
    mine_.insert(uids.begin(), uids.end());
  }

  // Rewrites the record without the given ids (through a synced copy that
  // replaces it, so a failure leaves the old record).
  void Drop(const std::set<std::string>& uids) {
    if (uids.empty()) return;
    std::string text;
    for (const std::string& line : others_) text += line + "\n";
    for (const std::string& uid : mine_) {
      if (uids.count(uid) == 0) text += account_ + "\t" + uid + "\n";
    }
    ReplaceFileDurably(maildir_, kRecordName, text);
    for (const std::string& uid : uids) mine_.erase(uid);
  }

 private:
  // The account key holds no TAB or line break, whatever the user name.
  static std::string Escape(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
      if (c == '%' || c == '\t' || c == '\n' || c == '\r') {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        escaped += hex;
      } else {
        escaped += c;
      }
    }
    return escaped;
  }

  std::string path_;
  std::string maildir_;
  std::string account_;
  std::set<std::string> mine_;
  std::vector<std::string> others_;
};

// ---- The fetch -------------------------------------------------------------

// --tls says "stls" for what the other tools call "starttls".
TIdPOP3TLSPolicy PolicyOf(const std::string& name) {
  return TLSPolicyFromName(name == "stls" ? "starttls" : name).value_or(ptAuto);
}

TIdPOP3AuthMethod AuthOf(const std::string& name) {
  if (name == "user") return paUser;
  if (name == "apop") return paAPOP;
  if (name == "plain") return paPlain;
  return paAuto;
}

class TFetcher {
 public:
  TFetcher(const TOptions& options, std::string password) : options_(options) {
    client_.SetHost(options.Host);
    client_.SetTLSPolicy(PolicyOf(options.TLS));
    client_.SetAuthMethod(AuthOf(options.Auth));
    client_.SetPort(options.Port.value_or(options.TLS == "implicit" ? 995 : 110));
    client_.SetCAFile(options.CAFile);
    client_.SetUsername(options.User);
    client_.SetPassword(std::move(password));
    client_.SetReadTimeout(options.Timeout);
    client_.SetSocksInfo(options.Proxy);
    if (!options.TraceFile.empty()) {
      trace_.open(options.TraceFile, std::ios::binary | std::ios::trunc);
      if (!trace_) throw EIdException(MaildirSystemError("Cannot write", options.TraceFile, errno));
      client_.SetOnTrace([this](const std::string& line) { trace_ << line << '\n' << std::flush; });
    }
  }

  int Run() {
    MakeMaildir(options_.Maildir);
    TUIDLRecord record(options_.Maildir, options_.User + "@" + options_.Host);
    // Nothing of a batch is deleted on the server before it is committed,
    // so a failure before that loses nothing.
    TIdMaildirBatch batch(options_.Maildir,
                          [&](const std::vector<TIdMaildirCommitted>& committed) {
                            std::vector<std::string> uids;
                            for (const TIdMaildirCommitted& message : committed) {
                              uids.push_back(message.Key);
                            }
                            record.Add(uids);
                          });
    try {
      client_.OpenConnection(options_.Timeout == 0 ? -2 : options_.Timeout);
      try {
        client_.Login();
      } catch (const EIdPOP3ReplyError& error) {
        throw EIdPOP3ReplyError(std::string("Login failed: ") + error.what(), error.Command());
      }
      FetchAll(record, batch);
    } catch (const std::exception& error) {
      // A local failure to store a message leaves the dialogue in step: the
      // fetch stops with QUIT, so the deletions so far take effect.
      std::cerr << "hongyan-fetch: " << error.what() << "\n";
      KeepCompleteMessages(batch);
      Finish(record);
      return kExitFailure;
    }
    return Finish(record) ? 0 : kExitFailure;
  }

 private:
  void FetchAll(TUIDLRecord& record, TIdMaildirBatch& batch) {
    const TIdPOP3Status status = client_.Stat();
    const std::vector<TIdPOP3UIDLEntry> entries = client_.UIDL();
    // Ids the server no longer lists (deleted by another client) cannot
    // come back; they leave the record with the deleted ones.
    std::set<std::string> listed;
    for (const TIdPOP3UIDLEntry& entry : entries) listed.insert(entry.UID);
    gone_ = record.Missing(listed);
    int64_t done = 0;
    for (const TIdPOP3UIDLEntry& entry : entries) {
      ++done;
      if (record.Has(entry.UID)) {
        toDelete_.push_back(entry);
      } else {
        batch.Add(Save(entry), entry.UID);
        pending_.push_back(entry);
      }
      if (options_.Progress) {
        std::cerr << "hongyan-fetch: " << done << "/" << status.Count << " messages\n";
      }
      if (batch.Full()) CommitAndDelete(batch);
    }
    CommitAndDelete(batch);
  }

  std::unique_ptr<TIdMaildirFile> Save(const TIdPOP3UIDLEntry& entry) {
    auto file = std::make_unique<TIdMaildirFile>(options_.Maildir);
    client_.Retrieve(entry.Number, *file);
    if (options_.Progress) {
      std::cerr << "hongyan-fetch: message " << entry.Number << " received, " << file->Written()
                << " bytes\n";
    }
    return file;
  }

  // DELE only for messages whose files are in new/ and whose ids are recorded.
  void CommitAndDelete(TIdMaildirBatch& batch) {
    if (!batch.Empty()) {
      // The batch commits in the order of Add, so the committed messages
      // are the first pending ones.
      const std::vector<TIdMaildirCommitted> committed = batch.Commit();
      toDelete_.insert(toDelete_.end(), pending_.begin(), pending_.begin() + committed.size());
      pending_.clear();
    }
    if (!options_.Keep) {
      for (const TIdPOP3UIDLEntry& entry : toDelete_) {
        client_.Delete(entry.Number);
        deleted_.insert(entry.UID);
      }
    }
    toDelete_.clear();
  }

  // After a failure, the messages that arrived whole are kept (and not
  // deleted): a rerun finds their ids recorded and does not fetch them again.
  static void KeepCompleteMessages(TIdMaildirBatch& batch) noexcept {
    try {
      if (!batch.Empty()) batch.Commit();
    } catch (const std::exception& error) {
      std::cerr << "hongyan-fetch: " << error.what() << "\n";
    }
  }

  // QUIT; once the server has answered +OK, the messages deleted are gone
  // and their ids leave the record. False when QUIT failed.
  bool Finish(TUIDLRecord& record) {
    try {
      if (!client_.IsConnected()) return false;
      client_.Quit();
    } catch (const std::exception& error) {
      std::cerr << "hongyan-fetch: QUIT failed: " << error.what() << "\n";
      return false;
    }
    try {
      std::set<std::string> dropped = deleted_;
      dropped.insert(gone_.begin(), gone_.end());
      record.Drop(dropped);
    } catch (const std::exception& error) {
      // The ids left in the record belong to messages that are gone; they
      // cost nothing but a line each.
      std::cerr << "hongyan-fetch: " << error.what() << "\n";
      return false;
    }
    return true;
  }

  const TOptions& options_;
  TIdPOP3 client_;
  std::ofstream trace_;
  std::vector<TIdPOP3UIDLEntry> pending_;  // in the batch, in its order
  std::vector<TIdPOP3UIDLEntry> toDelete_;
  std::set<std::string> deleted_;
  std::set<std::string> gone_;
};

}  // namespace

// Fills what the command line left unset from the account's pop3_* keys
// (pop3_user defaulting to user) and aims at the account's INBOX in the
// store. Options given on the command line win.
void ApplyAccount(TOptions& options, bool tlsGiven, bool authGiven) {
  const std::string path = options.ConfigFile.empty() ? DefaultAccountFilePath() : options.ConfigFile;
  if (path.empty()) throw TUsageError("--account: no account file (give --config FILE)");
  // The name is the account's store folder, under the rule the window and
  // hongyan-sync use.
  if (const std::string reason = AccountNameReason(options.Account); !reason.empty()) {
    throw TUsageError("--account: \"" + options.Account + "\": " + reason);
  }
  const std::string group = options.Account == "default" ? "" : options.Account;
  const std::optional<TIdAccount> account = ReadAccountFile(path, group, true);
  if (!account) throw TUsageError("--account: no account " + options.Account + " in " + path);
  if (options.Host.empty() && account->POP3Host) options.Host = *account->POP3Host;
  if (!options.Port && account->POP3Port) options.Port = *account->POP3Port;
  if (!tlsGiven && account->POP3TLS) {
    options.TLS = *account->POP3TLS == "starttls" ? "stls" : *account->POP3TLS;
  }
  if (!authGiven && account->POP3Auth) options.Auth = *account->POP3Auth;
  if (options.User.empty() && account->POP3UserOrDefault()) {
    options.User = *account->POP3UserOrDefault();
  }
  if (options.CAFile.empty() && account->CAFile) options.CAFile = *account->CAFile;
  options.AccountPasswordCommand = account->PasswordCommand;
  options.AccountPassword = account->Password;
  options.AccountSmtpUser = account->User;
  options.AccountSmtpHost = account->Host;
  if (options.Maildir.empty()) {
    const std::string store = options.Store.empty() ? DefaultStoreRoot() : options.Store;
    // Without a store the folder would be /NAME/INBOX.
    if (store.empty()) throw TUsageError("--account: no store: give --store or set HONGYAN_STORE");
    options.Maildir = store + "/" + options.Account + "/INBOX";
  }
  if (options.Host.empty()) throw TUsageError("--account: the account has no pop3_host");
  if (options.User.empty()) throw TUsageError("--account: the account has no pop3_user or user");
}

int main(int argc, char** argv) {
  TOptions options;
  CLI::App app("Downloads every message of a POP3 mailbox into a Maildir.", "hongyan-fetch");
  // An option given twice takes its last value, as in most mail tools.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  CLI::Option* host = app.add_option("--host", options.Host, "POP3 server");
  app.add_option("--port", options.Port, "port (default 110, 995 with --tls implicit)")
      ->check(CLI::Range(1, 65535));
  CLI::Option* account = app.add_option(
      "--account", options.Account,
      "take the server and login from this account of the account file (default: the "
      "[account] group) and fetch into <store>/NAME/INBOX");
  app.add_option("--config", options.ConfigFile,
                 "account file (default $XDG_CONFIG_HOME/hongyan/hongyan.conf)")
      ->needs(account);
  app.add_option("--store", options.Store,
                 "mail store for --account (default $HONGYAN_STORE, else "
                 "$XDG_DATA_HOME/hongyan/mail)")
      ->needs(account);
  CLI::Option* user = app.add_option("--user", options.User, "user name");
  CLI::Option* tls = app.add_option("--tls", options.TLS, "auto (default), stls, implicit or none")
      ->check(CLI::IsMember({"auto", "stls", "implicit", "none"}));
  app.add_option("--ca-file", options.CAFile, "trust only the CAs of this PEM file");
  CLI::Option* auth = app.add_option("--auth", options.Auth, "auto (default), user, apop or plain")
      ->check(CLI::IsMember({"auto", "user", "apop", "plain"}));
  CLI::Option* maildir = app.add_option("--maildir", options.Maildir, "Maildir to save into");
  app.add_flag("--keep", options.Keep, "leave the messages on the server");
  app.add_option("--timeout", options.Timeout,
                 "time-out of the connect and of each read and write, in ms (default 300000; "
                 "0: none)")
      ->check(CLI::Range(0, 2147483647));
  app.add_option("--proxy", options.ProxyUrl,
                 std::string("connect through a SOCKS proxy: ") + kProxyForms);
  app.add_flag("--progress", options.Progress, "report each message on standard error");
  app.add_option("--trace", options.TraceFile, "write the dialogue to FILE, secrets hidden");
  auto* file = app.add_option("--password-file", options.PasswordFile,
                              "file whose first line is the password");
  app.add_option("--password-command", options.PasswordCommand,
                 "command whose first output line is the password (without either, or "
                 "HONGYAN_PASSWORD, it is asked on the terminal)")
      ->excludes(file);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : kExitUsage;
  }
  try {
    if (!options.Account.empty() || account->count() > 0) {
      ApplyAccount(options, tls->count() > 0, auth->count() > 0);
    } else if (host->count() == 0 || user->count() == 0 || maildir->count() == 0) {
      throw TUsageError("give --host, --user and --maildir, or --account NAME");
    }
    if (options.Host.empty() || options.User.empty() || options.Maildir.empty()) {
      throw TUsageError("--host, --user and --maildir must not be empty");
    }
    if (options.ProxyUrl) options.Proxy = ParseProxy(*options.ProxyUrl);
    TFetcher fetcher(options, ReadPassword(options));
    return fetcher.Run();
  } catch (const TUsageError& error) {
    std::cerr << "hongyan-fetch: " << error.what() << "\n";
    return kExitUsage;
  } catch (const std::exception& error) {
    std::cerr << "hongyan-fetch: " << error.what() << "\n";
    return kExitFailure;
  }
}
