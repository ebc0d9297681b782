#pragma once

#include <string>
#include <string_view>

#include "platform/CodePage.h"

// The character set of the terminal or pipe the command-line tools talk to:
// the locale's (nl_langinfo(CODESET) of LC_ALL, LC_CTYPE or LANG), or, where
// that locale is not installed, the one its name says ("zh_TW.UTF-8":
// UTF-8; "zh_TW": Big5). It need not be the process code page: on
// zh_TW.UTF-8 mail goes out in Big5 while the terminal shows UTF-8.
// Arguments are read in it and messages printed in it. Found once.
TCodePage LocaleCodePage();

// Text in the process code page (a library message, a server's words) as
// the terminal shows it.
std::string ForLocale(std::string_view text);
