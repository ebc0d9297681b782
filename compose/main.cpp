#include <QApplication>

#include "coders/IdMessageCoder.h"
#include "compose/DesktopLooks.h"
#include "compose/QtMessagePump.h"
#include "compose/Unit1.h"
#include "platform/MainThread.h"
#include "platform/SystemLocale.h"

int main(int argc, char* argv[]) {
  // The system language and code page are fixed before any text is handled.
  InitSystemLocale();
  MarkMainThread();
  // The message part encoders "MIME", "UUE" and "XXE", before the window's
  // message exists.
  RegisterMessageEncoders();

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hongyan"));
  InstallQtMessagePump();
  // Fonts and Qt's own dialogs follow the system language.
  const TDesktopLooks looks(SystemLanguageId());

  TForm1 form;
  form.show();
  return application.exec();
}
