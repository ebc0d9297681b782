#pragma once

#include "store/IdSqlite.h"

// Gives every message of the index its thread (messages.thread_id, the
// smallest id of the thread) and the message shown above it (parent_id, 0
// for none) from
// the Message-ID, In-Reply-To and References of all messages, and the
// subjects of those without any reference. Runs inside the caller's
// transaction; only rows whose thread changed are written.
void RethreadMessages(TIdSqliteDb& db);
