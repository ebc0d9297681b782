#pragma once

#include <string>

#include "maildir/IdMaildir.h"

// The folders an account's IMAP server marks for a special use (RFC 6154),
// as the last sync saw them: one small file per use in the account's folder
// of the store (<store>/<account>/.hongyan-sync-sent and so on), each
// holding one store folder name and a line end. hongyan-send reads the sent
// one; the store and the window read all three.
enum class TIdSpecialUse { Sent, Drafts, Trash };

// ".hongyan-sync-sent", ".hongyan-sync-drafts", ".hongyan-sync-trash".
const char* SpecialUseRecordName(TIdSpecialUse use);
// "Sent", "Drafts", "Trash": the store folder of that use where the server
// marks none.
const char* SpecialUseDefaultFolder(TIdSpecialUse use);

// The folder recorded for the use in accountFolder; empty when none is
// recorded or the name is one the store could not hold (see
// RefusedStoreFolderName): a file edited by hand never leads out of the
// account.
std::string ReadSpecialUseFolder(const std::string& accountFolder, TIdSpecialUse use);
// Records folder for the use, replacing the file crash-safely (a synced
// temporary file renamed over it, the folder synced); nothing is written
// when it holds that name already. Raises EIdMaildirError.
void RecordSpecialUseFolder(const std::string& accountFolder, TIdSpecialUse use,
                            const std::string& folder);

// Why name cannot be a folder of an account in the store, or empty when it
// can: empty names or parts, NUL and control characters, a leading "/",
// "." and "..", the sync's own file names, cur/new/tmp below a folder.
std::string RefusedStoreFolderName(const std::string& name);
