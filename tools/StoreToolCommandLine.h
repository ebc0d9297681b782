#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

// The command line the store's tools (hongyan-index, hongyan-search) share:
// -h/--help prints the tool's usage, --version its name and version, and a
// parse error is told with the usage. Each tool adds its own options to
// App() before Parse.
class TStoreToolCommandLine {
 public:
  TStoreToolCommandLine(std::string name, std::string usage);

  CLI::App& App() { return app_; }
  // Empty when the tool goes on; else the exit status it ends with, its
  // text written: 0 after --help or --version, 2 after bad usage.
  std::optional<int> Parse(int argc, char** argv);

 private:
  std::string name_;
  std::string usage_;
  CLI::App app_;
  bool help_ = false;
  bool version_ = false;
};
