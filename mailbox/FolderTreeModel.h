#pragma once

#include <QAbstractItemModel>
#include <QStringList>
#include <memory>
#include <vector>

#include "store/IdMailStore.h"

// The accounts of the store and their folders, with unread counts, read
// off the GUI thread. Dropping messages (TMessageListModel's drag data)
// onto a folder asks for a move.
class TFolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum TRole { FolderRole = Qt::UserRole + 1, UnreadRole };

  explicit TFolderTreeModel(std::shared_ptr<TMailStore> store, QObject* parent = nullptr);

  // Reads the folders anew; Reloaded follows.
  void Reload();
  // The index of a folder ("Local/INBOX"), invalid when there is none.
  QModelIndex FolderIndex(const QString& folder) const;
  QStringList FolderNames() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 signals:
  void Reloaded();
  void MoveRequested(const QList<qint64>& ids, const QString& folder);

 private:
  struct TAccount {
    QString Name;
    std::vector<TMailFolder> Folders;
  };
  void SetFolders(const std::vector<TMailFolder>& folders);

  std::shared_ptr<TMailStore> store_;
  std::vector<TAccount> accounts_;
};

// The drag data of messages: their store ids.
extern const char* const kMessageIdsMimeType;
