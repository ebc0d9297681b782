// hongyan-search: finds messages of the mail store by a query and prints
// them as lines, paths, a count or JSON.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ctime>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/CodePageConversion.h"
#include "platform/LocaleCodePage.h"
#include "platform/SystemLocale.h"
#include "store/IdMailStore.h"
#include "store/IdQuery.h"
#include "tools/StoreToolCommandLine.h"

namespace {

// Turns the command line into one search of the mail store and writes the result to standard
// output. main fills TOptions and passes it to Run, which joins the query words, parses them as a
// check, opens the store, brings the index up to date unless told not to, and then counts or
// searches. Failures travel as exceptions up to main, which turns them into the exit status.
// InitSystemLocale comes first because the query conversion and the terminal output depend on the
// locale's code page.
constexpr const char* kUsage =
    "Usage: hongyan-search [options] QUERY...\n"
    "Finds the messages of the mail store that match the query, newest first.\n"
    "\n"
    "  --store DIR       the store (default: $HONGYAN_STORE, else\n"
    "                    $XDG_DATA_HOME/hongyan/mail, else ~/.local/share/hongyan/mail)\n"
    "  --no-update       search the index as it is, without updating it first\n"
    "  --sort newest|oldest\n"
    "  --limit N         at most N messages\n"
    "  --offset N        skip the first N messages\n"
    "  --threads         the messages of one thread together\n"
    "  --paths           only each message's file path\n"
    "  --count           only the number of messages\n"
    "  --json            one JSON array of objects\n"
    "  --help, --version\n"
    "\n"
    "Query: words (all of them), \"a phrase\", word*, a OR b, -word, NOT word, ( ),\n"
    "from: to: cc: subject: body: filename: folder: id: thread:,\n"
    "is:unread is:flagged is:replied is:draft has:attachment,\n"
    "after:YYYY-MM-DD before:YYYY-MM-DD date:YYYY-MM-DD..YYYY-MM-DD (local days).\n"
    "Chinese, Japanese and Korean text matches exactly, any length; Traditional\n"
    "and Simplified characters, full-width and half-width forms and letter case\n"
    "match each other.\n"
    "Exit status: 0 (matches or not), 1 failure, 2 bad usage or a bad query.\n";

struct TOptions {
  std::string Store;
  bool NoUpdate = false;
  std::string Sort = "newest";
  // A negative value means no limit. The command line accepts only zero or more, so it can come
  // only from this default, while --limit 0 really asks for nothing.
  int64_t Limit = -1;
  int64_t Offset = 0;
  bool Threads = false;
  bool Paths = false;
  bool Count = false;
  bool Json = false;
  std::vector<std::string> Query;
};

// The words as one UTF-8 query. Words typed in the locale's character set
// (Big5 on zh_TW.Big5) are converted; words already in UTF-8 are taken as
// they are under any locale, so a script run under "C" still finds 郵件.
std::string JoinQuery(const std::vector<std::string>& words) {
  std::string query;
  for (const std::string& word : words) {
    // The shell has already removed its own quotes, so an argument holding a space joins as
    // separate words; a phrase needs quote characters inside the argument.
    if (!query.empty()) query += ' ';
    query += word;
  }
  // The joined text is tested as a whole: one word that is not valid UTF-8 sends all of them
  // through the locale's conversion.
  return DecodesAs(query, "UTF-8") ? query : CodePageToUtf8(query, LocaleCodePage());
}

// Text for a terminal: control characters could move the cursor or
// retitle the window, so they are shown as "?".
std::string ForTerminal(std::string_view utf8) {
  std::string text;
  for (char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    // In UTF-8 the bytes of a multibyte character are all 0x80 or above, so none is taken for a
    // control character. The unsigned cast matters: where char is signed, those bytes would be
    // negative and turn into "?".
    text += byte < 0x20 || byte == 0x7F ? '?' : c;
  }
  return Utf8ToCodePage(text, LocaleCodePage());
}

std::string FormattedTime(int64_t seconds, bool utc, const char* format) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  // Zeroed first, so that a time too far off to convert still leaves strftime defined fields to
  // read.
  std::tm parts {};
  if (utc) {
    gmtime_r(&time, &parts);
  } else {
    localtime_r(&time, &parts);
  }
  char text[32];
  std::strftime(text, sizeof text, format, &parts);
  return text;
}

std::string LocalTime(int64_t seconds) { return FormattedTime(seconds, false, "%Y-%m-%d %H:%M"); }

// The Z in the format is literal text, so it is true only together with the utc argument; 0 gives
// 1970-01-01T00:00:00Z.
std::string UtcRfc3339(int64_t seconds) {
  return FormattedTime(seconds, true, "%Y-%m-%dT%H:%M:%SZ");
}

nlohmann::ordered_json AddressJson(const TMailAddress& address) {
  return {{"name", address.Name}, {"address", address.Address}};
}

nlohmann::ordered_json MessageJson(const TMailSummary& message) {
  nlohmann::ordered_json json;
  json["path"] = message.Path;
  json["folder"] = message.Folder;
  // A default-constructed value is JSON null, so a message without an id gives null, not an empty
  // string.
  json["message_id"] = message.MessageId.empty() ? nlohmann::ordered_json()
                                                 : nlohmann::ordered_json(message.MessageId);
  json["date"] = UtcRfc3339(message.Date);
  json["from"] = AddressJson(message.From);
  // Set before the loop so that a message without recipients gives [] and not null.
  json["to"] = nlohmann::ordered_json::array();
  for (const TMailAddress& address : message.To) json["to"].push_back(AddressJson(address));
  json["cc"] = nlohmann::ordered_json::array();
  for (const TMailAddress& address : message.Cc) json["cc"].push_back(AddressJson(address));
  json["subject"] = message.Subject;
  json["flags"] = message.Flags;
  json["thread"] = message.ThreadId;
  json["attachments"] = message.Attachments;
  json["snippet"] = message.Snippet;
  return json;
}

// The messages of each thread together, threads in the order their first
// message came; inside a thread the order stays.
std::vector<TMailSummary> GroupThreads(std::vector<TMailSummary> messages) {
  std::map<int64_t, size_t> rank;
  // emplace leaves a known thread's rank alone, and the size is taken before the insertion.
  // Threads 7, 3, 7, 9 get the ranks 7:0, 3:1, 9:2, and the sort yields 7, 7, 3, 9.
  for (const TMailSummary& message : messages) rank.emplace(message.ThreadId, rank.size());
  // The sort has to be stable, as messages of one thread compare equal and would otherwise lose
  // their date order.
  std::stable_sort(messages.begin(), messages.end(),
                   [&](const TMailSummary& a, const TMailSummary& b) {
                     return rank.at(a.ThreadId) < rank.at(b.ThreadId);
                   });
  return messages;
}

void PrintLines(const std::vector<TMailSummary>& messages, bool threads) {
  int64_t thread = 0;
  bool first = true;
  for (const TMailSummary& message : messages) {
    // Compares only with the message just before, so the list must already be grouped. The first
    // flag is needed because a real thread could have the starting value 0. Threads 7, 7, 3 print
    // a plain line, an indented one, a blank line and a plain one.
    const bool sameThread = threads && !first && message.ThreadId == thread;
    if (threads && !first && !sameThread) std::cout << "\n";
    first = false;
    thread = message.ThreadId;
    const std::string& sender = message.From.Name.empty() ? message.From.Address : message.From.Name;
    std::cout << LocalTime(message.Date) << "  " << (sameThread ? "  " : "") << ForTerminal(sender)
              << "  " << ForTerminal(message.Subject) << "  " << ForTerminal(message.Folder) << "\n";
  }
}

int Run(const TOptions& options) {
  const std::string query = JoinQuery(options.Query);
  // A bad query is told before the store is touched.
  ParseQuery(query);
  TMailStoreOptions storeOptions;
  // Notices go to standard error, which keeps standard output free for results that another
  // program may read.
  storeOptions.Notice = [](const std::string& text) { std::cerr << "hongyan-search: " << text << "\n"; };
  TMailStore store(options.Store.empty() ? TMailStore::DefaultRoot() : options.Store, storeOptions);
  if (!options.NoUpdate) {
    try {
      store.Update();
    } catch (const EMailStoreReadOnly& error) {
      // The index as it stands still answers.
      std::cerr << "hongyan-search: " << error.what() << "; searching the index as it is\n";
    }
  }
  if (options.Count) {
    int64_t count = store.Count(query);
    // The store counts all matches, so offset and limit are applied here. With 10 matches, offset
    // 8 and limit 5 give 2; offset 12 gives -2, raised to 0.
    count = std::max<int64_t>(0, count - options.Offset);
    if (options.Limit >= 0) count = std::min(count, options.Limit);
    std::cout << count << "\n";
    return 0;
  }
  std::vector<TMailSummary> messages =
      store.Search(query, options.Sort == "oldest" ? TMailSort::OldestFirst : TMailSort::NewestFirst,
                   options.Offset, options.Limit);
  // Grouping follows the offset and limit, which count messages, so a thread can appear in part.
  if (options.Threads) messages = GroupThreads(std::move(messages));
  if (options.Json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TMailSummary& message : messages) list.push_back(MessageJson(message));
    // Invalid UTF-8 in a mail is replaced with U+FFFD; by default dump would throw and the whole
    // list would be lost. Other non-ASCII text is written unescaped.
    std::cout << list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
  } else if (options.Paths) {
    for (const TMailSummary& message : messages) std::cout << message.Path << "\n";
  } else {
    PrintLines(messages, options.Threads);
  }
  // Flushed before the state is tested; otherwise a failed write, such as on a full disk, could
  // surface after the status was chosen.
  std::cout.flush();
  return std::cout.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  InitSystemLocale();
  TOptions options;
  TStoreToolCommandLine commandLine("hongyan-search", kUsage);
  CLI::App& app = commandLine.App();
  app.add_option("--store", options.Store);
  app.add_flag("--no-update", options.NoUpdate);
  // Run treats everything but "oldest" as newest, so other words must be refused here.
  app.add_option("--sort", options.Sort)->check(CLI::IsMember({"newest", "oldest"}));
  app.add_option("--limit", options.Limit)->check(CLI::NonNegativeNumber);
  app.add_option("--offset", options.Offset)->check(CLI::NonNegativeNumber);
  app.add_flag("--threads", options.Threads);
  CLI::Option* paths = app.add_flag("--paths", options.Paths);
  CLI::Option* count = app.add_flag("--count", options.Count);
  CLI::Option* json = app.add_flag("--json", options.Json);
  // Each pair of the three output forms is excluded; --threads stays free to combine with them.
  paths->excludes(count)->excludes(json);
  count->excludes(json);
  app.add_option("QUERY", options.Query);
  app.allow_extras(false);
  // A value is the status to exit with at once; an empty one means the search goes ahead.
  if (const std::optional<int> done = commandLine.Parse(argc, argv)) return *done;
  try {
    return Run(options);
  } catch (const EIdQueryError& error) {
    // Handlers are tried in order, so this one stands before the general one to give a bad query
    // its own status.
    std::cerr << "hongyan-search: bad query: " << error.what() << "\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "hongyan-search: " << error.what() << "\n";
    return 1;
  }
}
