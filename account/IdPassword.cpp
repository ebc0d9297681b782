/*
 * Finds a login's password: ReadPassword asks the sources in a fixed order, and what a file or
 * command yields is cut to its first line by FirstLine.
 */
#include "account/IdPassword.h"

#include <cstdlib>

#include "platform/ShellCommand.h"
#include "platform/Stream.h"

std::string FirstLine(std::string_view text) {
  // Without a line end the search gives npos, and substr takes the whole text.
  return std::string(text.substr(0, text.find_first_of("\r\n")));
}

std::string RunPasswordCommand(const std::string& command) {
  const TShellCommandResult run = RunShellCommand(command);
  if (!run.Started) throw EIdPasswordError("cannot run the password command");
  if (!run.Succeeded) {
    throw EIdPasswordError("the password command failed (" + run.Failure + ")");
  }
  return FirstLine(run.Output);
}

std::string ReadPasswordFile(const std::string& path) {
  TFileStream file(path, TFileMode::fmOpenReadShared);
  std::string text(static_cast<size_t>(file.Size()), '\0');
  file.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
  return FirstLine(text);
}

std::optional<std::string> ReadPassword(const TIdPasswordSources& sources) {
  // A given file or command is final: its failure raises, and an empty first line is returned as
  // the password instead of trying later sources.
  if (sources.File) return ReadPasswordFile(*sources.File);
  if (sources.Command) return RunPasswordCommand(*sources.Command);
  if (sources.Environment) {
    if (const char* password = std::getenv("HONGYAN_PASSWORD")) return std::string(password);
  }
  if (sources.SecretStore) {
    if (std::optional<std::string> stored = sources.SecretStore()) return stored;
  }
  if (sources.AccountCommand) return RunPasswordCommand(*sources.AccountCommand);
  return sources.AccountPassword;
}
