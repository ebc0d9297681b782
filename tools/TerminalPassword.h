#pragma once

#include <optional>
#include <string>

// Asks for a password on the terminal: prompt on standard error, the
// answer read from standard input with its echo off (and back on after).
// Nothing when standard input is no terminal (a script, cron) or ends
// before a line.
std::optional<std::string> AskTerminalPassword(const std::string& prompt);
