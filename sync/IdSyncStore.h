#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "maildir/IdSpecialFolders.h"
#include "sync/IdSyncFlags.h"

// A message file of a store folder: the unique part of its name, where it
// is, its flags (none for a file in new/), and its modification time (0
// until asked for: ModificationTime).
struct TIdStoreFile {
  std::string Name;
  std::string Path;
  TIdSyncFlags Flags;
  bool InNew = false;
  int64_t MTime = 0;
};

// One account's Maildir folders under <store>/<account>/: a folder named
// "Lists/dev" is the Maildir <store>/<account>/Lists/dev (cur/, new/, tmp/).
// The file operations keep a message's unique name, so other programs (and
// the next sync) know it wherever it goes.
class TIdSyncStore {
 public:
  static constexpr const char* kKnownFoldersFile = ".hongyan-sync-folders";
  // Older readers and hongyan-send know this one by name.
  static constexpr const char* kSentFolderFile = ".hongyan-sync-sent";

  explicit TIdSyncStore(std::string accountFolder);

  const std::string& Root() const { return root_; }
  std::string FolderPath(const std::string& folder) const { return root_ + "/" + folder; }

  // Every folder: each folder below the root that holds a cur/.
  std::vector<std::string> Folders() const;
  bool HasFolder(const std::string& folder) const;
  // The message files of new/ and cur/, by unique name.
  std::map<std::string, TIdStoreFile> Files(const std::string& folder) const;

  // The folders the last sync left on both sides.
  std::set<std::string> KnownFolders() const;
  void SaveKnownFolders(const std::set<std::string>& folders) const;

  // The folder for copies of sent mail: the one the server marks \Sent
  // (as the last sync saw it), else "Sent".
  std::string SentFolder() const { return SpecialFolder(TIdSpecialUse::Sent); }
  // The folder of that use the last sync saw marked, else its default name.
  std::string SpecialFolder(TIdSpecialUse use) const;
  void SaveSpecialFolder(TIdSpecialUse use, const std::string& folder) const;

  // Renamed into cur/ with the flags' info; the caller syncs cur/ (and
  // new/ when it came from there). Returns the new path.
  static std::string SetFlags(const std::string& folderPath, const TIdStoreFile& file,
                              const TIdSyncFlags& flags);
  // Into another folder's cur/ under the same name; both folders synced.
  static std::string MoveTo(const TIdStoreFile& file, const std::string& toFolderPath,
                            const TIdSyncFlags& flags);
  static void Remove(const TIdStoreFile& file);
  // An empty folder with its cur/, new/ and tmp/ (and the sync's files).
  void RemoveEmptyFolder(const std::string& folder) const;

  // The modification times (ns since the epoch) of a folder's cur/ and
  // new/, each 0 when it is missing or changed less than two seconds ago
  // (a change in the same clock tick would not show).
  std::pair<int64_t, int64_t> Stamps(const std::string& folder) const;
  // Seconds since the epoch; 0 when the file is gone.
  static int64_t ModificationTime(const std::string& path);
  // The Message-ID header of a message file, unfolded and trimmed (its
  // angle brackets kept); empty when it has none.
  static std::string ReadMessageId(const std::string& path);

 private:
  void Walk(const std::string& relative, std::vector<std::string>& folders) const;

  std::string root_;
};
