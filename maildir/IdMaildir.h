#pragma once

#include <string>
#include <string_view>

#include "platform/IdException.h"

// A Maildir that could not be made, written, synced or renamed into; the
// text names the path and the system's reason.
HONGYAN_DECLARE_EXCEPTION(EIdMaildirError, EIdException);

// The folder and its cur/, new/ and tmp/, with any missing parents (mode
// 0700); folders that exist are left as they are.
void MakeMaildir(const std::string& path);

// A name unique on this host for a new message file: the time in seconds,
// microseconds, the process, a counter, and the host name with "/" and ":"
// escaped.
std::string MaildirUniqueName();

// The info suffix of a message in cur/: ":2," and the flag letters in
// ASCII order, each once. Raises EIdMaildirError for anything but a letter,
// so a flag never changes a path.
std::string MaildirInfo(std::string_view flags);

// One message written, synced and renamed into new/ (flags empty) or into
// cur/ with the flags' info suffix; the folder synced. Returns the path of
// the file.
std::string DeliverToMaildir(const std::string& maildir, std::string_view bytes,
                             const std::string& flags);

// text as the whole of folder/name: written to name.new, synced, renamed
// over name, the folder synced. Raises EIdMaildirError.
void ReplaceFileDurably(const std::string& folder, const std::string& name,
                        const std::string& text);
// fsync of a folder, so that the names made or changed in it are durable.
void SyncFolder(const std::string& path);
// All of bytes written to fd (short writes and EINTR retried); path names
// the file in the error.
void WriteFully(int fd, std::string_view bytes, const std::string& path);
// "<what> "<path>": <the system's text for error>"
std::string MaildirSystemError(const std::string& what, const std::string& path, int error);
