/*
 * Reads accounts from an INI file and judges the names and values that may stand in one.
 * ReadAccountFile opens the file, notes whether its mode shuts others out, then lets inih pull
 * lines through ReadLine and hand keys to OnKey, the two callbacks sharing one TParse. OnKey
 * passes the wanted group's keys to Take, which checks a value and stores it; the first refusal is
 * kept and raised after the file is closed. AccountValueReason runs the same Take on a throwaway
 * account, so both ways in keep the same rules.
 */
#include "account/IdAccountFile.h"

#include <ini.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

constexpr std::string_view kAccountGroup = "account";

// The state of one parse: inih calls back once a key, and stops counting
// at the first key refused, whose line number it returns.
struct TParse {
  std::string group;  // the one wanted
  bool filePrivate = false;
  bool groupSeen = false;
  TIdAccount account;
  FILE* file = nullptr;
  int line = 0;  // of the line last read
  int errorLine = 0;
  std::string firstError;  // "key 'KEY': reason"
};

// Reads one line for inih, counting lines so that a refused key can name
// its own.
char* ReadLine(char* buffer, int size, void* stream) {
  auto& parse = *static_cast<TParse*>(stream);
  // A null from fgets means the end of the file or a read error; ReadAccountFile asks ferror
  // afterwards to tell them apart.
  char* line = std::fgets(buffer, size, parse.file);
  if (line != nullptr) ++parse.line;
  return line;
}

// Copies the view because strtol needs a terminated string. On failure result keeps its old value.
bool ParseInt(std::string_view text, int low, int high, int& result) {
  const std::string digits(text);
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(digits.c_str(), &end, 10);
  // Text without digits leaves end at the start, "25x" leaves it on the x, and a number too big
  // for long sets errno, which is why errno is cleared first.
  if (end == digits.c_str() || *end != '\0' || errno != 0 || value < low || value > high) {
    return false;
  }
  result = static_cast<int>(value);
  return true;
}

// The match is exact: "Auto" is refused where "auto" is taken.
bool OneOf(std::string_view value, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), value) != words.end();
}

constexpr const char* kPortReason = "a port is a number from 1 to 65535";
constexpr const char* kTLSReason = "takes auto, starttls, implicit or none";

// Each key: where it goes and what it takes. The reason is empty when the
// value is taken.
std::string Take(TIdAccount& account, std::string_view key, std::string_view value) {
  // A field is written only after its value has passed, so port "70000" returns the reason and
  // leaves the field as it was. A key given twice keeps the later value.
  const std::string text(value);
  int number = 0;
  const auto port = [&](std::optional<int>& field) -> std::string {
    if (!ParseInt(value, 1, 65535, number)) return kPortReason;
    field = number;
    return {};
  };
  const auto word = [&](std::optional<std::string>& field,
                        std::initializer_list<std::string_view> words,
                        const char* reason) -> std::string {
    if (!OneOf(value, words)) return reason;
    field = text;
    return {};
  };
  if (key == "host") {
    account.Host = text;
  } else if (key == "port") {
    return port(account.Port);
  } else if (key == "tls") {
    return word(account.TLS, {"auto", "starttls", "implicit", "none"}, kTLSReason);
  } else if (key == "auth") {
    return word(account.Auth, {"auto", "plain", "login", "cram-md5", "xoauth2"},
                "takes auto, plain, login, cram-md5 or xoauth2");
  } else if (key == "user") {
    account.User = text;
  } else if (key == "from") {
    account.From = text;
  } else if (key == "ca_file") {
    account.CAFile = text;
  } else if (key == "timeout") {
    if (!ParseInt(value, 0, 2147483647, number)) {
      return "a time-out is a number of milliseconds (0: no limit)";
    }
    account.Timeout = number;
  } else if (key == "password_command") {
    account.PasswordCommand = text;
  } else if (key == "password") {
    account.Password = text;
  } else if (key == "pop3_host") {
    account.POP3Host = text;
  } else if (key == "pop3_port") {
    return port(account.POP3Port);
  } else if (key == "pop3_tls") {
    return word(account.POP3TLS, {"auto", "starttls", "stls", "implicit", "none"},
                "takes auto, starttls (or stls), implicit or none");
  } else if (key == "pop3_auth") {
    return word(account.POP3Auth, {"auto", "user", "apop", "plain"},
                "takes auto, user, apop or plain");
  } else if (key == "pop3_user") {
    account.POP3User = text;
  } else if (key == "imap_host") {
    account.IMAPHost = text;
  } else if (key == "imap_port") {
    return port(account.IMAPPort);
  } else if (key == "imap_tls") {
    return word(account.IMAPTLS, {"auto", "starttls", "implicit", "none"}, kTLSReason);
  } else if (key == "imap_auth") {
    return word(account.IMAPAuth, {"auto", "plain", "login", "cram-md5", "xoauth2", "oauthbearer"},
                "takes auto, plain, login, cram-md5, xoauth2 or oauthbearer");
  } else if (key == "imap_user") {
    account.IMAPUser = text;
  } else if (key == "save_sent") {
    if (!OneOf(value, {"yes", "no"})) return "takes yes or no";
    account.SaveSent = value == "yes";
  } else {
    // A misspelt key is refused, not skipped. OnKey sends only the wanted group's keys here, so
    // other groups may hold keys of their own.
    return "not a key of an account";
  }
  return {};
}

// The size test asks for at least one character after the blank: "account work" passes, "account "
// and "accounts" do not.
bool IsAccountGroup(std::string_view section) {
  return section == kAccountGroup ||
         (section.size() > kAccountGroup.size() + 1 &&
          section.substr(0, kAccountGroup.size() + 1) == "account ");
}

// Returns 1 to accept a key and 0 to refuse it, as inih expects. Keys of other groups leave reason
// empty and so are accepted unread. groupSeen is set by a key, so a wanted group without keys
// counts as absent.
int OnKey(void* user, const char* section, const char* name, const char* value) {
  auto& parse = *static_cast<TParse*>(user);
  const std::string_view key = name;
  // A password that others can read is refused in any account, wanted or
  // not: it is out in the open either way.
  std::string reason;
  if (key == "password" && !parse.filePrivate &&
      std::string_view(section).substr(0, kAccountGroup.size()) == kAccountGroup) {
    reason = "a password is taken only from a file that group and others cannot read "
             "(chmod 600)";
  } else if (section == parse.group) {
    parse.groupSeen = true;
    reason = Take(parse.account, key, value);
  }
  if (reason.empty()) return 1;
  // Only the first refusal is recorded, so a later one cannot replace the message or its line.
  if (parse.firstError.empty()) {
    parse.firstError = "key '" + std::string(key) + "': " + reason;
    parse.errorLine = parse.line;
  }
  return 0;
}

// A parser built to call on each new group too calls without a key.
int OnIniValue(void* user, const char* section, const char* name, const char* value) {
  if (name == nullptr) return 1;
  static_cast<std::vector<TIdIniValue>*>(user)->push_back({section, name, value});
  return 1;
}

int OnIniGroupOrValue(void* user, const char* section, const char* name, const char* value) {
  // Null names and values become "" because a std::string cannot be built from a null pointer.
  static_cast<std::vector<TIdIniValue>*>(user)->push_back(
      {section, name == nullptr ? "" : name, value == nullptr ? "" : value});
  return 1;
}

// Call it straight after the failing call, while errno still holds the cause.
std::string SystemReason(const std::string& path) { return path + ": " + std::strerror(errno); }

}  // namespace

std::string DefaultAccountFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // An empty variable counts as unset; otherwise the path would start at the root, as
  // "/hongyan/hongyan.conf".
  if (config != nullptr && *config != '\0') return std::string(config) + "/hongyan/hongyan.conf";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/hongyan/hongyan.conf";
  return {};
}

std::optional<TIdAccount> ReadAccountFile(const std::string& path, const std::string& name,
                                          bool required) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    // Only a file that does not exist may pass for no account; one that exists but cannot be
    // opened raises even when not required.
    if (errno == ENOENT && !required && name.empty()) return std::nullopt;
    throw EIdAccountError(SystemReason(path));
  }
  TParse parse;
  // The name "work" looks for "account work". The plain group is chosen by an empty name, not by
  // the "default" that AccountNames lists it under.
  parse.group = name.empty() ? std::string(kAccountGroup) : std::string(kAccountGroup) + " " + name;
  struct stat status {};
  // Asks the open descriptor, so the mode is that of the very file being read. Mode 0600 leaves no
  // bits under the mask, 0640 leaves 040; a failed fstat counts as not private.
  parse.filePrivate = ::fstat(::fileno(file), &status) == 0 && (status.st_mode & 077) == 0;
  parse.file = file;
  const int line = ini_parse_stream(ReadLine, &parse, OnKey, &parse);
  // Must be asked before fclose, which ends the stream.
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (line < 0 || readFailed) throw EIdAccountError(path + ": cannot be read");
  if (line > 0 && (parse.firstError.empty() || line < parse.errorLine)) {
    // A line that is neither a group nor a key (or longer than the parser
    // takes) came before any refused key.
    throw EIdAccountError(path + ":" + std::to_string(line) +
                          ": not a '[group]' or 'key = value' line");
  }
  if (!parse.firstError.empty()) {
    throw EIdAccountError(path + ":" + std::to_string(parse.errorLine) + ": " + parse.firstError);
  }
  if (!parse.groupSeen) {
    if (!name.empty()) throw EIdAccountError(path + ": no group [" + parse.group + "]");
    return std::nullopt;
  }
  return parse.account;
}

std::vector<std::string> AccountNames(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) throw EIdAccountError(SystemReason(path));
  std::vector<TIdIniValue> values;
  const int line = ini_parse_file(file, OnIniGroupOrValue, &values);
  std::fclose(file);
  // A malformed line gives a positive number and does not raise here; the names collected are
  // still returned.
  if (line < 0) throw EIdAccountError(path + ": cannot be read");
  std::vector<std::string> names;
  for (const TIdIniValue& entry : values) {
    if (!IsAccountGroup(entry.Group)) continue;
    const std::string account =
        entry.Group == kAccountGroup ? "default" : entry.Group.substr(kAccountGroup.size() + 1);
    // A group appears once for each of its keys, so repeats are dropped and the first appearance
    // sets the order.
    if (std::find(names.begin(), names.end(), account) == names.end()) names.push_back(account);
  }
  return names;
}

TIdAccountNameFault AccountNameFault(std::string_view name) {
  using enum TIdAccountNameFault;
  // Must come first, since front and back need a character to look at.
  if (name.empty()) return Empty;
  if (name.size() > kLongestAccountName) return TooLong;
  if (name.front() == '.') return LeadingDot;
  if (name.front() == ' ' || name.back() == ' ') return EdgeBlank;
  for (const char c : name) {
    // Where char is signed, a UTF-8 byte of 0x80 or more would be negative and pass for a control
    // character without this cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return Control;
    if (c == '/' || c == '\\') return Slash;
    if (c == '[' || c == ']' || c == ';') return Bracket;
  }
  return None;
}

std::string AccountNameReason(std::string_view name) {
  switch (AccountNameFault(name)) {
    case TIdAccountNameFault::None: return {};
    case TIdAccountNameFault::Empty: return "an account name cannot be empty";
    // The number in the text is written by hand and has to change together with
    // kLongestAccountName.
    case TIdAccountNameFault::TooLong: return "an account name has at most 64 bytes";
    case TIdAccountNameFault::LeadingDot: return "an account name cannot start with a dot";
    case TIdAccountNameFault::EdgeBlank: return "an account name cannot start or end with a blank";
    case TIdAccountNameFault::Control: return "an account name cannot hold control characters";
    case TIdAccountNameFault::Slash:
      return "an account name cannot hold '/' or '\\' (it names one store folder)";
    case TIdAccountNameFault::Bracket: return "an account name cannot hold '[', ']' or ';'";
  }
  return {};
}

std::string AccountValueReason(std::string_view key, std::string_view value) {
  // A password is accepted here whatever its file's mode, as that test is made in OnKey.
  TIdAccount scratch;
  return Take(scratch, key, value);
}

bool ParseIniText(const std::string& text, std::vector<TIdIniValue>& values) {
  // Entries are appended without clearing values, and those read before a malformed line stay
  // there when the result is false.
  return ini_parse_string(text.c_str(), OnIniValue, &values) == 0;
}
