#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGlyphRun>
#include <QLabel>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <cstdio>
#include <memory>

#include "coders/IdMessageCoder.h"
#include "compose/DesktopLooks.h"
#include "compose/Unit1.h"
#include "platform/SystemLocale.h"

namespace {

// What fontconfig's own command-line tool picks for a pattern.
QString FcMatchFamily(const std::string& pattern) {
  const std::string command = "fc-match -f '%{family[0]}' '" + pattern + "' 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  std::string output;
  char block[256];
  while (pipe && fgets(block, sizeof block, pipe.get()) != nullptr) output += block;
  return QString::fromStdString(output);
}

bool NotoSansCjkInstalled() {
  return FcMatchFamily("Noto Sans CJK TC") == QStringLiteral("Noto Sans CJK TC");
}

// The families that actually draw a text in a font, in lower case (the
// font engines differ in the case they report).
QStringList DrawingFamilies(const QFont& font, const QString& text) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    families.append(run.rawFont().familyName().toLower());
  }
  families.removeDuplicates();
  return families;
}

TEST(DesktopLooksTest, EachLanguageHasItsGlyphShapesAndQtTranslations) {
  struct TCase {
    const char* Locale;
    const char* FontLanguage;
    const char* Translation;
  };
  const TCase cases[] = {
      {"zh_TW.UTF-8", "zh-tw", "zh_TW"}, {"zh_TW.Big5", "zh-tw", "zh_TW"},
      {"zh_HK.Big5-HKSCS", "zh-hk", "zh_TW"}, {"zh_CN.GBK", "zh-cn", "zh_CN"},
      {"ja_JP.UTF-8", "ja", "ja"}, {"ko_KR.EUC-KR", "ko", "ko"},
      // The captions are Traditional Chinese on every system.
      {"C.UTF-8", "zh-tw", ""}, {"de_DE.UTF-8", "zh-tw", ""},
  };
  for (const TCase& each : cases) {
    const TSystemLanguageId language = LocaleFromName(each.Locale).Language;
    EXPECT_EQ(FontLanguage(language), each.FontLanguage) << each.Locale;
    EXPECT_EQ(QtTranslationName(language).toStdString(), each.Translation) << each.Locale;
  }
}

TEST(DesktopLooksTest, FontconfigChoosesTheFamilies) {
  const QString chinese = FcMatchFamily("sans-serif:lang=zh-tw");
  ASSERT_FALSE(chinese.isEmpty()) << "fc-match finds no font";
  EXPECT_EQ(FontconfigFamily("sans-serif:lang=zh-tw"), chinese);
  if (NotoSansCjkInstalled()) {
    EXPECT_EQ(chinese, "Noto Sans CJK TC");
  }
  EXPECT_EQ(InterfaceFontFamilies(LocaleFromName("zh_TW.UTF-8").Language), QStringList{chinese});
  QStringList western{FcMatchFamily("sans-serif:lang=en"), chinese};
  western.removeDuplicates();
  EXPECT_EQ(InterfaceFontFamilies(LocaleFromName("C.UTF-8").Language), western);
}

// The window drawn in each system language: Latin letters and Chinese
// captions each come from the family meant for them, and Qt's own buttons
// speak the language.
TEST(DesktopLooksTest, TheWindowAndQtsDialogsFollowTheSystemLanguage) {
  struct TCase {
    const char* Locale;
    QString LatinFamily;
    QString ChineseFamily;
    QString Ok;
    QString Open;
  };
  const QString traditional = FcMatchFamily("sans-serif:lang=zh-tw").toLower();
  const TCase cases[] = {
      {"zh_TW.UTF-8", traditional, traditional, "確定", "開啟(&O)"},
      {"C.UTF-8", FcMatchFamily("sans-serif:lang=en").toLower(), traditional, "OK", "&Open"},
  };
  int pixelSize = 11;
  for (const TCase& each : cases) {
    SCOPED_TRACE(each.Locale);
    const TDesktopLooks looks(LocaleFromName(each.Locale).Language);
    TForm1 form;
    QFont font = form.Label7->font();
    // Qt keeps each font it has resolved, by its request; a size of its own
    // makes each case resolve afresh.
    font.setPixelSize(pixelSize++);
    EXPECT_EQ(DrawingFamilies(font, QStringLiteral("Label7 l1")), QStringList{each.LatinFamily});
    EXPECT_EQ(DrawingFamilies(font, form.Button1->text()), QStringList{each.ChineseFamily});
    EXPECT_EQ(DrawingFamilies(QApplication::font(), QStringLiteral("全部檔案")),
              QStringList{each.ChineseFamily});

    EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "OK"), each.Ok);
    auto* buttons = form.OpenDialog1->findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->text(), each.Open);
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  ::testing::InitGoogleTest(&argc, argv);
  RegisterMessageEncoders();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hongyan"));
  return RUN_ALL_TESTS();
}
