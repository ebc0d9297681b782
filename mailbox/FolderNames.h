#pragma once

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
