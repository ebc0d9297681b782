#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <memory>
#include <vector>

#include "store/IdMailStore.h"

// The messages of a folder, or of a search, over the store (never over the
// network). Rows come in pages read off the GUI thread, so a folder of any
// size opens at once; a view asks for the next page as it scrolls
// (canFetchMore / fetchMore).
class TMessageListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { FlagColumn, AttachmentColumn, SubjectColumn, CorrespondentColumn, DateColumn,
                 SizeColumn, ColumnCount };
  enum TRole { IdRole = Qt::UserRole + 1, UnreadRole, FlaggedRole };
  static constexpr int kPageSize = 200;

  explicit TMessageListModel(std::shared_ptr<TMailStore> store, QObject* parent = nullptr);

  // A folder's messages; sentFolder lists recipients instead of senders.
  void ShowFolder(const QString& folder, bool sentFolder);
  // The messages a query of the store's language finds (a virtual
  // folder); a bad query gives QueryFailed and an empty list.
  void ShowSearch(const QString& query);
  // Reads the rows shown anew (after a change in the store).
  void Reload();

  // Threads on: the whole list, each thread together, answers indented
  // below what they answer.
  void SetThreaded(bool threaded);
  bool Threaded() const { return threaded_; }
  // How far a row is indented in its thread (0 with threads off).
  int Depth(int row) const;

  const TMailSummary* Summary(int row) const;
  int64_t IdAt(int row) const;
  bool Loading() const { return loading_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;

 signals:
  // A page (or the whole list, when sorted by another column than the
  // date) has arrived.
  void PageLoaded();
  void QueryFailed(const QString& error);

 private:
  using TSource = std::function<std::vector<TMailSummary>(TMailSort, int64_t offset,
                                                          int64_t limit)>;
  void Start(TSource source);
  void Load(int64_t offset, int64_t limit, bool replace);
  void SortLoaded();
  void ArrangeThreads();
  // The store orders by date a page at a time; other orders need the
  // whole list.
  bool Paged() const { return sortColumn_ == DateColumn && !threaded_; }

  std::shared_ptr<TMailStore> store_;
  TSource source_;
  std::vector<TMailSummary> rows_;
  std::vector<int> depths_;
  bool sentFolder_ = false;
  bool threaded_ = false;
  bool atEnd_ = true;
  bool loading_ = false;
  int generation_ = 0;
  int sortColumn_ = DateColumn;
  Qt::SortOrder sortOrder_ = Qt::DescendingOrder;

};
