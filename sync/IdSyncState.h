#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/IdException.h"
#include "sync/IdSyncFlags.h"

HONGYAN_DECLARE_EXCEPTION(EIdSyncStateError, EIdException);

// One message both sides had at the end of the last sync: its UID on the
// server, the name of its file in the store (the unique part, without the
// ":2,FLAGS" info), and the flags last seen on each side. An empty name is
// a message removed from the store that stays on the server marked
// \Deleted (no UIDPLUS, no --expunge): it is neither downloaded again nor
// deleted, until the server expunges it or someone takes the mark away.
struct TIdSyncRecord {
  std::string Name;
  TIdSyncFlags ServerFlags;
  TIdSyncFlags StoreFlags;
};

// What one folder's last sync left: the server folder's UIDVALIDITY and
// HIGHESTMODSEQ, and the records by UID. Kept in the store folder as
// ".hongyan-sync-state", so a folder removed from the store takes its state
// with it.
class TIdSyncState {
 public:
  static constexpr const char* kFileName = ".hongyan-sync-state";

  uint32_t UIDValidity = 0;
  uint64_t HighestModSeq = 0;
  // The modification times (ns) of the store folder's cur/ and new/ as
  // the last sync saw them before it listed them, when it changed neither
  // and they were old enough to be trusted; 0: unknown. Equal now, and the
  // server saying nothing changed, the folder need not be listed at all.
  int64_t CurStamp = 0;
  int64_t NewStamp = 0;
  std::map<uint32_t, TIdSyncRecord> Records;

  // The state saved in folder, or an empty one when there is none. Raises
  // EIdSyncStateError for a file that cannot be read or is not a state.
  // With headerOnly, only UIDVALIDITY, HIGHESTMODSEQ and the stamps: a
  // folder that changed nowhere needs no more.
  static TIdSyncState Load(const std::string& folder, bool headerOnly = false);
  // Replaces the saved state: written to a temporary file, synced, renamed
  // over the old one, and the folder synced, so a crash leaves the old
  // state or the new one, whole. The caller saves only after the files the
  // records name are durable.
  void Save(const std::string& folder) const;

  bool operator==(const TIdSyncState&) const = default;
};

// Replaces folder/name with text crash-safely: a temporary file written and
// synced, renamed over the old one, the folder synced.
void WriteSyncFile(const std::string& folder, const std::string& name, const std::string& text);

inline bool operator==(const TIdSyncRecord& a, const TIdSyncRecord& b) {
  return a.Name == b.Name && a.ServerFlags == b.ServerFlags && a.StoreFlags == b.StoreFlags;
}
