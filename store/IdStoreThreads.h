#pragma once

#include <cstdint>
#include <vector>

#include "store/IdSqlite.h"

// Keeps every message's thread (messages.thread_id, the smallest id of the
// thread) and the message shown above it (parent_id, 0 for none) as
// messages come and go, from the Message-ID, In-Reply-To and References of
// all messages and the subjects of those without any reference. Only the
// threads a change touches are threaded again, which gives what threading
// every message would. Both run inside the caller's transaction; only rows
// whose thread changed are written.

// After ids were added (each its own thread_id so far).
void ThreadAddedMessages(TIdSqliteDb& db, const std::vector<int64_t>& ids);

// After messages of these threads were removed.
void RethreadThreads(TIdSqliteDb& db, const std::vector<int64_t>& threadIds);
