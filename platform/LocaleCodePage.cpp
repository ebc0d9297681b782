#include "platform/LocaleCodePage.h"

#include <langinfo.h>
#include <locale.h>

#include "platform/CodePageConversion.h"
#include "platform/SystemLocale.h"

TCodePage LocaleCodePage() {
  static const TCodePage codePage = [] {
    const std::string name = EnvironmentLocaleName();
    // A locale object of its own, so that the C library's global locale
    // (which parsers rely on) stays "C".
    const locale_t locale = ::newlocale(LC_CTYPE_MASK, name.c_str(), static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0)) return LocaleInputCodePage(name);
    const char* codeset = ::nl_langinfo_l(CODESET, locale);
    const TCodePage found = CodePageFromCharsetName(codeset != nullptr ? codeset : "");
    ::freelocale(locale);
    return found;
  }();
  return codePage;
}

std::string ForLocale(std::string_view text) {
  return ConvertCodePage(text, ProcessCodePage(), LocaleCodePage());
}
