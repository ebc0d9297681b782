#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reading a store's Maildir folders from disk: which folders there are,
// what their cur/ and new/ hold, and what a file name says. Only names and
// directory times are read here, never a message.

// Every folder below root holding cur/, new/ and tmp/, by its path relative
// to root ("default/INBOX"), sorted. Symbolic links are not followed (no
// loops), root's own ".hongyan" is skipped, and cur/ new/ tmp/ are never
// entered.
std::vector<std::string> FindMaildirs(const std::string& root);

struct TIdMaildirEntry {
  std::string Subdir;  // "cur" or "new"
  std::string Name;    // the unique name, without the info
  std::string Info;    // ":2,FS", or empty
};

// The message files of a folder's cur/ and new/: names starting with "."
// and directories are passed over. A subfolder that cannot be read
// (vanished) gives nothing.
std::vector<TIdMaildirEntry> ListMaildir(const std::string& folderPath);

struct TIdMaildirTime {
  int64_t Stamp = -1;   // cur/'s and new/'s modification times combined
  int64_t Newest = -1;  // the later of the two, nanoseconds since the epoch
};

// The folder's directory times; Stamp -1 when either cannot be read.
TIdMaildirTime MaildirTime(const std::string& folderPath);

// "1700000000.M1P2.host:2,SR" -> name "1700000000.M1P2.host", info ":2,SR".
void SplitMaildirName(std::string_view fileName, std::string& name, std::string& info);

// The flag letters of an info, sorted and without repeats ("" unless the
// info starts with ":2,").
std::string MaildirFlags(std::string_view info);

// The path of an entry: folderPath/subdir/name+info.
std::string MaildirFilePath(const std::string& folderPath, std::string_view subdir,
                            std::string_view name, std::string_view info);
