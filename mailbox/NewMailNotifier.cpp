/*
 * Finds which inboxes gained unread mail, words a message about it and passes it to the desktop.
 * One NewUnreadInInboxes compares two readings of the folder counts, the other looks up the ids of
 * added messages; both give the list that NewMailText turns into text. DesktopNewMailNotifier
 * picks the way to show it.
 */
#include "mailbox/NewMailNotifier.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QIcon>
#include <QStringList>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QVariantMap>
#include <map>

#include "mailbox/FolderNames.h"

namespace {

class TFreedesktopNotifier final : public TNewMailNotifier {
 public:
  void Notify(const QString& title, const QString& text) override {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The argument types must match the Notify call's signature. The 0u asks for a new
    // notification rather than replacing one, and -1 leaves the display time to the notification
    // server.
    call << QStringLiteral("鴻雁") << 0u << QStringLiteral("hongyan") << title << text << QStringList()
         << QVariantMap{{QStringLiteral("category"), QStringLiteral("email.arrived")}} << -1;
    // Sent without waiting for the answer: the GUI thread never waits on the bus.
    QDBusConnection::sessionBus().send(call);
  }
};

class TTrayNotifier final : public TNewMailNotifier {
 public:
  TTrayNotifier() {
    QIcon icon = QApplication::windowIcon();
    if (icon.isNull()) icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation);
    tray_.setIcon(icon);
    tray_.setToolTip(QStringLiteral("鴻雁"));
  }
  void Notify(const QString& title, const QString& text) override {
    // The icon has to be visible before it can show a message, so it first appears with the first
    // new mail.
    tray_.show();
    tray_.showMessage(title, text, QSystemTrayIcon::Information);
  }

 private:
  QSystemTrayIcon tray_;
};

}  // namespace

// The result can be null, so the caller must check it.
std::unique_ptr<TNewMailNotifier> DesktopNewMailNotifier() {
  if (QDBusConnection::sessionBus().isConnected()) return std::make_unique<TFreedesktopNotifier>();
  if (QSystemTrayIcon::isSystemTrayAvailable()) return std::make_unique<TTrayNotifier>();
  return nullptr;
}

std::vector<TNewMail> NewUnreadInInboxes(const std::vector<TMailFolder>& before,
                                         const std::vector<TMailFolder>& after) {
  std::map<std::string, int64_t> was;
  for (const TMailFolder& folder : before) was[folder.Name] = folder.Unread;
  std::vector<TNewMail> grown;
  for (const TMailFolder& folder : after) {
    const QString name = QString::fromStdString(folder.Name);
    if (!IsInboxFolder(name)) continue;
    const auto old = was.find(folder.Name);
    // From 3 unread to 5 gives 2, and a new folder with 4 gives 4. A count that fell or stayed
    // gives no entry.
    const int64_t growth = folder.Unread - (old == was.end() ? 0 : old->second);
    if (growth > 0) grown.push_back({name, growth});
  }
  return grown;
}

std::vector<TNewMail> NewUnreadInInboxes(const TMailStore& store, const std::vector<int64_t>& added) {
  std::map<std::string, int64_t> unread;
  for (const int64_t id : added) {
    const std::optional<TMailSummary> message = store.Message(id);
    // An id the store no longer finds is skipped, as is a message already read.
    if (!message || !message->Unread) continue;
    if (IsInboxFolder(QString::fromStdString(message->Folder))) ++unread[message->Folder];
  }
  std::vector<TNewMail> mail;
  for (const auto& [folder, count] : unread) mail.push_back({QString::fromStdString(folder), count});
  return mail;
}

// Two from one account and one from another give a total of 3, with both accounts in list order.
QString NewMailText(const std::vector<TNewMail>& mail) {
  int64_t total = 0;
  QStringList accounts;
  for (const TNewMail& one : mail) {
    total += one.Unread;
    accounts << FolderAccount(one.Folder);
  }
  return QStringLiteral("%1 封新郵件（%2）").arg(total).arg(accounts.join(QStringLiteral("、")));
}
