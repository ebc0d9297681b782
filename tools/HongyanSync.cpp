// hongyan-sync: a two-way sync of an IMAP account's folders with the
// store's Maildir folders under <store>/<account>/. New messages go both
// ways, flags are merged, deletions and moves on one side are done on the
// other, and nothing is deleted on one side that is not kept on the other.
// Exit status: 0 when every folder synced, 1 when any did not (each named
// with its reason), 2 for bad usage, 78 for a broken account file.
#include <CLI/CLI.hpp>
#include <chrono>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/IdAccountFile.h"
#include "account/IdPassword.h"
#include "imap/IdIMAP4.h"
#include "maildir/IdStoreRoot.h"
#include "net/IdTLSPolicy.h"
#include "platform/IdException.h"
#include "sync/IdSyncLock.h"
#include "sync/IdSyncRunner.h"
#include "sync/IdSyncStore.h"
#include "tools/SecretStorePassword.h"

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr int kExitConfig = 78;
constexpr int kDefaultTimeout = 300000;
// IDLE is renewed well before the 30 minutes after which a server may
// drop an idle client.
constexpr int kIdleRenewMs = 25 * 60 * 1000;
constexpr int kLongestBackOffSeconds = 300;

HONGYAN_DECLARE_EXCEPTION(EUsageError, EIdException);
HONGYAN_DECLARE_EXCEPTION(EConfigError, EIdException);

struct TOptions {
  std::string Account;
  std::string Config;
  std::string Store;
  std::vector<std::string> Folders;
  bool Idle = false;
  bool DryRun = false;
  bool Force = false;
  bool Expunge = false;
  bool Progress = false;
  std::string TraceFile;
  std::optional<int> Timeout;
  std::string CAFile;
  std::optional<std::string> PasswordFile;
  std::optional<std::string> PasswordCommand;
};

// The account file takes every word "auth" takes; cram-md5 has no IMAP
// mechanism here, and is no word for auto either: whoever chose it does
// not want the password itself sent.
std::optional<TIdIMAPAuthMechanism> AuthOf(const std::string& name) {
  if (name == "auto") return iaAuto;
  if (name == "plain") return iaPlain;
  if (name == "login") return iaLogin;
  if (name == "xoauth2") return iaXOAuth2;
  if (name == "oauthbearer") return iaOAuthBearer;
  return std::nullopt;
}

// The server, login and store of the run, from the account file and the
// command line.
struct TSetup {
  std::string Host;
  int Port = 993;
  std::string TLS = "implicit";
  std::string Auth = "auto";
  std::string User;
  std::string Password;
  std::string CAFile;
  int Timeout = kDefaultTimeout;
  std::string AccountFolder;
};

TSetup ReadSetup(const TOptions& options) {
  const std::string path = options.Config.empty() ? DefaultAccountFilePath() : options.Config;
  // The name is the account's store folder: one folder of its own.
  if (!options.Account.empty() && !AccountNameReason(options.Account).empty()) {
    throw EUsageError("--account: \"" + options.Account + "\": " + AccountNameReason(options.Account));
  }
  std::optional<TIdAccount> account;
  try {
    // "default" is the [account] group, as the other tools name it.
    account = ReadAccountFile(path, options.Account == "default" ? "" : options.Account, true);
  } catch (const EIdAccountError& error) {
    throw EConfigError(error.what());
  }
  if (!account || !account->IMAPHost) {
    throw EConfigError(path + ": the account has no imap_host");
  }
  TSetup setup;
  setup.Host = *account->IMAPHost;
  setup.TLS = account->IMAPTLS.value_or("implicit");
  setup.Port = account->IMAPPort.value_or(setup.TLS == "starttls" || setup.TLS == "none" ? 143
                                                                                          : 993);
  setup.Auth = account->IMAPAuth.value_or("auto");
  if (!AuthOf(setup.Auth)) {
    throw EConfigError(path + ": imap_auth " + setup.Auth +
                       " is not a mechanism of IMAP; take auto, plain, login, xoauth2 or "
                       "oauthbearer");
  }
  setup.User = account->IMAPUserOrDefault().value_or("");
  if (setup.User.empty()) throw EConfigError(path + ": the account has no imap_user or user");
  setup.CAFile = !options.CAFile.empty() ? options.CAFile : account->CAFile.value_or("");
  setup.Timeout = options.Timeout.value_or(account->Timeout.value_or(kDefaultTimeout));
  TIdPasswordSources sources;
  sources.File = options.PasswordFile;
  sources.Command = options.PasswordCommand;
  // The window keeps the receiving password in the secret store, or shares
  // the sending one.
  sources.SecretStore = [&] {
    return SecretStoreReceivingPassword("imap", setup.User, setup.Host, account->User,
                                        account->Host);
  };
  sources.AccountCommand = account->PasswordCommand;
  sources.AccountPassword = account->Password;
  const std::optional<std::string> password = ReadPassword(sources);
  if (!password) {
    throw EUsageError(
        "No password: give --password-file, --password-command, HONGYAN_PASSWORD or the "
        "account's password_command, or set it in the window's settings (secret store).");
  }
  setup.Password = *password;
  const std::string store = options.Store.empty() ? DefaultStoreRoot() : options.Store;
  if (store.empty()) throw EUsageError("No store: give --store or set HONGYAN_STORE.");
  setup.AccountFolder =
      store + "/" + (options.Account.empty() ? std::string("default") : options.Account);
  return setup;
}

class TSync {
 public:
  TSync(const TOptions& options, TSetup setup) : options_(options), setup_(std::move(setup)) {
    if (!options.TraceFile.empty()) {
      trace_.open(options.TraceFile, std::ios::binary | std::ios::trunc);
      if (!trace_) throw EUsageError("Cannot write the trace file \"" + options.TraceFile + "\"");
    }
  }

  int Run() {
    if (!options_.Idle) return SyncOnce();
    int backOff = 1;
    for (;;) {
      try {
        // Folders that did not sync are told and tried again next pass.
        SyncOnce();
        if (!client_ || !client_->IsConnected()) throw EIdException("the connection was lost");
        backOff = 1;
        WaitOnInbox();
      } catch (const std::exception& error) {
        std::cerr << "hongyan-sync: " << error.what() << "; connecting again in " << backOff
                  << " s\n";
        Drop();
        std::this_thread::sleep_for(std::chrono::seconds(backOff));
        backOff = std::min(backOff * 2, kLongestBackOffSeconds);
      }
    }
  }

 private:
  void Connect() {
    client_ = std::make_unique<TIdIMAP4>();
    client_->SetHost(setup_.Host);
    client_->SetPort(setup_.Port);
    // The account layer has checked the word already.
    client_->SetTLSPolicy(TLSPolicyFromName(setup_.TLS).value_or(tpImplicit));
    // ReadSetup has checked the word.
    client_->SetAuthMechanism(AuthOf(setup_.Auth).value_or(iaAuto));
    client_->SetUsername(setup_.User);
    client_->SetPassword(setup_.Password);
    client_->SetCAFile(setup_.CAFile);
    client_->SetReadTimeout(setup_.Timeout);
    if (trace_.is_open()) {
      client_->SetOnTrace([this](const std::string& line) { trace_ << line << '\n' << std::flush; });
    }
    client_->Connect();
    for (const std::string& alert : client_->Alerts()) {
      std::cerr << "hongyan-sync: the server says: " << alert << "\n";
    }
  }

  void Drop() noexcept {
    try {
      if (client_) client_->CloseConnection();
    } catch (const std::exception&) {
    }
    client_.reset();
  }

  int SyncOnce() {
    // Held for the pass, connecting included, and given up before IDLE. A
    // dry run changes nothing, and makes no account folder for a lock.
    std::optional<TIdSyncLock> lock;
    if (!options_.DryRun) {
      lock.emplace(setup_.AccountFolder, [] {
        std::cerr << "hongyan-sync: waiting for another sync of the account to finish\n";
      });
    }
    if (!client_ || !client_->IsConnected()) {
      try {
        Connect();
      } catch (const EIdIMAPReplyError& error) {
        throw EIdException(std::string("Login failed: ") + error.what());
      }
    }
    TIdSyncStore store(setup_.AccountFolder);
    TIdSyncRunOptions run;
    run.Folders = options_.Folders;
    run.DryRun = options_.DryRun;
    run.Force = options_.Force;
    run.Expunge = options_.Expunge;
    if (options_.Progress) {
      run.OnProgress = [](const std::string& line) { std::cerr << "hongyan-sync: " << line << "\n"; };
    }
    run.OnReport = [](const std::string& line) { std::cout << line << "\n"; };
    TIdSyncRunner runner(*client_, store, run);
    const std::vector<TIdSyncFolderResult> results = runner.Run();
    bool allSynced = true;
    for (const TIdSyncFolderResult& result : results) {
      if (result.Synced) continue;
      allSynced = false;
      std::cerr << "hongyan-sync: " << result.Folder << ": " << result.Reason << "\n";
    }
    if (!options_.Idle && client_->IsConnected()) {
      try {
        client_->Logout();
      } catch (const std::exception& error) {
        std::cerr << "hongyan-sync: LOGOUT failed: " << error.what() << "\n";
      }
    }
    return allSynced ? 0 : kExitFailure;
  }

  // IDLE on INBOX until the server tells of a change, or for 25 minutes.
  void WaitOnInbox() {
    client_->Select("INBOX", true);
    // Each pass ends with this line: whoever reads the progress knows that
    // what the pass stored is on disk.
    if (options_.Progress) std::cerr << "hongyan-sync: INBOX: waiting for changes (IDLE)\n";
    client_->Idle(
        [](const TIdIMAPUntagged& event) {
          return event.Kind != TIdIMAPUntagged::ukExists &&
                 event.Kind != TIdIMAPUntagged::ukExpunge &&
                 event.Kind != TIdIMAPUntagged::ukVanished &&
                 event.Kind != TIdIMAPUntagged::ukFetch;
        },
        kIdleRenewMs);
  }

  const TOptions& options_;
  TSetup setup_;
  std::ofstream trace_;
  std::unique_ptr<TIdIMAP4> client_;
};

}  // namespace

int main(int argc, char** argv) {
  TOptions options;
  CLI::App app("Syncs an IMAP account's folders with the store, both ways.", "hongyan-sync");
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_option("--account", options.Account, "the account file's [account NAME] group");
  app.add_option("--config", options.Config, "the account file (default ~/.config/hongyan/hongyan.conf)");
  app.add_option("--store", options.Store, "the store (default $HONGYAN_STORE or ~/.local/share/hongyan/mail)");
  app.add_option("--folder", options.Folders, "sync only this folder (may be given again)")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("--idle", options.Idle, "stay connected and sync what changes in INBOX");
  app.add_flag("--dry-run", options.DryRun, "print what would be done, change nothing");
  app.add_flag("--force", options.Force, "delete even more than half of a folder");
  app.add_flag("--expunge", options.Expunge,
               "without UIDPLUS, expunge the whole folder after marking deletions");
  app.add_flag("--progress", options.Progress, "show folders, messages and bytes as they go");
  app.add_option("--trace", options.TraceFile, "write the dialogue to FILE, secrets hidden");
  app.add_option("--timeout", options.Timeout, "time-out of each read and write, in ms (0: none)")
      ->check(CLI::Range(0, 2147483647));
  app.add_option("--ca-file", options.CAFile, "trust only the CAs of this PEM file");
  auto* file = app.add_option("--password-file", options.PasswordFile,
                              "file whose first line is the password");
  app.add_option("--password-command", options.PasswordCommand,
                 "command whose first output line is the password")
      ->excludes(file);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    const int code = app.exit(error);
    return code == 0 ? 0 : kExitUsage;
  }
  try {
    TSync sync(options, ReadSetup(options));
    return sync.Run();
  } catch (const EUsageError& error) {
    std::cerr << "hongyan-sync: " << error.what() << "\n";
    return kExitUsage;
  } catch (const EConfigError& error) {
    std::cerr << "hongyan-sync: " << error.what() << "\n";
    return kExitConfig;
  } catch (const std::exception& error) {
    std::cerr << "hongyan-sync: " << error.what() << "\n";
    return kExitFailure;
  }
}
