/*
 * Presents the store's folders as a two-level tree, accounts above and their folders below, and
 * turns message drops into move requests. Reload reads folders and special-folder records off the
 * GUI thread, then hands the records to the shared table and the folders to SetFolders, which
 * groups and sorts them into accounts_. The view's calls are all answered from accounts_, with
 * each index carrying its account's position. A drop changes nothing here: it is checked, its ids
 * are parsed and MoveRequested is emitted.
 */
#include "mailbox/FolderTreeModel.h"

#include <QFont>
#include <QMimeData>
#include <algorithm>

#include "mailbox/FolderNames.h"
#include "mailbox/StoreTask.h"

const char* const kMessageIdsMimeType = "application/x-hongyan-message-ids";

namespace {

// Special folders first, in the order people look at them.
int FolderRank(const QString& folder) {
  const QString leaf = FolderRole(folder);
  static const QStringList order = {QStringLiteral("INBOX"), QStringLiteral("Drafts"),
                                    QStringLiteral("Sent"), QStringLiteral("Trash")};
  // A folder without a role gives -1 here and is ranked 4, after the four special ones.
  const int rank = static_cast<int>(order.indexOf(leaf));
  return rank < 0 ? static_cast<int>(order.size()) : rank;
}

// The internal id tells the two levels apart: 0 marks an account row, and a folder row holds its
// account's row plus one. The shift by one keeps folders of the first account from looking like
// accounts.
constexpr quintptr kAccountNode = 0;

}  // namespace

TFolderTreeModel::TFolderTreeModel(std::shared_ptr<TMailStore> store, QObject* parent)
    : QAbstractItemModel(parent), store_(std::move(store)) {}

void TFolderTreeModel::Reload() {
  struct TRead {
    std::vector<TMailFolder> Folders;
    QHash<QString, TRecordedFolders> Recorded;  // the syncs' records of special folders
  };
  // The worker gets its own share of the store, so it need not touch the model and the store
  // outlives the read.
  std::shared_ptr<TMailStore> store = store_;
  RunOffGuiThread<TRead>(
      this,
      [store] {
        TRead read;
        read.Folders = store->Folders();
        const QString root = QString::fromStdString(store->Root());
        for (const TMailFolder& folder : read.Folders) {
          const QString account = FolderAccount(QString::fromStdString(folder.Name));
          // Record files are read once per account, however many folders it has. Empty results are
          // inserted too, so that this test stops a second reading, and are dropped after the
          // loop.
          if (account.isEmpty() || read.Recorded.contains(account)) continue;
          read.Recorded.insert(account, ReadRecordedFolders(root, account));
        }
        read.Recorded.removeIf([](const auto& each) { return each.value().IsEmpty(); });
        return read;
      },
      [this](TTaskResult<TRead> result) {
        if (result.Value) {
          // The records go in before the folders, because SetFolders sorts by FolderRole, which
          // looks them up. After a failed read both stay as they were, yet Reloaded is still
          // emitted.
          SetRecordedFolders(result.Value->Recorded);
          SetFolders(result.Value->Folders);
        }
        emit Reloaded();
      });
}

void TFolderTreeModel::SetFolders(const std::vector<TMailFolder>& folders) {
  std::vector<TAccount> accounts;
  for (const TMailFolder& folder : folders) {
    const QString name = QString::fromStdString(folder.Name);
    const QString account = FolderAccount(name);
    // Accounts keep the order in which their first folder appears in the store's list.
    auto found = std::find_if(accounts.begin(), accounts.end(),
                              [&](const TAccount& each) { return each.Name == account; });
    if (found == accounts.end()) {
      accounts.push_back({account, {}});
      // The push_back may have moved the vector's storage, so the iterator is taken anew.
      found = accounts.end() - 1;
    }
    found->Folders.push_back(folder);
  }
  for (TAccount& account : accounts) {
    // Stable, so folders of equal rank, such as all those without a role, keep the store's order.
    std::stable_sort(account.Folders.begin(), account.Folders.end(),
                     [](const TMailFolder& a, const TMailFolder& b) {
                       return FolderRank(QString::fromStdString(a.Name)) <
                              FolderRank(QString::fromStdString(b.Name));
                     });
  }
  // Same shape means the same accounts and folder names in the same order; counts are not
  // compared. A folder that is added, renamed or sorted elsewhere needs the full reset below,
  // since existing indexes would then point at other rows.
  const bool sameShape =
      accounts.size() == accounts_.size() &&
      std::equal(accounts.begin(), accounts.end(), accounts_.begin(),
                 [](const TAccount& a, const TAccount& b) {
                   return a.Name == b.Name && a.Folders.size() == b.Folders.size() &&
                          std::equal(a.Folders.begin(), a.Folders.end(), b.Folders.begin(),
                                     [](const TMailFolder& x, const TMailFolder& y) {
                                       return x.Name == y.Name;
                                     });
                 });
  if (sameShape) {
    // Counts only: the selection and expansion stay.
    accounts_ = std::move(accounts);
    for (int row = 0; row < static_cast<int>(accounts_.size()); ++row) {
      const QModelIndex account = index(row, 0);
      emit dataChanged(account, account);
      const int count = static_cast<int>(accounts_[row].Folders.size());
      // The count check avoids asking for row -1 of an account without folders. Captions are
      // refreshed by this signal too, should a record have changed without altering the order.
      if (count > 0) emit dataChanged(index(0, 0, account), index(count - 1, 0, account));
    }
    return;
  }
  beginResetModel();
  accounts_ = std::move(accounts);
  endResetModel();
}

QModelIndex TFolderTreeModel::FolderIndex(const QString& folder) const {
  for (size_t a = 0; a < accounts_.size(); ++a) {
    for (size_t f = 0; f < accounts_[a].Folders.size(); ++f) {
      if (QString::fromStdString(accounts_[a].Folders[f].Name) == folder) {
        // Must agree with what index() builds for the same folder, or the view would not recognise
        // it: the third folder of the second account has row 2 and id 2.
        return createIndex(static_cast<int>(f), 0, static_cast<quintptr>(a + 1));
      }
    }
  }
  return {};
}

QStringList TFolderTreeModel::FolderNames() const {
  QStringList names;
  for (const TAccount& account : accounts_) {
    for (const TMailFolder& folder : account.Folders) names << QString::fromStdString(folder.Name);
  }
  return names;
}

QModelIndex TFolderTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  if (!parent.isValid()) {
    return row < static_cast<int>(accounts_.size()) ? createIndex(row, 0, kAccountNode)
                                                     : QModelIndex();
  }
  // Folders have no children, so only an account may be the parent.
  if (parent.internalId() != kAccountNode) return {};
  const TAccount& account = accounts_[static_cast<size_t>(parent.row())];
  if (row >= static_cast<int>(account.Folders.size())) return {};
  return createIndex(row, 0, static_cast<quintptr>(parent.row() + 1));
}

QModelIndex TFolderTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kAccountNode) return {};
  // Undoes the shift by one: id 2 leads back to the account in row 1.
  return createIndex(static_cast<int>(child.internalId() - 1), 0, kAccountNode);
}

int TFolderTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(accounts_.size());
  if (parent.internalId() != kAccountNode) return 0;
  return static_cast<int>(accounts_[static_cast<size_t>(parent.row())].Folders.size());
}

int TFolderTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TFolderTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() == kAccountNode) {
    const TAccount& account = accounts_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      return account.Name.isEmpty() ? QStringLiteral("(本機)") : account.Name;
    }
    return {};
  }
  // The id minus one picks the account, the row picks the folder in it. The account case has
  // returned above, so the id is at least 1 here.
  const TMailFolder& folder =
      accounts_[index.internalId() - 1].Folders[static_cast<size_t>(index.row())];
  const QString name = QString::fromStdString(folder.Name);
  // The caption depends on the shared records, which ties this method to the GUI thread.
  const QString caption = FolderCaption(name);
  switch (role) {
    case Qt::DisplayRole:
      return folder.Unread > 0 ? QStringLiteral("%1 (%2)").arg(caption).arg(folder.Unread)
                               : caption;
    case Qt::AccessibleTextRole:
      return QStringLiteral("%1，%2 封未讀，共 %3 封")
          .arg(caption)
          .arg(folder.Unread)
          .arg(folder.Total);
    case Qt::ToolTipRole:
      return name;
    case Qt::FontRole:
      if (folder.Unread > 0) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    // Inside the class this name is the enum value, not the free function. It yields the full
    // store name, "work/Sent", which dropMimeData passes on as the move's target.
    case FolderRole:
      return name;
    case UnreadRole:
      return QVariant::fromValue<qint64>(folder.Unread);
    default:
      return {};
  }
}

Qt::ItemFlags TFolderTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Account rows can be neither selected nor dropped on; they just group their folders.
  if (index.internalId() == kAccountNode) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDropEnabled;
}

QStringList TFolderTreeModel::mimeTypes() const {
  return {QString::fromLatin1(kMessageIdsMimeType)};
}

Qt::DropActions TFolderTreeModel::supportedDropActions() const { return Qt::MoveAction; }

// The parent is the item under the drop. A drop between two folders has the account as its parent
// and is refused, and so is one on empty space, where the parent is invalid.
bool TFolderTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                       const QModelIndex& parent) const {
  return data->hasFormat(QString::fromLatin1(kMessageIdsMimeType)) && parent.isValid() &&
         parent.internalId() != kAccountNode;
}

bool TFolderTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row,
                                    int column, const QModelIndex& parent) {
  if (!canDropMimeData(data, action, row, column, parent)) return false;
  QList<qint64> ids;
  // The ids are decimal numbers parted by single spaces. Pieces that do not parse are skipped, so
  // "12 x 7" asks to move 12 and 7, and data without one number asks for nothing.
  for (const QByteArray& id : data->data(QString::fromLatin1(kMessageIdsMimeType)).split(' ')) {
    bool ok = false;
    const qint64 value = id.toLongLong(&ok);
    if (ok) ids << value;
  }
  if (ids.isEmpty()) return false;
  emit MoveRequested(ids, parent.data(FolderRole).toString());
  // The list takes the move from the store's change, not from the view.
  return false;
}
