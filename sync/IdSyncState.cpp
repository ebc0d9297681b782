/*
 * Keeps one folder's sync state in a text file inside that folder: a version line, three header
 * lines, then one line per message with its UID, the flags on both sides and the file name. Save
 * builds the whole text and replaces the file in one go; Load reads it back and rejects any line
 * it cannot parse. The helpers come in pairs, so that whatever Escape and FlagField write,
 * Unescape and FlagsOfField turn back. Header lines must precede the records, since a header-only
 * Load stops at the first record.
 */
#include "sync/IdSyncState.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

#include "maildir/IdMaildir.h"
#include "maildir/IdSpecialFolders.h"

namespace {

// The first line has to equal this exactly; a file with any other one is rejected instead of being
// half understood.
constexpr const char* kHeader = "hongyan-sync-state 1";

std::string SystemError(const std::string& what, const std::string& path, int error) {
  return what + " \"" + path + "\": " + std::strerror(error);
}

// A file name may hold any byte but "/" and NUL: spaces, line breaks and
// "%" are escaped so that a record stays one line of four fields.
std::string Escape(const std::string& text) {
  if (text.empty()) return "-";
  std::string escaped;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // A lone "-" stands for an empty name, so a leading "-" is escaped too: "-a b" becomes
    // "%2Da%20b". The unsigned byte matters: as signed chars, bytes from 0x80 up would be negative
    // and count as control characters.
    if (byte <= ' ' || c == '%' || byte == 0x7f || (escaped.empty() && c == '-')) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Returns false for a "%" without two hex digits after it, as in "a%4"; text is then only partly
// filled.
bool Unescape(const std::string& field, std::string& text) {
  text.clear();
  if (field == "-") return true;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      text += field[i];
      continue;
    }
    if (i + 2 >= field.size()) return false;
    const int high = HexDigit(field[i + 1]);
    const int low = HexDigit(field[i + 2]);
    if (high < 0 || low < 0) return false;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return true;
}

// The fields of a line between single spaces.
void SplitFields(std::string_view line, std::vector<std::string_view>& fields) {
  // The fields point into line and are valid only until it changes. Two blanks in a row, or one at
  // the end, give an empty field, which makes the count or a number check fail: "5 " yields "5"
  // and "".
  fields.clear();
  size_t start = 0;
  while (start <= line.size()) {
    const size_t end = std::min(line.find(' ', start), line.size());
    fields.push_back(line.substr(start, end - start));
    start = end + 1;
  }
}

bool ParseNumber(std::string_view text, uint64_t& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be digits: "12x" stops early, an empty text or a sign fails, and a number
  // too large for 64 bits sets error.
  return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string FlagField(const TIdSyncFlags& flags) { return flags.empty() ? "-" : flags; }
TIdSyncFlags FlagsOfField(const std::string& field) {
  return field == "-" ? TIdSyncFlags() : NormalFlags(field);
}

}  // namespace

TIdSyncState TIdSyncState::Load(const std::string& folder, bool headerOnly) {
  const std::string path = folder + "/" + kFileName;
  TIdSyncState state;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // No file means the folder was never synced, so an empty state is right. Any other failure
    // throws, since taking it for an empty state would make every message look new.
    if (errno == ENOENT) return state;
    throw EIdSyncStateError(SystemError("Cannot read", path, errno));
  }
  const auto bad = [&path](int line) {
    return EIdSyncStateError(path + ":" + std::to_string(line) + ": not a sync state line");
  };
  std::string line;
  int number = 1;
  if (!std::getline(file, line) || line != kHeader) throw bad(number);
  std::vector<std::string_view> fields;
  while (std::getline(file, line)) {
    ++number;
    SplitFields(line, fields);
    // Told apart from records by the number of fields as well as the word: a record has four.
    if (fields.size() == 2 && fields[0] == "uidvalidity") {
      uint64_t value = 0;
      // Checked before the cast, which would otherwise cut a larger number down to a wrong but
      // plausible one.
      if (!ParseNumber(fields[1], value) || value > UINT32_MAX) throw bad(number);
      state.UIDValidity = static_cast<uint32_t>(value);
      continue;
    }
    if (fields.size() == 2 && fields[0] == "highestmodseq") {
      if (!ParseNumber(fields[1], state.HighestModSeq)) throw bad(number);
      continue;
    }
    if (fields.size() == 3 && fields[0] == "storestamps") {
      uint64_t cur = 0, fresh = 0;
      if (!ParseNumber(fields[1], cur) || !ParseNumber(fields[2], fresh)) throw bad(number);
      state.CurStamp = static_cast<int64_t>(cur);
      state.NewStamp = static_cast<int64_t>(fresh);
      continue;
    }
    // Save writes the records after the header lines.
    if (headerOnly) break;
    uint64_t uid = 0;
    // 0 is not a valid UID in IMAP, and UIDs have 32 bits.
    if (fields.size() != 4 || !ParseNumber(fields[0], uid) || uid == 0 || uid > UINT32_MAX) {
      throw bad(number);
    }
    TIdSyncRecord record;
    if (!Unescape(std::string(fields[3]), record.Name)) throw bad(number);
    record.ServerFlags = FlagsOfField(std::string(fields[1]));
    record.StoreFlags = FlagsOfField(std::string(fields[2]));
    // Save writes the records in rising UID order, so each belongs at the end of the map and the
    // hint spares the search.
    state.Records.emplace_hint(state.Records.end(), static_cast<uint32_t>(uid), std::move(record));
  }
  return state;
}

void TIdSyncState::Save(const std::string& folder) const {
  std::string text = std::string(kHeader) + "\n";
  text += "uidvalidity " + std::to_string(UIDValidity) + "\n";
  text += "highestmodseq " + std::to_string(HighestModSeq) + "\n";
  text += "storestamps " + std::to_string(CurStamp) + " " + std::to_string(NewStamp) + "\n";
  for (const auto& [uid, record] : Records) {
    // UID 42, seen on the server, without flags in the store and named "a b", gives "42 S -
    // a%20b".
    text += std::to_string(uid) + " " + FlagField(record.ServerFlags) + " " +
            FlagField(record.StoreFlags) + " " + Escape(record.Name) + "\n";
  }
  WriteSyncFile(folder, kFileName, text);
}

void WriteSyncFile(const std::string& folder, const std::string& name, const std::string& text) {
  try {
    ReplaceFileDurably(folder, name, text);
  } catch (const EIdMaildirError& error) {
    // Callers of the sync code then have one error type to catch for reading and writing state.
    throw EIdSyncStateError(error.what());
  }
}
