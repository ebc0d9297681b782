/*
 * Turns IMAP flag names into Maildir letters and back, and combines sets of those letters. One
 * table holds the known pairs in letter order, and the set operations build their results by
 * walking it, so these come out sorted, without duplicates or unknown letters. The merge is made
 * of union and difference alone.
 */
#include "sync/IdSyncFlags.h"

#include <algorithm>
#include <array>
#include <strings.h>

namespace {

struct TFlagName {
  char Letter;
  const char* IMAP;
};

// In letter order, as a Maildir info part sorts them.
constexpr std::array<TFlagName, 5> kFlags = {{
    {'D', "\\Draft"},
    {'F', "\\Flagged"},
    {'R', "\\Answered"},
    {'S', "\\Seen"},
    {'T', "\\Deleted"},
}};

bool Has(const TIdSyncFlags& flags, char letter) {
  return flags.find(letter) != std::string::npos;
}

// wanted is a plain function pointer, so the lambdas passed in cannot capture; they get both sets
// as arguments.
TIdSyncFlags Keep(bool (*wanted)(const TIdSyncFlags&, const TIdSyncFlags&, char),
                  const TIdSyncFlags& a, const TIdSyncFlags& b) {
  TIdSyncFlags result;
  for (const TFlagName& flag : kFlags) {
    if (wanted(a, b, flag.Letter)) result += flag.Letter;
  }
  return result;
}

}  // namespace

TIdSyncFlags FlagsFromIMAP(const std::vector<std::string>& imapFlags) {
  TIdSyncFlags letters;
  for (const std::string& name : imapFlags) {
    for (const TFlagName& flag : kFlags) {
      // Flag names are case-insensitive.
      if (::strcasecmp(name.c_str(), flag.IMAP) == 0) letters += flag.Letter;
    }
  }
  // Names may come in any order and more than once: \Seen, \Flagged, \seen give "SFS" here, then
  // "FS".
  return NormalFlags(letters);
}

std::vector<std::string> IMAPFromFlags(const TIdSyncFlags& flags) {
  std::vector<std::string> names;
  for (const TFlagName& flag : kFlags) {
    if (Has(flags, flag.Letter)) names.emplace_back(flag.IMAP);
  }
  return names;
}

TIdSyncFlags NormalFlags(const std::string& letters) {
  return Keep([](const TIdSyncFlags& a, const TIdSyncFlags&, char c) { return Has(a, c); },
              letters, "");
}

TIdSyncFlags FlagUnion(const TIdSyncFlags& a, const TIdSyncFlags& b) {
  return Keep([](const TIdSyncFlags& x, const TIdSyncFlags& y, char c) {
    return Has(x, c) || Has(y, c);
  }, a, b);
}

TIdSyncFlags FlagMinus(const TIdSyncFlags& a, const TIdSyncFlags& b) {
  return Keep([](const TIdSyncFlags& x, const TIdSyncFlags& y, char c) {
    return Has(x, c) && !Has(y, c);
  }, a, b);
}

TIdSyncFlags MergeFlags(const TIdSyncFlags& serverNow, const TIdSyncFlags& serverLast,
                        const TIdSyncFlags& storeNow, const TIdSyncFlags& storeLast) {
  const TIdSyncFlags serverAdded = FlagMinus(serverNow, serverLast);
  const TIdSyncFlags serverRemoved = FlagMinus(serverLast, serverNow);
  const TIdSyncFlags storeAdded = FlagMinus(storeNow, storeLast);
  const TIdSyncFlags storeRemoved = FlagMinus(storeLast, storeNow);
  // A flag that only one side has and that no side removed (the two sides
  // disagreed already last time) is kept: adding loses nothing.
  TIdSyncFlags merged = FlagUnion(serverNow, storeNow);
  // The union still holds what one side removed, so that is taken out here unless the other side
  // added it. With "FS" last seen on both sides, the server now at "S" and the store at "FRS", F
  // goes and R stays: "RS".
  merged = FlagMinus(merged, FlagMinus(serverRemoved, storeAdded));
  merged = FlagMinus(merged, FlagMinus(storeRemoved, serverAdded));
  return merged;
}
