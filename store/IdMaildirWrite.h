#pragma once

#include <string>

// The store's own writes into Maildir folders, made so that a program
// reading the folders at the same time never sees half a file or loses one.

// rename(2) that fails (EMailStoreError) instead of replacing a file
// already at to.
void RenameWithoutReplacing(const std::string& from, const std::string& to);

// A copy of the file source in folderPath's cur/ with info: written into
// tmp/ under a new unique name, synced, then linked into cur/. Returns the
// unique name.
std::string CopyIntoMaildir(const std::string& source, const std::string& folderPath,
                            const std::string& info);
