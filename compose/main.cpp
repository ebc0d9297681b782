#include <QApplication>

#include "compose/QtMessagePump.h"
#include "compose/Unit1.h"
#include "platform/MainThread.h"
#include "platform/SystemLocale.h"

int main(int argc, char* argv[]) {
  // The system language and code page are fixed before any text is handled.
  InitSystemLocale();
  MarkMainThread();
  // Register the message part encoders "MIME", "UUE" and "XXE" here, before
  // the window and its message exist, once their registry is built in.

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hongyan"));
  InstallQtMessagePump();

  TForm1 form;
  form.show();
  return application.exec();
}
