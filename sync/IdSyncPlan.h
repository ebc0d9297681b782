#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sync/IdSyncFlags.h"
#include "sync/IdSyncState.h"

// What a sync does, decided as a pure step over the server's folders, the
// store's folders and the state the last sync left, before anything
// changes. The runner carries a plan out; the tests check plans without a
// server.

// A message on the server: its flags, RFC822.SIZE, INTERNALDATE (seconds
// since the epoch, 0 when unknown) and Message-ID (only needed for new
// UIDs: moves and matching go by it).
struct TIdServerMessage {
  uint32_t UID = 0;
  TIdSyncFlags Flags;
  uint64_t Size = 0;
  int64_t Date = 0;
  std::string MessageId;
};

// A message file in the store: the unique part of its name (without the
// info part), its flags, its size with CR LF line ends (as the server
// counts it), its date (the file's modification time) and Message-ID (read
// only for files the plan may match or move).
struct TIdStoreMessage {
  std::string Name;
  TIdSyncFlags Flags;
  uint64_t Size = 0;
  int64_t Date = 0;
  std::string MessageId;
};

// One folder as both sides show it. Name is the store's name (the server's
// delimiter made "/"), in UTF-8.
struct TIdSyncFolderView {
  std::string Name;
  bool OnServer = false;
  bool InStore = false;
  // Synced before (in the account's list of folders): a folder missing on
  // one side was deleted there.
  bool Known = false;
  uint32_t UIDValidity = 0;
  std::vector<TIdServerMessage> Server;
  std::vector<TIdStoreMessage> Store;
  TIdSyncState State;
};

struct TIdSyncPlanOptions {
  bool UIDPlus = false;  // UID EXPUNGE of exactly the deleted UIDs
  bool Move = false;     // UID MOVE
  bool Expunge = false;  // plain EXPUNGE allowed without UIDPLUS
  bool Force = false;    // past the safety valve
};

enum class TIdSyncActionKind {
  CreateServerFolder,
  CreateStoreFolder,
  DeleteServerFolder,  // empty on the server, deleted in the store
  DeleteStoreFolder,   // empty in the store, deleted on the server
  Download,            // UID into the store with Flags
  Upload,              // Name to the server with Flags
  Match,               // UID and Name are one message: record it, then as UpdateFlags
  UpdateFlags,         // server: +Add -Remove; store file: Flags; record: Flags both
  DeleteFromStore,     // UID expunged on the server: remove file Name
  DeleteOnServer,      // file Name removed: mark UID \Deleted, expunge per Expunge
  MoveOnServer,        // file Name moved to ToFolder in the store: move UID there
  MoveInStore,         // UID moved to ToFolder as ToUID on the server: move file Name
  Forget,              // gone on both sides: drop the record
};

enum class TIdExpungeMode { MarkOnly, ExpungeUIDs, ExpungeAll };

struct TIdSyncAction {
  TIdSyncActionKind Kind;
  uint32_t UID = 0;
  std::string Name;
  TIdSyncFlags Flags;
  TIdSyncFlags Add;
  TIdSyncFlags Remove;
  std::string ToFolder;
  uint32_t ToUID = 0;
  TIdExpungeMode Expunge = TIdExpungeMode::MarkOnly;

  bool operator==(const TIdSyncAction&) const = default;
};

struct TIdFolderPlan {
  std::string Folder;
  // Why nothing is done in this folder: a name refused, or the safety
  // valve. Empty when the actions are to be done.
  std::string Refused;
  bool Held = false;  // by the safety valve (Refused says why)
  // A changed UIDVALIDITY (or a folder recreated): the state is started
  // again with the server's UIDVALIDITY, nothing deleted.
  bool ResetState = false;
  std::vector<TIdSyncAction> Actions;
};

struct TIdSyncPlan {
  std::vector<TIdFolderPlan> Folders;
};

// Deletions on one side beyond which a folder is held: more than this many
// and more than half of the side's messages.
constexpr size_t kSafetyValveCount = 20;

TIdSyncPlan PlanSync(const std::vector<TIdSyncFolderView>& folders,
                     const TIdSyncPlanOptions& options);
// The same over views kept elsewhere, so that a large account is not
// copied to be planned.
TIdSyncPlan PlanSync(const std::vector<const TIdSyncFolderView*>& folders,
                     const TIdSyncPlanOptions& options);

// Why a folder name must not become a store path (empty when it may): it
// would leave the account's folder ("..", a leading "/"), holds a NUL, a
// control character or an empty part, or clashes with the store's own
// names (cur, new, tmp below a folder, ".hongyan-sync*").
std::string RefusedFolderName(const std::string& name);

// One line per action, for --dry-run.
std::string DescribeAction(const std::string& folder, const TIdSyncAction& action);
