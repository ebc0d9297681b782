#pragma once

#include <string>

#include "platform/CodePage.h"

// The language of the system, as a primary language and a sub-language
// (Chinese 4 with Taiwan 1 / PRC 2 / Hong Kong 3 / Singapore 4 / Macao 5,
// Japanese 17, Korean 18, English 9 with US 1).
struct TSystemLanguageId {
  int Primary = 9;
  int Sub = 1;
  bool operator==(const TSystemLanguageId&) const = default;
};

struct TSystemLocale {
  TSystemLanguageId Language;
  TCodePage CodePage = TCodePage::cpWestern;
};

// Maps a locale name such as "zh_TW.Big5", "ja_JP.UTF-8" or "C" to the
// system language and code page. Chinese other than zh_CN / zh_SG is
// Taiwan/Hong Kong with Big5; zh_CN and zh_SG are PRC with GBK; ja is
// Shift_JIS; ko is EUC-KR; anything else is English US, in UTF-8 when the
// locale's character set is UTF-8 and in the Western code page otherwise.
TSystemLocale LocaleFromName(const std::string& localeName);

// The locale name the environment selects: LC_ALL, then LC_CTYPE, then LANG
// (the first that is set and not empty), else "C".
std::string EnvironmentLocaleName();

// The character set that text in the environment (arguments, files) is
// written in: the one the locale name states ("zh_TW.UTF-8" means UTF-8,
// also where that locale is not installed), else the locale's own code page.
TCodePage LocaleInputCodePage(const std::string& localeName);

// Reads the environment once and fixes the system language and the process
// code page. Called at program start; later calls do nothing.
void InitSystemLocale();

// The system language fixed at start-up.
TSystemLanguageId SystemLanguageId();

// For tests: sets the system language and the process code page.
void SetSystemLocale(const TSystemLocale& locale);
