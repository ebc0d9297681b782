#pragma once

#include <cstdint>

class TIdMessage;

// The size the message text will have when written, as an upper estimate
// close to the real one, for the server's SIZE limit: the header block and
// text parts as the writer lays them out, each attachment's encoded size
// from its file's size (a file that cannot be read counts as empty; the
// writer reports it). Cheap: no attachment is read.
int64_t EstimateMessageSize(TIdMessage& message);
