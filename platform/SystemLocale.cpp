/*
 * Turns the environment's locale name into a system language and a process code page.
 * InitSystemLocale reads the name, maps it with LocaleFromName and stores both through
 * SetSystemLocale; until then the language is the default, English US.
 */
#include "platform/SystemLocale.h"

#include <cstdlib>
#include <mutex>

#include "platform/CodePageConversion.h"
#include "platform/SysUtils.h"

namespace {

TSystemLanguageId g_language;
std::once_flag g_initOnce;

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The character set part of "lang_COUNTRY.charset@modifier".
std::string CharsetOf(const std::string& localeName) {
  // For "zh_TW.Big5@x" the dot is at 5 and the "@" at 10, so 4 characters are taken, giving
  // "big5".
  const size_t dot = localeName.find('.');
  if (dot == std::string::npos) return "";
  const size_t at = localeName.find('@', dot);
  return LowerCase(
      localeName.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1));
}

}  // namespace

TSystemLocale LocaleFromName(const std::string& localeName) {
  const std::string name = localeName;
  const std::string charset = CharsetOf(name);
  // Chinese, Japanese and Korean names get a fixed code page whatever charset they state:
  // "zh_TW.UTF-8" still gives Big5 here, while LocaleInputCodePage goes by the stated charset.
  if (StartsWith(name, "zh")) {
    if (StartsWith(name, "zh_CN") || StartsWith(name, "zh_SG")) {
      return {{4, 2}, TCodePage::cpGbk};
    }
    int sub = 1;
    if (StartsWith(name, "zh_HK")) sub = 3;
    if (StartsWith(name, "zh_MO")) sub = 5;
    return {{4, sub}, TCodePage::cpBig5};
  }
  if (StartsWith(name, "ja")) return {{17, 1}, TCodePage::cpShiftJis};
  if (StartsWith(name, "ko")) return {{18, 1}, TCodePage::cpEucKr};
  const bool utf8 = charset == "utf-8" || charset == "utf8";
  return {{9, 1}, utf8 ? TCodePage::cpUtf8 : TCodePage::cpWestern};
}

TCodePage LocaleInputCodePage(const std::string& localeName) {
  const std::string charset = CharsetOf(localeName);
  if (charset.empty()) return LocaleFromName(localeName).CodePage;
  return CodePageFromCharsetName(charset);
}

std::string EnvironmentLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    // A variable set to the empty text counts as unset, and the search goes on.
    if (value != nullptr && *value != '\0') return value;
  }
  return "C";
}

void InitSystemLocale() {
  // Only the first call has an effect, and it replaces anything SetSystemLocale stored before it.
  std::call_once(g_initOnce, [] { SetSystemLocale(LocaleFromName(EnvironmentLocaleName())); });
}

TSystemLanguageId SystemLanguageId() {
  return g_language;
}

void SetSystemLocale(const TSystemLocale& locale) {
  g_language = locale.Language;
  SetProcessCodePage(locale.CodePage);
}
