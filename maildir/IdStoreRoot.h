#pragma once

#include <string>

// The mail store when none is named, for every program: $HONGYAN_STORE,
// else $XDG_DATA_HOME/hongyan/mail, else ~/.local/share/hongyan/mail;
// empty when none of them is known (the caller then names no folder).
std::string DefaultStoreRoot();
