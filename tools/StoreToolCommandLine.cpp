/*
 * Turns a tool's arguments into either an exit status, with its text already written, or an empty
 * result that lets the tool go on.
 */
#include "tools/StoreToolCommandLine.h"

#include <iostream>
#include <utility>

TStoreToolCommandLine::TStoreToolCommandLine(std::string name, std::string usage)
    : name_(std::move(name)), usage_(std::move(usage)) {
  // The usage text is the tool's own, not CLI11's.
  app_.set_help_flag();
  app_.add_flag("--help,-h", help_);
  app_.add_flag("--version", version_);
}

std::optional<int> TStoreToolCommandLine::Parse(int argc, char** argv) {
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    std::cerr << name_ << ": " << error.what() << "\n" << usage_;
    return 2;
  }
  // Reached only after a parse without errors, so --help beside a bad option gives 2, not 0.
  if (help_) {
    std::cout << usage_;
    return 0;
  }
  if (version_) {
    std::cout << name_ << " 0.1.0\n";
    return 0;
  }
  return std::nullopt;
}
