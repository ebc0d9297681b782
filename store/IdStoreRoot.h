#pragma once

#include <string>

// The mail store when none is named: $HONGYAN_STORE, else
// $XDG_DATA_HOME/hongyan/mail, else ~/.local/share/hongyan/mail.
std::string DefaultStoreRoot();
