#include "mailbox/FolderNames.h"

#include <QFile>
#include <QHash>

namespace {

QString Leaf(const QString& folder) {
  const int slash = folder.indexOf(QLatin1Char('/'));
  return slash < 0 ? folder : folder.mid(slash + 1);
}

QHash<QString, QString>& RecordedSent() {
  static QHash<QString, QString> byAccount;
  return byAccount;
}

}  // namespace

void SetRecordedSentFolders(QHash<QString, QString> byAccount) { RecordedSent() = std::move(byAccount); }

QString ReadRecordedSentFolder(const QString& storeRoot, const QString& account) {
  if (account.isEmpty()) return {};
  QFile file(storeRoot + QLatin1Char('/') + account + QStringLiteral("/.hongyan-sync-sent"));
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QString name = QString::fromUtf8(file.readLine(4096)).trimmed();
  for (const QString& part : name.split(QLatin1Char('/'))) {
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return {};
  }
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return {};
  }
  return name;
}

QString FolderRole(const QString& folder) {
  const QString leaf = Leaf(folder);
  const auto recorded = RecordedSent().constFind(FolderAccount(folder));
  if (recorded != RecordedSent().constEnd()) {
    if (leaf == *recorded) return QStringLiteral("Sent");
    if (leaf == QLatin1String("Sent")) return {};
  }
  static const QStringList roles = {QStringLiteral("INBOX"), QStringLiteral("Sent"),
                                    QStringLiteral("Drafts"), QStringLiteral("Trash")};
  return roles.contains(leaf) ? leaf : QString();
}

QString FolderCaption(const QString& folder) {
  static const QHash<QString, QString> special = {
      {QStringLiteral("INBOX"), QStringLiteral("收件匣")},
      {QStringLiteral("Sent"), QStringLiteral("寄件備份")},
      {QStringLiteral("Drafts"), QStringLiteral("草稿")},
      {QStringLiteral("Trash"), QStringLiteral("垃圾桶")},
  };
  const QString role = FolderRole(folder);
  return role.isEmpty() ? Leaf(folder) : special.value(role);
}

QString FolderAccount(const QString& folder) {
  const int slash = folder.indexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : folder.left(slash);
}

bool IsSentFolder(const QString& folder) { return FolderRole(folder) == QLatin1String("Sent"); }

QString DraftsFolderOf(const QString& folder) {
  const QString account = FolderAccount(folder);
  return (account.isEmpty() ? QStringLiteral("Local") : account) + QStringLiteral("/Drafts");
}
