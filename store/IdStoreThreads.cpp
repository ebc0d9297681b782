#include "store/IdStoreThreads.h"

void RethreadMessages(TIdSqliteDb&) {}
