// hongyan-index: brings the index of a mail store up to date with its
// Maildir folders and says what changed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "platform/SystemLocale.h"
#include "store/IdMailStore.h"
#include "tools/StoreToolCommandLine.h"

namespace {

// Turns the command line into store options, opens a TMailStore on the chosen folder, runs one
// Update and prints the counts it returns. The counts go to standard output, while progress,
// notices from the store and errors go to standard error, so a script can read the result alone.
// An exception thrown while opening or updating the store ends in one error line and exit status
// 1.
constexpr const char* kUsage =
    "Usage: hongyan-index [--store DIR] [--rebuild] [--progress]\n"
    "Brings the index of the mail store up to date with its Maildir folders:\n"
    "new, removed, renamed (flag changes) and moved messages.\n"
    "\n"
    "  --store DIR   the store (default: $HONGYAN_STORE, else\n"
    "                $XDG_DATA_HOME/hongyan/mail, else ~/.local/share/hongyan/mail)\n"
    "  --rebuild     move the index aside and make it anew from the files\n"
    "  --progress    show the messages read (default when standard error is a\n"
    "                terminal)\n"
    "  --help, --version\n"
    "\n"
    "Prints \"N added, N changed, N removed\" and the time taken; a flag change or\n"
    "a move between folders counts as changed.\n"
    "Exit status: 0 up to date, 1 failure (the reason on standard error), 2 bad usage.\n";

struct TOptions {
  std::string Store;
  bool Rebuild = false;
  bool Progress = false;
};

}  // namespace

int main(int argc, char** argv) {
  // Unlabelled text that is no UTF-8 is read in the locale's charset, as
  // hongyan-read does.
  InitSystemLocale();
  TOptions options;
  TStoreToolCommandLine commandLine("hongyan-index", kUsage);
  CLI::App& app = commandLine.App();
  // The options are bound by reference, so they are filled in only when Parse runs below. Without
  // --store the string stays empty, which later selects the default root.
  app.add_option("--store", options.Store);
  app.add_flag("--rebuild", options.Rebuild);
  app.add_flag("--progress", options.Progress);
  if (const std::optional<int> done = commandLine.Parse(argc, argv)) return *done;
  // --progress can only force the display on; on a terminal it is shown even without the flag.
  const bool progress = options.Progress || isatty(STDERR_FILENO);
  try {
    // Timing starts before the store is opened, so the printed seconds include opening as well as
    // updating. The steady clock keeps a change of the system time out of the result.
    const auto start = std::chrono::steady_clock::now();
    TMailStoreOptions storeOptions;
    storeOptions.Rebuild = options.Rebuild;
    storeOptions.Notice = [](const std::string& text) { std::cerr << "hongyan-index: " << text << "\n"; };
    TMailStore store(options.Store.empty() ? TMailStore::DefaultRoot() : options.Store,
                     storeOptions);
    TIdUpdateProgress onProgress;
    if (progress) {
      onProgress = [](int64_t done, int64_t total) {
        // The carriage return makes each report overwrite the one before; the line feed comes only
        // when done reaches total, as in 200/200, so later output starts on its own line.
        std::fprintf(stderr, "\r%lld/%lld messages read", static_cast<long long>(done),
                     static_cast<long long>(total));
        if (done == total) std::fputc('\n', stderr);
      };
    }
    const TIdUpdateCounts counts = store.Update(onProgress);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld added, %lld changed, %lld removed in %.3f s\n",
                static_cast<long long>(counts.Added), static_cast<long long>(counts.Changed),
                static_cast<long long>(counts.Removed), seconds);
    // Skipped messages are in none of the three counts above and do not alter the exit status.
    if (counts.Skipped > 0) {
      std::printf("%lld changing while read, left for the next update\n",
                  static_cast<long long>(counts.Skipped));
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "hongyan-index: " << error.what() << "\n";
    return 1;
  }
}
