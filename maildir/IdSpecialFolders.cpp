/*
 * Maps each special use to its record file and default folder, and reads and writes those records.
 * Reading puts the name through the same check that RefusedStoreFolderName offers to callers, and
 * turns a missing, overlong or refused record into an empty name.
 */
#include "maildir/IdSpecialFolders.h"

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "maildir/IdMaildir.h"

namespace {

// A record is one name: anything longer is no record of ours.
constexpr std::streamsize kLongestRecord = 4096;

}  // namespace

const char* SpecialUseRecordName(TIdSpecialUse use) {
  switch (use) {
    case TIdSpecialUse::Sent:
      return ".hongyan-sync-sent";
    case TIdSpecialUse::Drafts:
      return ".hongyan-sync-drafts";
    case TIdSpecialUse::Trash:
      return ".hongyan-sync-trash";
  }
  return "";
}

const char* SpecialUseDefaultFolder(TIdSpecialUse use) {
  switch (use) {
    case TIdSpecialUse::Sent:
      return "Sent";
    case TIdSpecialUse::Drafts:
      return "Drafts";
    case TIdSpecialUse::Trash:
      return "Trash";
  }
  return "";
}

std::string ReadSpecialUseFolder(const std::string& accountFolder, TIdSpecialUse use) {
  std::ifstream file(accountFolder + "/" + SpecialUseRecordName(use), std::ios::binary);
  std::string name(static_cast<size_t>(kLongestRecord), '\0');
  file.read(name.data(), kLongestRecord);
  // A file that cannot be opened gives a count of 0, so the name is empty and the last check
  // returns "".
  name.resize(static_cast<size_t>(file.gcount()));
  // Its first line; a file written by hand may lack the line end, but a
  // name is never cut.
  const size_t end = name.find('\n');
  // A full buffer without a line end may hold only the start of a longer name. 4095 bytes and a
  // line end still pass.
  if (end == std::string::npos && file.gcount() == kLongestRecord) return "";
  // Without a line end, end is npos, the largest size_t, so min keeps the whole name.
  name.resize(std::min(end, name.size()));
  return RefusedStoreFolderName(name).empty() ? name : "";
}

void RecordSpecialUseFolder(const std::string& accountFolder, TIdSpecialUse use,
                            const std::string& folder) {
  if (ReadSpecialUseFolder(accountFolder, use) == folder) return;
  ReplaceFileDurably(accountFolder, SpecialUseRecordName(use), folder + "\n");
}

std::string RefusedStoreFolderName(const std::string& name) {
  if (name.empty()) return "an empty folder name";
  if (name.find('\0') != std::string::npos) return "a NUL in the folder name";
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative without the cast and count
    // as control characters.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return "a control character in the folder name";
    }
  }
  if (name.front() == '/') return "a folder name starting with \"/\"";
  size_t start = 0;
  bool first = true;
  // The "<=" catches a trailing slash: for "a/" the second round starts at 2, the size, and finds
  // an empty part.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part.empty()) return "an empty part in the folder name";
    if (part == "." || part == "..") return "\"" + part + "\" in the folder name";
    if (part.rfind(".hongyan-sync", 0) == 0) return "a name the store keeps for itself";
    // "new" may be a top-level folder, but "Work/new" is where Work keeps its messages.
    if (!first && (part == "cur" || part == "new" || part == "tmp")) {
      return "\"" + part + "\" below a folder, where the store keeps its messages";
    }
    first = false;
    start = end + 1;
  }
  return "";
}
