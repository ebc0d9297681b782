/*
 * Fits a Qt application's fonts and standard translations to the system language, and undoes this
 * when the TDesktopLooks object is destroyed. The constructor asks fontconfig, through
 * InterfaceFontFamilies, for installed families and applies them, then looks for a matching Qt
 * translation file. Fonts and translation are independent: either may be missing without stopping
 * the other. The application object must exist before a TDesktopLooks is created.
 */
#include "compose/DesktopLooks.h"

#include <fontconfig/fontconfig.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

constexpr int kChinese = 4;
constexpr int kJapanese = 17;
constexpr int kKorean = 18;

struct TFcPatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using TFcPattern = std::unique_ptr<FcPattern, TFcPatternDeleter>;

bool IsEastAsian(const TSystemLanguageId& language) {
  return language.Primary == kChinese || language.Primary == kJapanese ||
         language.Primary == kKorean;
}

}  // namespace

std::string FontLanguage(const TSystemLanguageId& language) {
  switch (language.Primary) {
    case kChinese:
      switch (language.Sub) {
        case 2: return "zh-cn";
        case 3: return "zh-hk";
        case 4: return "zh-sg";
        case 5: return "zh-mo";
        // Any other Chinese sublanguage counts as Traditional, as it does in QtTranslationName.
        default: return "zh-tw";
      }
    case kJapanese:
      return "ja";
    case kKorean:
      return "ko";
    default:
      return "zh-tw";
  }
}

QString QtTranslationName(const TSystemLanguageId& language) {
  switch (language.Primary) {
    case kChinese:
      return language.Sub == 2 || language.Sub == 4 ? QStringLiteral("zh_CN")
                                                    : QStringLiteral("zh_TW");
    case kJapanese:
      return QStringLiteral("ja");
    case kKorean:
      return QStringLiteral("ko");
    default:
      return {};
  }
}

QString FontconfigFamily(const std::string& pattern) {
  const TFcPattern request(FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str())));
  if (!request) return {};
  // FcFontMatch expects both substitutions first: the user's configuration rules, then defaults
  // for whatever the pattern leaves open.
  FcConfigSubstitute(nullptr, request.get(), FcMatchPattern);
  FcDefaultSubstitute(request.get());
  FcResult result = FcResultNoMatch;
  const TFcPattern match(FcFontMatch(nullptr, request.get(), &result));
  FcChar8* family = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch) return {};
  // The string belongs to the match pattern, so it is copied before that pattern is destroyed on
  // return.
  return QString::fromUtf8(reinterpret_cast<const char*>(family));
}

QStringList InterfaceFontFamilies(const TSystemLanguageId& language) {
  QStringList families;
  if (!IsEastAsian(language)) families.append(FontconfigFamily("sans-serif:lang=en"));
  families.append(FontconfigFamily("sans-serif:lang=" + FontLanguage(language)));
  // Failed lookups come back empty and are dropped. If one font wins both requests, it stays once,
  // at its first place; the list is empty when no lookup succeeds.
  families.removeAll(QString());
  families.removeDuplicates();
  return families;
}

TDesktopLooks::TDesktopLooks(const TSystemLanguageId& language)
    : previousFont_(QApplication::font()) {
  const QStringList families = InterfaceFontFamilies(language);
  if (!families.isEmpty()) {
    QFont::insertSubstitutions(QString::fromLatin1(kDesignFontFamily), families);
    // Copying the old font keeps its size and weight; only the families change.
    QFont font = previousFont_;
    font.setFamilies(families);
    QApplication::setFont(font);
  }
  const QString name = QtTranslationName(language);
  if (name.isEmpty()) return;
  auto translator = std::make_unique<QTranslator>();
  // Installing does not transfer ownership, so translator_ keeps the object alive. If loading or
  // installing fails, it stays null and TranslationsLoaded reports false.
  if (translator->load(QStringLiteral("qtbase_") + name,
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(translator.get())) {
    translator_ = std::move(translator);
  }
}

TDesktopLooks::~TDesktopLooks() {
  // Members are destroyed after this body, so the translator is still alive while it is being
  // removed.
  if (translator_) QCoreApplication::removeTranslator(translator_.get());
  QFont::removeSubstitutions(QString::fromLatin1(kDesignFontFamily));
  QApplication::setFont(previousFont_);
}
