#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reader/IdHeaderDecoder.h"

// Reading the address headers of received mail (From, To, Cc, Reply-To)
// as real mail writes them, not only as the grammar allows: every entry
// that names a mailbox becomes one address, and what was wrong becomes a
// defect. Display names keep their encoded words; the caller decodes them.

struct TIdReadAddress {
  std::string Name;     // quotes and escapes removed, blanks between words kept
  std::string Address;  // without angle brackets; may lack a domain
};

// header names the header in the defects ("From").
std::vector<TIdReadAddress> ReadAddressList(std::string_view text, std::string_view header,
                                            TIdDefects& defects);
