#include "sync/IdSyncPlan.h"

#include <map>
#include <string_view>
#include <set>
#include <tuple>

#include "maildir/IdSpecialFolders.h"

namespace {

using TKind = TIdSyncActionKind;

// Where each message of a folder stands before moves are looked for.
struct TFolderWork {
  const TIdSyncFolderView* View = nullptr;
  TIdFolderPlan Plan;
  bool Reset = false;
  std::map<uint32_t, const TIdServerMessage*> Server;
  // Keyed by the views' own names, which outlive the plan's work.
  std::map<std::string_view, const TIdStoreMessage*> Store;
  // Records whose file is gone but whose UID is still on the server, and
  // the other way round: deletions, unless they turn out to be moves.
  std::vector<uint32_t> StoreGone;
  std::vector<uint32_t> ServerGone;
  // Messages no record knows, by UID and by name.
  std::set<uint32_t> NewOnServer;
  std::set<std::string_view> NewInStore;
  size_t StoreDeletions = 0;
  size_t ServerDeletions = 0;
};

TIdSyncAction Action(TKind kind) {
  TIdSyncAction action;
  action.Kind = kind;
  return action;
}

// Flags to bring both sides to: the merge, as an UpdateFlags (or Match)
// action, or nothing when both sides already agree with the record.
void AddFlagUpdate(TFolderWork& work, TKind kind, uint32_t uid, const std::string& name,
                   const TIdSyncFlags& serverNow, const TIdSyncFlags& serverLast,
                   const TIdSyncFlags& storeNow, const TIdSyncFlags& storeLast) {
  const TIdSyncFlags merged = MergeFlags(serverNow, serverLast, storeNow, storeLast);
  if (kind == TKind::UpdateFlags && merged == serverNow && merged == storeNow &&
      serverNow == serverLast && storeNow == storeLast) {
    return;
  }
  TIdSyncAction action = Action(kind);
  action.UID = uid;
  action.Name = name;
  action.Flags = merged;
  action.Add = FlagMinus(merged, serverNow);
  action.Remove = FlagMinus(serverNow, merged);
  work.Plan.Actions.push_back(std::move(action));
}

void ClassifyRecords(TFolderWork& work) {
  const TIdSyncFolderView& view = *work.View;
  for (const TIdServerMessage& message : view.Server) work.Server[message.UID] = &message;
  for (const TIdStoreMessage& message : view.Store) work.Store[message.Name] = &message;
  std::set<uint32_t> knownUIDs;
  std::set<std::string_view> knownNames;
  if (!work.Reset) {
    for (const auto& [uid, record] : view.State.Records) {
      const auto server = work.Server.find(uid);
      const bool onServer = server != work.Server.end();
      if (record.Name.empty()) {
        // Removed from the store, kept on the server marked \Deleted: a
        // mark taken away by someone brings the message back.
        if (!onServer) {
          TIdSyncAction forget = Action(TKind::Forget);
          forget.UID = uid;
          work.Plan.Actions.push_back(forget);
        } else if (server->second->Flags.find('T') != std::string::npos) {
          knownUIDs.insert(uid);
        }
        continue;
      }
      knownUIDs.insert(uid);
      knownNames.insert(record.Name);
      const auto store = work.Store.find(record.Name);
      const bool inStore = store != work.Store.end();
      if (onServer && inStore) {
        AddFlagUpdate(work, TKind::UpdateFlags, uid, record.Name, server->second->Flags,
                      record.ServerFlags, store->second->Flags, record.StoreFlags);
      } else if (onServer) {
        work.StoreGone.push_back(uid);
      } else if (inStore) {
        work.ServerGone.push_back(uid);
      } else {
        TIdSyncAction forget = Action(TKind::Forget);
        forget.UID = uid;
        work.Plan.Actions.push_back(forget);
      }
    }
  }
  for (const auto& [uid, message] : work.Server) {
    if (knownUIDs.count(uid) == 0) work.NewOnServer.insert(uid);
  }
  for (const auto& [name, message] : work.Store) {
    if (knownNames.count(name) == 0) work.NewInStore.insert(name);
  }
}

// A file removed from one folder of the store and found, under its own
// name, new in another: moved there by the user.
bool FindStoreMove(std::vector<TFolderWork>& folders, size_t from, const std::string& name,
                   size_t& to) {
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i != from && folders[i].NewInStore.count(name) != 0) {
      to = i;
      return true;
    }
  }
  return false;
}

// A message expunged from one server folder and new in another with the
// same Message-ID and size: moved there on the server.
bool FindServerMove(std::vector<TFolderWork>& folders, size_t from,
                    const TIdStoreMessage& file, size_t& to, uint32_t& toUID) {
  if (file.MessageId.empty()) return false;
  for (size_t i = 0; i < folders.size(); ++i) {
    if (i == from) continue;
    for (const uint32_t uid : folders[i].NewOnServer) {
      const TIdServerMessage& message = *folders[i].Server.at(uid);
      if (message.MessageId == file.MessageId && message.Size == file.Size) {
        to = i;
        toUID = uid;
        return true;
      }
    }
  }
  return false;
}

TIdExpungeMode ExpungeMode(const TIdSyncPlanOptions& options) {
  if (options.UIDPlus) return TIdExpungeMode::ExpungeUIDs;
  if (options.Expunge) return TIdExpungeMode::ExpungeAll;
  return TIdExpungeMode::MarkOnly;
}

// Moves first (a move is no deletion), then what is left gone on one side
// is deleted on the other.
void PlanGoneMessages(std::vector<TFolderWork>& folders, const TIdSyncPlanOptions& options) {
  for (size_t from = 0; from < folders.size(); ++from) {
    TFolderWork& work = folders[from];
    const TIdSyncState& state = work.View->State;
    for (const uint32_t uid : work.StoreGone) {
      const TIdSyncRecord& record = state.Records.at(uid);
      size_t to = 0;
      TIdSyncAction action = Action(TKind::DeleteOnServer);
      if (FindStoreMove(folders, from, record.Name, to)) {
        folders[to].NewInStore.erase(record.Name);
        action.Kind = TKind::MoveOnServer;
        action.ToFolder = folders[to].View->Name;
        action.Flags = folders[to].Store.at(record.Name)->Flags;
      } else {
        action.Expunge = ExpungeMode(options);
        ++work.ServerDeletions;
      }
      action.UID = uid;
      action.Name = record.Name;
      work.Plan.Actions.push_back(std::move(action));
    }
    for (const uint32_t uid : work.ServerGone) {
      const TIdSyncRecord& record = state.Records.at(uid);
      const TIdStoreMessage& file = *work.Store.at(record.Name);
      size_t to = 0;
      uint32_t toUID = 0;
      TIdSyncAction action = Action(TKind::DeleteFromStore);
      if (FindServerMove(folders, from, file, to, toUID)) {
        folders[to].NewOnServer.erase(toUID);
        action.Kind = TKind::MoveInStore;
        action.ToFolder = folders[to].View->Name;
        action.ToUID = toUID;
        action.Flags = folders[to].Server.at(toUID)->Flags;
      } else {
        ++work.StoreDeletions;
      }
      action.UID = uid;
      action.Name = record.Name;
      work.Plan.Actions.push_back(std::move(action));
    }
  }
}

using TMatchKey = std::tuple<std::string, uint64_t>;

// New messages on both sides that are one message (the same Message-ID,
// size and date): after a changed UIDVALIDITY, a first sync over a filled
// store, or an APPEND whose UID the server did not say.
void PlanNewMessages(TFolderWork& work) {
  std::multimap<TMatchKey, const TIdStoreMessage*> unmatched;
  for (const std::string_view name : work.NewInStore) {
    const TIdStoreMessage& file = *work.Store.at(name);
    if (!file.MessageId.empty()) unmatched.emplace(TMatchKey(file.MessageId, file.Size), &file);
  }
  std::set<std::string_view> matched;
  for (const uint32_t uid : work.NewOnServer) {
    const TIdServerMessage& message = *work.Server.at(uid);
    const TIdStoreMessage* file = nullptr;
    if (!message.MessageId.empty()) {
      auto [first, last] = unmatched.equal_range(TMatchKey(message.MessageId, message.Size));
      for (auto it = first; it != last; ++it) {
        const int64_t fileDate = it->second->Date;
        if (message.Date == 0 || fileDate == 0 || message.Date == fileDate) {
          file = it->second;
          unmatched.erase(it);
          break;
        }
      }
    }
    if (file != nullptr) {
      matched.insert(file->Name);
      // Neither side's flags were seen before: each one's are additions.
      AddFlagUpdate(work, TKind::Match, uid, file->Name, message.Flags, "", file->Flags, "");
    } else {
      TIdSyncAction download = Action(TKind::Download);
      download.UID = uid;
      download.Flags = message.Flags;
      work.Plan.Actions.push_back(std::move(download));
    }
  }
  for (const std::string_view name : work.NewInStore) {
    if (matched.count(name) != 0) continue;
    TIdSyncAction upload = Action(TKind::Upload);
    upload.Name = name;
    upload.Flags = work.Store.at(name)->Flags;
    work.Plan.Actions.push_back(std::move(upload));
  }
}

bool TooManyDeletions(size_t deletions, size_t messages) {
  return deletions > kSafetyValveCount && deletions * 2 > messages;
}

void ApplySafetyValve(TFolderWork& work, const TIdSyncPlanOptions& options) {
  if (options.Force) return;
  const TIdSyncFolderView& view = *work.View;
  std::string side;
  size_t count = 0;
  size_t total = 0;
  if (TooManyDeletions(work.ServerDeletions, view.Server.size())) {
    side = "on the server";
    count = work.ServerDeletions;
    total = view.Server.size();
  } else if (TooManyDeletions(work.StoreDeletions, view.Store.size())) {
    side = "in the store";
    count = work.StoreDeletions;
    total = view.Store.size();
  } else {
    return;
  }
  work.Plan.Held = true;
  work.Plan.Refused = "would delete " + std::to_string(count) + " of " + std::to_string(total) +
                      " messages " + side + "; nothing changed (--force deletes them)";
  work.Plan.Actions.clear();
}

// A move touches two folders: it is not done when either is held.
void DropMovesTouchingHeldFolders(std::vector<TFolderWork>& folders) {
  std::set<std::string> held;
  for (const TFolderWork& work : folders) {
    if (work.Plan.Held) held.insert(work.Plan.Folder);
  }
  if (held.empty()) return;
  for (TFolderWork& work : folders) {
    std::erase_if(work.Plan.Actions, [&held](const TIdSyncAction& action) {
      return (action.Kind == TKind::MoveOnServer || action.Kind == TKind::MoveInStore) &&
             held.count(action.ToFolder) != 0;
    });
  }
}

// A folder found on one side only: created on the other, unless it was
// synced before and is now empty on the side that still has it, which
// means it was deleted on purpose.
void PlanFolderPresence(TFolderWork& work) {
  const TIdSyncFolderView& view = *work.View;
  if (view.OnServer && view.InStore) return;
  if (view.OnServer) {
    // The server keeps its INBOX whatever happens: it is made again here.
    if (view.Known && view.Server.empty() && view.Name != "INBOX") {
      work.Plan.Actions.push_back(Action(TKind::DeleteServerFolder));
      return;
    }
    work.Plan.Actions.push_back(Action(TKind::CreateStoreFolder));
  } else {
    if (view.Known && view.Store.empty()) {
      work.Plan.Actions.push_back(Action(TKind::DeleteStoreFolder));
      return;
    }
    work.Plan.Actions.push_back(Action(TKind::CreateServerFolder));
  }
  // The other side's records mean nothing for a folder made anew.
  work.Reset = true;
}

bool Deletes(const TFolderWork& work) {
  for (const TIdSyncAction& action : work.Plan.Actions) {
    if (action.Kind == TKind::DeleteServerFolder || action.Kind == TKind::DeleteStoreFolder) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string RefusedFolderName(const std::string& name) { return RefusedStoreFolderName(name); }

TIdSyncPlan PlanSync(const std::vector<TIdSyncFolderView>& views,
                     const TIdSyncPlanOptions& options) {
  std::vector<const TIdSyncFolderView*> pointers;
  for (const TIdSyncFolderView& view : views) pointers.push_back(&view);
  return PlanSync(pointers, options);
}

TIdSyncPlan PlanSync(const std::vector<const TIdSyncFolderView*>& views,
                     const TIdSyncPlanOptions& options) {
  std::vector<TFolderWork> folders;
  TIdSyncPlan plan;
  for (const TIdSyncFolderView* pointer : views) {
    const TIdSyncFolderView& view = *pointer;
    if (const std::string why = RefusedFolderName(view.Name); !why.empty()) {
      TIdFolderPlan refused;
      refused.Folder = view.Name;
      refused.Refused = why;
      plan.Folders.push_back(std::move(refused));
      continue;
    }
    TFolderWork work;
    work.View = &view;
    work.Plan.Folder = view.Name;
    work.Reset = view.OnServer && view.State.UIDValidity != 0 &&
                 view.State.UIDValidity != view.UIDValidity;
    PlanFolderPresence(work);
    if (!Deletes(work)) ClassifyRecords(work);
    folders.push_back(std::move(work));
  }
  PlanGoneMessages(folders, options);
  for (TFolderWork& work : folders) {
    if (!Deletes(work)) PlanNewMessages(work);
    ApplySafetyValve(work, options);
    work.Plan.ResetState = work.Reset;
  }
  DropMovesTouchingHeldFolders(folders);
  for (TFolderWork& work : folders) plan.Folders.push_back(std::move(work.Plan));
  return plan;
}

std::string DescribeAction(const std::string& folder, const TIdSyncAction& action) {
  const std::string uid = std::to_string(action.UID);
  const auto flags = [](const TIdSyncFlags& letters) {
    return letters.empty() ? std::string("none") : letters;
  };
  switch (action.Kind) {
    case TKind::CreateServerFolder:
      return folder + ": create the folder on the server";
    case TKind::CreateStoreFolder:
      return folder + ": create the folder in the store";
    case TKind::DeleteServerFolder:
      return folder + ": delete the empty folder on the server";
    case TKind::DeleteStoreFolder:
      return folder + ": delete the empty folder in the store";
    case TKind::Download:
      return folder + ": download UID " + uid + " (flags " + flags(action.Flags) + ")";
    case TKind::Upload:
      return folder + ": upload " + action.Name + " (flags " + flags(action.Flags) + ")";
    case TKind::Match:
      return folder + ": UID " + uid + " is " + action.Name;
    case TKind::UpdateFlags:
      return folder + ": flags of UID " + uid + " become " + flags(action.Flags);
    case TKind::DeleteFromStore:
      return folder + ": remove " + action.Name + " (UID " + uid + " expunged on the server)";
    case TKind::DeleteOnServer:
      return folder + ": " +
             (action.Expunge == TIdExpungeMode::MarkOnly ? "mark UID " + uid + " \\Deleted"
                                                          : "expunge UID " + uid) +
             " (" + action.Name + " removed from the store)";
    case TKind::MoveOnServer:
      return folder + ": move UID " + uid + " to " + action.ToFolder + " on the server";
    case TKind::MoveInStore:
      return folder + ": move " + action.Name + " to " + action.ToFolder + " in the store";
    case TKind::Forget:
      return folder + ": forget UID " + uid + " (gone on both sides)";
  }
  return folder;
}
