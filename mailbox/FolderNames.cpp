#include "mailbox/FolderNames.h"

#include <QHash>

namespace {

QString Leaf(const QString& folder) {
  const int slash = folder.indexOf(QLatin1Char('/'));
  return slash < 0 ? folder : folder.mid(slash + 1);
}

}  // namespace

QString FolderCaption(const QString& folder) {
  static const QHash<QString, QString> special = {
      {QStringLiteral("INBOX"), QStringLiteral("收件匣")},
      {QStringLiteral("Sent"), QStringLiteral("寄件備份")},
      {QStringLiteral("Drafts"), QStringLiteral("草稿")},
      {QStringLiteral("Trash"), QStringLiteral("垃圾桶")},
  };
  const QString leaf = Leaf(folder);
  return special.value(leaf, leaf);
}

QString FolderAccount(const QString& folder) {
  const int slash = folder.indexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : folder.left(slash);
}

bool IsSentFolder(const QString& folder) { return Leaf(folder) == QLatin1String("Sent"); }

QString DraftsFolderOf(const QString& folder) {
  const QString account = FolderAccount(folder);
  return (account.isEmpty() ? QStringLiteral("Local") : account) + QStringLiteral("/Drafts");
}
