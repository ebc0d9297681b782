#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstdio>
#include <memory>

#include "coders/IdMessageCoder.h"
#include "compose/DesktopLooks.h"
#include "compose/QtMessagePump.h"
#include "compose/Unit1.h"
#include "mailbox/DraftKeeper.h"
#include "mailbox/MailboxWindow.h"
#include "mailbox/MailtoLink.h"
#include "mailbox/SafeHtmlView.h"
#include "platform/MainThread.h"
#include "platform/SystemLocale.h"

namespace {

// hongyan: the mailbox window; hongyan --compose: the compose window;
// hongyan mailto:...: the compose window filled from the link.
struct TStartMode {
  bool Compose = false;
  std::optional<TComposerFields> Link;
};

TStartMode StartModeOf(const QStringList& arguments) {
  TStartMode mode;
  for (const QString& argument : arguments.mid(1)) {
    if (argument == QLatin1String("--compose")) mode.Compose = true;
    if (auto link = ParseMailtoLink(argument.toStdString())) {
      mode.Compose = true;
      mode.Link = std::move(link);
    }
  }
  return mode;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The system language and code page are fixed before any text is handled.
  InitSystemLocale();
  MarkMainThread();
  // The message part encoders "MIME", "UUE" and "XXE", before the window's
  // message exists.
  RegisterMessageEncoders();
  // The HTML engine's schemes exist before the application does.
  PrepareHtmlEngine();

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("hongyan"));
  InstallQtMessagePump();
  // Fonts and Qt's own dialogs follow the system language.
  const TDesktopLooks looks(SystemLanguageId());

  const TStartMode mode = StartModeOf(QApplication::arguments());
  const std::string root = TMailStore::DefaultRoot();
  QDir().mkpath(QString::fromStdString(root));
  std::unique_ptr<TForm1> form;
  std::unique_ptr<TMailboxWindow> mailbox;
  if (mode.Compose) {
    form = std::make_unique<TForm1>();
    if (mode.Link) form->Fill(ComposeFilledOf(*mode.Link));
    // What is typed is kept in the local drafts folder, when the store opens.
    try {
      TDraftKeeper::Attach(form.get(), std::make_shared<TMailStore>(root),
                           QStringLiteral("Local/Drafts"));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "hongyan: 郵件存放區無法開啟，草稿不會自動儲存：%s\n", error.what());
    }
    form->show();
  } else {
    std::shared_ptr<TMailStore> store;
    try {
      store = std::make_shared<TMailStore>(root);
    } catch (const std::exception& error) {
      QMessageBox::critical(nullptr, QStringLiteral("鴻雁"),
                            QStringLiteral("無法開啟郵件存放區「%1」：%2")
                                .arg(QString::fromStdString(root), QString::fromStdString(error.what())));
      return 1;
    }
    mailbox = std::make_unique<TMailboxWindow>(store);
    mailbox->SetOwnAddresses(OwnAddressesFromAccountFile());
    mailbox->show();
  }
  return application.exec();
}
