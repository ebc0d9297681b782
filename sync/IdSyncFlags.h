#pragma once

#include <string>
#include <vector>

// Message flags as the store writes them: the Maildir letters of the info
// part (":2,FRS"), sorted, each at most once. Only the five system flags
// that both sides know are synced: \Draft D, \Flagged F, \Answered R,
// \Seen S, \Deleted T. Keywords stay where they are.
using TIdSyncFlags = std::string;

// The letters of IMAP flags ("\\Seen" -> 'S'); others are left out.
TIdSyncFlags FlagsFromIMAP(const std::vector<std::string>& imapFlags);
// The IMAP flags of letters, in letter order.
std::vector<std::string> IMAPFromFlags(const TIdSyncFlags& flags);
// The known letters of a Maildir info part, sorted ("SF" -> "FS").
TIdSyncFlags NormalFlags(const std::string& letters);

TIdSyncFlags FlagUnion(const TIdSyncFlags& a, const TIdSyncFlags& b);
TIdSyncFlags FlagMinus(const TIdSyncFlags& a, const TIdSyncFlags& b);

// The flags both sides should have after a sync, from each side's flags now
// and as last seen: each side's additions are added on both, each side's
// removals removed on both unless the other side added that flag.
TIdSyncFlags MergeFlags(const TIdSyncFlags& serverNow, const TIdSyncFlags& serverLast,
                        const TIdSyncFlags& storeNow, const TIdSyncFlags& storeLast);
