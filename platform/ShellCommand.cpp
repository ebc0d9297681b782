/*
 * Runs a command through a pipe, drains its output until end of file and only then collects the
 * wait status. If the pipe cannot be opened, Started stays false and Failure stays empty.
 */
#include "platform/ShellCommand.h"

#include <sys/wait.h>

#include <cstdio>

TShellCommandResult RunShellCommand(const std::string& command) {
  TShellCommandResult result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  result.Started = true;
  char block[4096];
  size_t count = 0;
  while ((count = std::fread(block, 1, sizeof block, pipe)) > 0) result.Output.append(block, count);
  const int status = ::pclose(pipe);
  // "exit 3" gives "exit status 3"; a shell killed by a signal has no exit status.
  if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    result.Succeeded = true;
  } else if (status != -1 && WIFEXITED(status)) {
    result.Failure = "exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    result.Failure = "an abnormal end";
  }
  return result;
}
