#pragma once

#include <QHash>
#include <QString>

// The caption of a store folder ("work/Sent" -> "寄件備份"): the special
// folders by their Traditional Chinese names, others as they are.
QString FolderCaption(const QString& folder);
// The account a store folder belongs to: its first path component.
QString FolderAccount(const QString& folder);
// True for the folder whose list shows recipients instead of senders.
bool IsSentFolder(const QString& folder);
// The account's folder for drafts, and for sent copies.
QString DraftsFolderOf(const QString& folder);

// The special role of a store folder: "INBOX", "Sent", "Drafts", "Trash" or
// empty. An account whose server marks a folder \Sent (as the sync recorded
// it) has that folder as its "Sent", and its store folder named Sent is then
// one like any other.
QString FolderRole(const QString& folder);
// The sent folders the syncs recorded, by account ("work" -> "已傳送"), that
// FolderRole goes by; kept on the GUI thread.
void SetRecordedSentFolders(QHash<QString, QString> byAccount);
// The folder the sync recorded as the server's \Sent in
// <storeRoot>/<account>/.hongyan-sync-sent; empty when none is recorded or
// the name is not one the store could hold. Reads a file: not on the GUI
// thread.
QString ReadRecordedSentFolder(const QString& storeRoot, const QString& account);
