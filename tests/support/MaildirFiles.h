#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The message files of a Maildir folder as "cur/NAME", "new/NAME" and
// "tmp/NAME"; none for a folder that is not there.
inline std::vector<std::string> MaildirFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const char* sub : {"cur", "new", "tmp"}) {
    const std::filesystem::path dir = std::filesystem::path(folder) / sub;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      files.push_back(std::string(sub) + "/" + entry.path().filename().string());
    }
  }
  return files;
}
