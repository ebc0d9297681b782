#include "tools/AccountFile.h"

#include <ini.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/ShellCommand.h"
#include "smtp/IdSMTPAccount.h"
#include "tools/ExitStatus.h"

namespace {

constexpr std::string_view kAccountGroup = "account";

// The state of one parse: inih calls back once a key, and stops counting
// at the first key refused, whose line number it returns.
struct TParse {
  std::string path;
  std::string group;  // the one wanted
  bool filePrivate = false;
  bool groupSeen = false;
  TAccount account;
  FILE* file = nullptr;
  int line = 0;  // of the line last read
  int errorLine = 0;
  std::string firstError;  // "key 'KEY': reason"
};

// Reads one line for inih, counting lines so that a refused key can name
// its own.
char* ReadLine(char* buffer, int size, void* stream) {
  auto& parse = *static_cast<TParse*>(stream);
  char* line = std::fgets(buffer, size, parse.file);
  if (line != nullptr) ++parse.line;
  return line;
}

bool ParseInt(const char* text, int low, int high, int& result) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || value < low || value > high) return false;
  result = static_cast<int>(value);
  return true;
}

// The reason a key cannot be taken, or empty when it was.
std::string TakeKey(TParse& parse, std::string_view key, const char* value) {
  TAccount& account = parse.account;
  int number = 0;
  if (key == "host") {
    account.Host = value;
  } else if (key == "port") {
    if (!ParseInt(value, 1, 65535, number)) return "a port is a number from 1 to 65535";
    account.Port = number;
  } else if (key == "tls") {
    if (!TLSPolicyFromName(value)) return "takes auto, starttls, implicit or none";
    account.TLS = value;
  } else if (key == "auth") {
    if (!AuthMechanismFromName(value)) return "takes auto, plain, login, cram-md5 or xoauth2";
    account.Auth = value;
  } else if (key == "user") {
    account.User = value;
  } else if (key == "from") {
    account.From = value;
  } else if (key == "ca_file") {
    account.CAFile = value;
  } else if (key == "timeout") {
    if (!ParseInt(value, 0, 2147483647, number))
      return "a time-out is a number of milliseconds (0: no limit)";
    account.Timeout = number;
  } else if (key == "password_command") {
    account.PasswordCommand = value;
  } else if (key == "password") {
    account.Password = value;
  } else {
    return "not a key of an account";
  }
  return {};
}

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
    reason = TakeKey(parse, key, value);
  }
  if (reason.empty()) return 1;
  if (parse.firstError.empty()) {
    parse.firstError = "key '" + std::string(key) + "': " + reason;
    parse.errorLine = parse.line;
  }
  return 0;
}

}  // namespace

std::string DefaultAccountFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && *config != '\0') return std::string(config) + "/hongyan/hongyan.conf";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return std::string(home) + "/.config/hongyan/hongyan.conf";
  return {};
}

std::optional<TAccount> ReadAccountFile(const std::string& path, const std::string& name,
                                        bool required) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) {
    if (errno == ENOENT && !required && name.empty()) return std::nullopt;
    throw EIdSendConfigError(path + ": " + std::strerror(errno));
  }
  TParse parse;
  parse.path = path;
  parse.group = name.empty() ? std::string(kAccountGroup) : std::string(kAccountGroup) + " " + name;
  struct stat status {};
  parse.filePrivate = ::fstat(::fileno(file), &status) == 0 && (status.st_mode & 077) == 0;
  parse.file = file;
  const int line = ini_parse_stream(ReadLine, &parse, OnKey, &parse);
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  if (line < 0 || readFailed) throw EIdSendConfigError(path + ": cannot be read");
  if (line > 0 && (parse.firstError.empty() || line < parse.errorLine)) {
    // A line that is neither a group nor a key (or longer than the parser
    // takes) came before any refused key.
    throw EIdSendConfigError(path + ":" + std::to_string(line) +
                             ": not a '[group]' or 'key = value' line");
  }
  if (!parse.firstError.empty()) {
    throw EIdSendConfigError(path + ":" + std::to_string(parse.errorLine) + ": " + parse.firstError);
  }
  if (!parse.groupSeen) {
    if (!name.empty()) throw EIdSendConfigError(path + ": no group [" + parse.group + "]");
    return std::nullopt;
  }
  return parse.account;
}

std::string RunPasswordCommand(const std::string& command) {
  const TShellCommandResult run = RunShellCommand(command);
  if (!run.Started) {
    throw EIdSendPasswordError("cannot run the password command");
  }
  if (!run.Succeeded) {
    throw EIdSendPasswordError("the password command failed (" + run.Failure +
                               "); nothing was sent");
  }
  const std::string& output = run.Output;
  return output.substr(0, output.find_first_of("\r\n"));
}
