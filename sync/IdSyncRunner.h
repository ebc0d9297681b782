#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "imap/IdIMAP4.h"
#include "sync/IdSyncPlan.h"
#include "sync/IdSyncStore.h"

struct TIdSyncRunOptions {
  // Only these folders (store names); empty: every folder.
  std::vector<std::string> Folders;
  bool DryRun = false;
  bool Force = false;
  bool Expunge = false;
  // Folders, messages and bytes as they go.
  std::function<void(const std::string& line)> OnProgress;
  // What --dry-run would do, and notes the user should see.
  std::function<void(const std::string& line)> OnReport;
};

struct TIdSyncFolderResult {
  std::string Folder;
  bool Synced = false;
  std::string Reason;  // why not
};

// Carries a sync out over a connected client and the store: every folder's
// view gathered (SELECT, with QRESYNC when enabled; else the flags of all
// UIDs, and the rest of what is known only for new UIDs), one plan for all
// folders, then each folder's actions step by durable step. A message
// lands in the store's cur/ only whole and synced, the folder's state
// records it only after that, and nothing is deleted on one side that the
// plan has not seen removed on the other. A failed folder leaves what was
// done recorded; the rerun goes on from there.
class TIdSyncRunner {
 public:
  TIdSyncRunner(TIdIMAP4& client, TIdSyncStore& store, TIdSyncRunOptions options);
  ~TIdSyncRunner();

  std::vector<TIdSyncFolderResult> Run();

 private:
  struct TFolder;

  void GatherFolders();
  void GatherServerView(TFolder& folder);
  void GatherStoreView(TFolder& folder);
  void Execute(TFolder& folder, const TIdFolderPlan& plan);
  void EnsureSelected(TFolder& folder);
  void SaveState(TFolder& folder);
  TFolder& FolderNamed(const std::string& name);

  void MoveOnServer(TFolder& folder, const TIdSyncAction& action);
  void MoveInStore(TFolder& folder, const TIdSyncAction& action);
  void DeleteFromStore(TFolder& folder, const std::vector<TIdSyncAction>& actions);
  void DeleteOnServer(TFolder& folder, const std::vector<TIdSyncAction>& actions);
  void UpdateFlags(TFolder& folder, const std::vector<TIdSyncAction>& actions);
  void Download(TFolder& folder, const std::vector<TIdSyncAction>& actions);
  void Upload(TFolder& folder, const std::vector<TIdSyncAction>& actions);
  void FindAppendedUIDs(TFolder& folder, uint32_t from,
                        const std::map<std::string, TIdStoreMessage>& appended);
  void Progress(const std::string& line) const;

  TIdIMAP4& client_;
  TIdSyncStore& store_;
  TIdSyncRunOptions options_;
  std::vector<std::unique_ptr<TFolder>> folders_;
  std::vector<TIdSyncFolderResult> results_;
  std::set<std::string> known_;
  std::string selected_;
};

// "17-Jul-1996 02:44:25 -0700" as seconds since the epoch; 0 when it is not
// such a date.
int64_t ParseIMAPDate(const std::string& date);
// Seconds since the epoch as an IMAP date in UTC.
std::string FormatIMAPDate(int64_t seconds);
