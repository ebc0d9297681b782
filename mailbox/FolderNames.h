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
// True for an account's inbox ("work/INBOX"). Needs no records: may be
// asked off the GUI thread.
bool IsInboxFolder(const QString& folder);
// The account's folder for drafts ("work/草稿" where the server marks
// that one \Drafts, else "work/Drafts"; "Local/Drafts" outside accounts).
QString DraftsFolderOf(const QString& folder);

// The special role of a store folder: "INBOX", "Sent", "Drafts", "Trash" or
// empty. An account whose server marks a folder \Sent, \Drafts or \Trash
// (as the sync recorded it) has that folder in the role, and its store
// folder of the role's own name is then one like any other.
QString FolderRole(const QString& folder);

// The folders an account's server marks for sent mail, drafts and deleted
// mail, as the sync recorded them; empty where none is recorded.
struct TRecordedFolders {
  QString Sent;
  QString Drafts;
  QString Trash;
  bool IsEmpty() const { return Sent.isEmpty() && Drafts.isEmpty() && Trash.isEmpty(); }
};
// The records, by account, that FolderRole and DraftsFolderOf go by; kept
// on the GUI thread.
void SetRecordedFolders(QHash<QString, TRecordedFolders> byAccount);
// The records of <storeRoot>/<account>/ (.hongyan-sync-sent, -drafts,
// -trash), each left empty when missing or naming a folder the store could
// not hold. Reads files: not on the GUI thread.
TRecordedFolders ReadRecordedFolders(const QString& storeRoot, const QString& account);
