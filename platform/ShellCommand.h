#pragma once

#include <string>

// What a command run through /bin/sh -c wrote to its standard output, and
// how it ended.
struct TShellCommandResult {
  std::string Output;
  // The shell could be started.
  bool Started = false;
  // Ended by itself with exit status 0.
  bool Succeeded = false;
  // When it ran but did not succeed: "exit status N" or "an abnormal end".
  std::string Failure;
};

// Runs command with /bin/sh -c. Its standard error stays the caller's; its
// standard output is read whole, so that it never blocks on a full pipe.
TShellCommandResult RunShellCommand(const std::string& command);
