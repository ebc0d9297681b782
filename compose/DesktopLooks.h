#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

#include "platform/SystemLocale.h"

class QTranslator;

// The family the window's design asks for. It is rarely installed; the
// desktop's fonts stand in for it (see TDesktopLooks).
inline constexpr const char* kDesignFontFamily = "MS Sans Serif";

// The fontconfig language of the Chinese, Japanese or Korean text the user
// reads and writes: the system's own when it is one of these ("zh-tw",
// "zh-hk", "zh-mo", "zh-cn", "ja", "ko"), else "zh-tw", the language of the
// window's captions. It picks the glyph shapes that differ between them.
std::string FontLanguage(const TSystemLanguageId& language);

// The suffix of Qt's own translation files for the system language
// ("zh_TW" for Taiwan, Hong Kong and Macao, "zh_CN", "ja", "ko"), or empty
// for English, which needs none.
QString QtTranslationName(const TSystemLanguageId& language);

// The family fontconfig chooses for a pattern such as
// "sans-serif:lang=zh-tw"; empty when it knows no font at all.
QString FontconfigFamily(const std::string& pattern);

// The families the window's text is drawn with, in order of preference: on
// a Chinese, Japanese or Korean system the best match for its language,
// Latin letters included (a CJK interface font draws 'l' and '1' apart);
// elsewhere the desktop's sans-serif for English for Latin text, then the
// best match for the captions' Traditional Chinese.
QStringList InterfaceFontFamilies(const TSystemLanguageId& language);

// Fits the application to the system language while it lives: the design's
// font and the application font (dialogs, message boxes) take the families
// of InterfaceFontFamilies, and Qt's standard dialogs and buttons speak the
// user's language through Qt's own translations. Undone when it goes.
class TDesktopLooks {
 public:
  explicit TDesktopLooks(const TSystemLanguageId& language);
  ~TDesktopLooks();
  TDesktopLooks(const TDesktopLooks&) = delete;
  TDesktopLooks& operator=(const TDesktopLooks&) = delete;

  // Whether Qt's translations for the language were found and installed.
  bool TranslationsLoaded() const { return translator_ != nullptr; }

 private:
  QFont previousFont_;
  std::unique_ptr<QTranslator> translator_;
};
