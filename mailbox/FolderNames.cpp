/*
 * Works out what a store folder named "account/leaf" is used for and what to call it on screen.
 * FolderRole decides by the account's recorded special folders first and by the standard English
 * names after that, and the caption and the sent-folder test build on its answer. The records sit
 * in one table shared by the whole process, which SetRecordedFolders replaces as a whole. Until it
 * is filled, the names alone decide. ReadRecordedFolders only reads and returns, leaving that
 * table untouched.
 */
#include "mailbox/FolderNames.h"

#include <QHash>

#include "maildir/IdSpecialFolders.h"

namespace {

// Cuts at the first slash, so a nested folder keeps its inner path: "work/Lists/Sent" gives
// "Lists/Sent", which is not the standard name "Sent".
QString Leaf(const QString& folder) {
  const int slash = folder.indexOf(QLatin1Char('/'));
  return slash < 0 ? folder : folder.mid(slash + 1);
}

QHash<QString, TRecordedFolders>& Recorded() {
  static QHash<QString, TRecordedFolders> byAccount;
  return byAccount;
}

QString ReadRecord(const QString& accountFolder, TIdSpecialUse use) {
  return QString::fromStdString(ReadSpecialUseFolder(accountFolder.toStdString(), use));
}

}  // namespace

void SetRecordedFolders(QHash<QString, TRecordedFolders> byAccount) { Recorded() = std::move(byAccount); }

TRecordedFolders ReadRecordedFolders(const QString& storeRoot, const QString& account) {
  if (account.isEmpty()) return {};
  const QString folder = storeRoot + QLatin1Char('/') + account;
  return {ReadRecord(folder, TIdSpecialUse::Sent), ReadRecord(folder, TIdSpecialUse::Drafts),
          ReadRecord(folder, TIdSpecialUse::Trash)};
}

QString FolderRole(const QString& folder) {
  const QString leaf = Leaf(folder);
  const auto recorded = Recorded().constFind(FolderAccount(folder));
  if (recorded != Recorded().constEnd()) {
    const std::pair<QString, QString> roles[] = {{QStringLiteral("Sent"), recorded->Sent},
                                                 {QStringLiteral("Drafts"), recorded->Drafts},
                                                 {QStringLiteral("Trash"), recorded->Trash}};
    for (const auto& [role, name] : roles) {
      if (!name.isEmpty() && leaf == name) return role;
    }
    // Runs after all recorded names were tried, since one role's name may be recorded for another.
    // With Sent recorded as "Outbox", "work/Outbox" is Sent above and "work/Sent" gets no role
    // here. A role without a record falls through to the standard names.
    for (const auto& [role, name] : roles) {
      if (!name.isEmpty() && leaf == role) return {};
    }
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

bool IsInboxFolder(const QString& folder) { return folder.endsWith(QStringLiteral("/INBOX")); }

QString DraftsFolderOf(const QString& folder) {
  QString account = FolderAccount(folder);
  if (account.isEmpty()) account = QStringLiteral("Local");
  // An account without records yields an empty entry, and so the standard name.
  const QString recorded = Recorded().value(account).Drafts;
  return account + QLatin1Char('/') + (recorded.isEmpty() ? QStringLiteral("Drafts") : recorded);
}
