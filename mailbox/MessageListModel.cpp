/*
 * Feeds a Qt table view with the messages of one folder or one search. Showing either stores a
 * query function in source_; Load runs it off the GUI thread and puts the result into rows_, as a
 * replacement or as a further page. A new Load takes a new generation number, which makes results
 * of earlier ones count for nothing. Lists that are not paged are loaded whole and then sorted or
 * threaded here. Views learn of changes through the model's signals, other listeners through
 * PageLoaded and QueryFailed.
 */
#include "mailbox/MessageListModel.h"

#include <QDateTime>
#include <QFont>
#include <QLocale>
#include <QMimeData>
#include <QThreadPool>
#include <algorithm>
#include <map>
#include <set>

#include "mailbox/FolderTreeModel.h"
#include "mailbox/StoreTask.h"

namespace {

QString Qt8(const std::string& text) { return QString::fromStdString(text); }

QString AddressCaption(const TMailAddress& address) {
  return address.Name.empty() ? Qt8(address.Address) : Qt8(address.Name);
}

QString AddressesCaption(const std::vector<TMailAddress>& list) {
  QStringList names;
  for (const TMailAddress& address : list) names << AddressCaption(address);
  return names.join(QStringLiteral(", "));
}

// In Chinese whatever the system's language: Qt's own word for bytes
// follows the locale and its translations.
QString SizeCaption(int64_t size) {
  if (size < 1024) return QStringLiteral("%1 位元組").arg(size);
  // Below 1 MiB no decimals are shown, from there on one: 2621440 bytes read as 2.5 MB.
  return QLocale().formattedDataSize(size, size < 1024 * 1024 ? 0 : 1,
                                     QLocale::DataSizeTraditionalFormat);
}

bool Flagged(const TMailSummary& summary) {
  return summary.Flags.find('F') != std::string::npos;
}

// Freeing the rows of a folder scrolled to its end (100 000 of them) took
// 30 ms: a long list is freed on the thread pool instead.
void FreeRows(std::vector<TMailSummary>&& rows) {
  constexpr size_t kFreedHere = 2000;
  if (rows.size() <= kFreedHere) {
    rows.clear();
    return;
  }
  // The rows are held by a shared_ptr so that the lambda stays copyable, as a std::function needs,
  // without copying the rows themselves.
  QThreadPool::globalInstance()->start(
      [doomed = std::make_shared<std::vector<TMailSummary>>(std::move(rows))]() mutable {
        doomed.reset();
      });
  // Callers count on an empty vector on return: Start ends its model reset right after this.
  rows.clear();
}

}  // namespace

TMessageListModel::TMessageListModel(std::shared_ptr<TMailStore> store, QObject* parent)
    : QAbstractTableModel(parent), store_(std::move(store)) {
}

void TMessageListModel::ShowFolder(const QString& folder, bool sentFolder) {
  sentFolder_ = sentFolder;
  emit headerDataChanged(Qt::Horizontal, CorrespondentColumn, CorrespondentColumn);
  // The query holds the store itself and not this, so it can run on another thread and even
  // outlast the model.
  std::shared_ptr<TMailStore> store = store_;
  const std::string name = folder.toStdString();
  Start([store, name](TMailSort sort, int64_t offset, int64_t limit) {
    return store->List(name, sort, offset, limit);
  });
}

void TMessageListModel::ShowSearch(const QString& query) {
  sentFolder_ = false;
  std::shared_ptr<TMailStore> store = store_;
  const std::string text = query.toStdString();
  Start([store, text](TMailSort sort, int64_t offset, int64_t limit) {
    return store->Search(text, sort, offset, limit);
  });
}

// Empties the list at once, so that rows of the previous folder or search do not stay on show
// while the new ones load.
void TMessageListModel::Start(TSource source) {
  source_ = std::move(source);
  beginResetModel();
  FreeRows(std::move(rows_));
  endResetModel();
  atEnd_ = false;
  // A limit of -1 asks for the whole list; Load then takes the end as reached.
  Load(0, Paged() ? kPageSize : -1, true);
}

void TMessageListModel::Reload() {
  if (!source_) return;
  // Asks for at least as many rows as are loaded now, so a list scrolled three pages down does not
  // shrink to one, and the sameRows test in Load can succeed.
  const int64_t shown = std::max<int64_t>(static_cast<int64_t>(rows_.size()), kPageSize);
  Load(0, Paged() ? shown : -1, true);
}

// With replace the result takes the place of the whole list; without it the result is appended, so
// offset then has to equal the number of rows held.
void TMessageListModel::Load(int64_t offset, int64_t limit, bool replace) {
  loading_ = true;
  const int generation = ++generation_;
  // The worker gets copies, since source_ and the sort order may change while it runs.
  const TSource source = source_;
  const TMailSort sort =
      sortOrder_ == Qt::DescendingOrder ? TMailSort::NewestFirst : TMailSort::OldestFirst;
  RunOffGuiThread<std::vector<TMailSummary>>(
      this, [source, sort, offset, limit] { return source(sort, offset, limit); },
      [this, generation, limit, replace](TTaskResult<std::vector<TMailSummary>> result) {
        if (generation != generation_) return;  // a later request took over
        // A stale result returns above without clearing this, because the newer request is still
        // under way.
        loading_ = false;
        if (!result.Value) {
          // Ends paging, so that the view does not ask for the failing page over and over. A
          // failed further page leaves the loaded rows in place; a failed replacement empties the
          // list.
          atEnd_ = true;
          if (replace && !rows_.empty()) {
            beginResetModel();
            rows_.clear();
            endResetModel();
          }
          emit QueryFailed(result.Error);
          emit PageLoaded();
          return;
        }
        std::vector<TMailSummary>& page = *result.Value;
        // A short page marks the end. A list that fills its last page exactly needs one more load,
        // which comes back empty and adds nothing.
        atEnd_ = limit < 0 || static_cast<int64_t>(page.size()) < limit;
        // Paged rows stand in the store's own order, so they can be compared with the new page
        // position by position; rows rearranged here cannot. Only the Ids are compared, as other
        // fields may have changed.
        const bool sameRows =
            replace && page.size() == rows_.size() && Paged() &&
            std::equal(page.begin(), page.end(), rows_.begin(),
                       [](const TMailSummary& a, const TMailSummary& b) { return a.Id == b.Id; });
        if (sameRows) {
          // Flags changed: the rows stay, and so do the view's selection
          // and scroll position.
          FreeRows(std::move(rows_));
          rows_ = std::move(page);
          if (!rows_.empty()) {
            emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, ColumnCount - 1));
          }
        } else if (replace) {
          beginResetModel();
          FreeRows(std::move(rows_));
          rows_ = std::move(page);
          // Done inside the reset, so that views see only the finished order.
          if (!Paged()) SortLoaded();
          endResetModel();
        } else if (!page.empty()) {
          const int first = static_cast<int>(rows_.size());
          // Qt wants the last new row, not one past it: 200 rows held and 50 added give 200 to
          // 249.
          beginInsertRows({}, first, first + static_cast<int>(page.size()) - 1);
          rows_.insert(rows_.end(), std::make_move_iterator(page.begin()),
                       std::make_move_iterator(page.end()));
          endInsertRows();
        }
        emit PageLoaded();
      });
}

// The pointer is good only until rows_ next changes. A row out of range gives null, and so does
// the -1 of an invalid index.
const TMailSummary* TMessageListModel::Summary(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return &rows_[static_cast<size_t>(row)];
}

// 0 stands for no such row; mimeData leaves it out.
int64_t TMessageListModel::IdAt(int row) const {
  const TMailSummary* summary = Summary(row);
  return summary == nullptr ? 0 : summary->Id;
}

// The table is flat: a valid parent has to give 0, or views would take cells for branches.
int TMessageListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TMessageListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant TMessageListModel::data(const QModelIndex& index, int role) const {
  const TMailSummary* summary = Summary(index.row());
  if (summary == nullptr) return {};
  const QString correspondent =
      sentFolder_ ? AddressesCaption(summary->To) : AddressCaption(summary->From);
  // A date of 0 counts as unknown and shows blank instead of a day in 1970.
  const QString date =
      summary->Date == 0
          ? QString()
          : QDateTime::fromSecsSinceEpoch(summary->Date).toLocalTime().toString(
                QStringLiteral("yyyy-MM-dd HH:mm"));
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case FlagColumn:
          return Flagged(*summary) ? QStringLiteral("★") : QString();
        case AttachmentColumn:
          return summary->Attachments.empty() ? QString() : QStringLiteral("附");
        case SubjectColumn: {
          const QString subject =
              summary->Subject.empty() ? QStringLiteral("(無主旨)") : Qt8(summary->Subject);
          const int depth = Depth(index.row());
          // The indentation stops growing at depth 8: depth 3 gives 6 blanks before the arrow,
          // depth 12 gives 16.
          return depth == 0 ? subject
                            : QString(std::min(depth, 8) * 2, QLatin1Char(' ')) +
                                  QStringLiteral("↳ ") + subject;
        }
        case CorrespondentColumn:
          return correspondent;
        case DateColumn:
          return date;
        case SizeColumn:
          return SizeCaption(summary->Size);
        default:
          return {};
      }
    // Describes the whole row, whichever column is asked about. The subject is fetched through the
    // display role, so a missing one is read out as its placeholder.
    case Qt::AccessibleTextRole: {
      QStringList parts;
      if (summary->Unread) parts << QStringLiteral("未讀");
      if (Flagged(*summary)) parts << QStringLiteral("已加星號");
      if (!summary->Attachments.empty()) parts << QStringLiteral("有附件");
      parts << QStringLiteral("主旨：") + data(this->index(index.row(), SubjectColumn)).toString();
      parts << (sentFolder_ ? QStringLiteral("收件人：") : QStringLiteral("寄件人：")) +
                   correspondent;
      parts << QStringLiteral("日期：") + date;
      return parts.join(QStringLiteral("，"));
    }
    case Qt::FontRole:
      if (summary->Unread) {
        QFont font;
        font.setBold(true);
        return font;
      }
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == SizeColumn) return int(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    case IdRole:
      return QVariant::fromValue<qint64>(summary->Id);
    case UnreadRole:
      return summary->Unread;
    case FlaggedRole:
      return Flagged(*summary);
    default:
      return {};
  }
}

QVariant TMessageListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole && role != Qt::ToolTipRole) {
    return {};
  }
  switch (section) {
    case FlagColumn:
      // The column itself has room for a sign only; tooltips and screen readers get the word.
      return role == Qt::DisplayRole ? QStringLiteral("★") : QStringLiteral("星號");
    case AttachmentColumn:
      return role == Qt::DisplayRole ? QStringLiteral("附") : QStringLiteral("附件");
    case SubjectColumn:
      return QStringLiteral("主旨");
    case CorrespondentColumn:
      return sentFolder_ ? QStringLiteral("收件人") : QStringLiteral("寄件人");
    case DateColumn:
      return QStringLiteral("日期");
    case SizeColumn:
      return QStringLiteral("大小");
    default:
      return {};
  }
}

Qt::ItemFlags TMessageListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // Rows can be dragged but accept no drops.
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

bool TMessageListModel::canFetchMore(const QModelIndex& parent) const {
  // The loading_ test keeps a second request from going out with the same offset while the first
  // is under way.
  return !parent.isValid() && source_ && !atEnd_ && !loading_;
}

void TMessageListModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  Load(static_cast<int64_t>(rows_.size()), kPageSize, false);
}

// The store orders by date itself, a page at a time; any other column is
// sorted here over the whole list.
void TMessageListModel::sort(int column, Qt::SortOrder order) {
  if (column == sortColumn_ && order == sortOrder_) return;
  const bool wasPaged = Paged();
  sortColumn_ = column;
  sortOrder_ = order;
  // With nothing shown yet the order is only remembered, and the first Start uses it.
  if (!source_) return;
  // Sorting in place needs the complete list in rows_. A paged list may have rows still in the
  // store, and a false atEnd_ means the load has not finished, so these cases query again.
  if (Paged() || wasPaged || !atEnd_) {
    Start(source_);
    return;
  }
  emit layoutAboutToBeChanged();
  SortLoaded();
  emit layoutChanged();
}

void TMessageListModel::SetThreaded(bool threaded) {
  if (threaded == threaded_) return;
  threaded_ = threaded;
  // Fetched anew, since the loaded rows may be only some pages or may already be rearranged by
  // thread.
  if (source_) Start(source_);
}

// A row without an entry in depths_ counts as top level.
int TMessageListModel::Depth(int row) const {
  return row >= 0 && row < static_cast<int>(depths_.size()) ? depths_[static_cast<size_t>(row)]
                                                            : 0;
}

// Threads, the one with the newest message first; inside each, a message
// below the one it answers, answers in date order.
void TMessageListModel::ArrangeThreads() {
  std::map<int64_t, std::vector<size_t>> threads;  // thread -> rows
  std::map<int64_t, int64_t> newest;
  for (size_t i = 0; i < rows_.size(); ++i) {
    // A message without a thread gets a key of its own, -42 for Id 42, so that such messages do
    // not gather in one thread 0. This counts on Ids and thread numbers being positive.
    const int64_t thread = rows_[i].ThreadId != 0 ? rows_[i].ThreadId : -rows_[i].Id;
    threads[thread].push_back(i);
    newest[thread] = std::max(newest[thread], rows_[i].Date);
  }
  std::vector<int64_t> order;
  for (const auto& [thread, members] : threads) order.push_back(thread);
  // Threads with equal newest dates keep the map's order, ascending by key.
  std::stable_sort(order.begin(), order.end(),
                   [&](int64_t a, int64_t b) { return newest[a] > newest[b]; });
  std::vector<TMailSummary> arranged;
  std::vector<int> depths;
  arranged.reserve(rows_.size());
  for (const int64_t thread : order) {
    std::vector<size_t>& members = threads[thread];
    // The roots and children lists below are filled in this order, which is what puts answers
    // oldest first.
    std::stable_sort(members.begin(), members.end(),
                     [&](size_t a, size_t b) { return rows_[a].Date < rows_[b].Date; });
    std::map<int64_t, std::vector<size_t>> children;
    std::vector<size_t> roots;
    std::set<int64_t> present;
    for (const size_t i : members) present.insert(rows_[i].Id);
    for (const size_t i : members) {
      const int64_t parent = rows_[i].ParentId;
      // A message whose parent is not in this thread's rows, or that names itself as parent,
      // becomes a root; otherwise the walk would not reach it.
      if (parent != 0 && parent != rows_[i].Id && present.count(parent)) {
        children[parent].push_back(i);
      } else {
        roots.push_back(i);
      }
    }
    // Depth first, without recursion; a message is placed once even if the
    // parents form a loop.
    std::set<int64_t> placed;
    std::vector<std::pair<size_t, int>> stack;
    // Pushed backwards so that the oldest is popped first. If 2 and 3 answer 1 and 4 answers 2,
    // with dates in that order, the rows come out as 1, 2, 4, 3 with depths 0, 1, 2, 1.
    for (auto root = roots.rbegin(); root != roots.rend(); ++root) stack.push_back({*root, 0});
    while (!stack.empty()) {
      const auto [i, depth] = stack.back();
      stack.pop_back();
      if (!placed.insert(rows_[i].Id).second) continue;
      arranged.push_back(rows_[i]);
      depths.push_back(depth);
      const std::vector<size_t>& below = children[rows_[i].Id];
      for (auto child = below.rbegin(); child != below.rend(); ++child) {
        stack.push_back({*child, depth + 1});
      }
    }
    // Messages in a parent loop hang below no root: if 5 answers 6 and 6 answers 5, the walk above
    // misses both, and they are added here at depth 0.
    for (const size_t i : members) {
      if (placed.insert(rows_[i].Id).second) {
        arranged.push_back(rows_[i]);
        depths.push_back(0);
      }
    }
  }
  // The indices used above point into rows_, so it is replaced only after the last thread has been
  // placed.
  rows_ = std::move(arranged);
  depths_ = std::move(depths);
}

void TMessageListModel::SortLoaded() {
  depths_.clear();
  // Threading overrides the chosen column, which is not looked at in this case.
  if (threaded_) {
    ArrangeThreads();
    return;
  }
  // A column without a case here gives equal keys, and the stable sort then leaves the rows as
  // they were.
  const auto key = [this](const TMailSummary& summary) -> QString {
    switch (sortColumn_) {
      case FlagColumn:
        return Flagged(summary) ? QStringLiteral("1") : QStringLiteral("0");
      case AttachmentColumn:
        return summary.Attachments.empty() ? QStringLiteral("0") : QStringLiteral("1");
      case SubjectColumn:
        return Qt8(summary.Subject);
      case CorrespondentColumn:
        return sentFolder_ ? AddressesCaption(summary.To) : AddressCaption(summary.From);
      default:
        return {};
    }
  };
  const bool ascending = sortOrder_ == Qt::AscendingOrder;
  // Sizes are compared as numbers, since as text 1000 would come before 999.
  if (sortColumn_ == SizeColumn) {
    std::stable_sort(rows_.begin(), rows_.end(), [ascending](const auto& a, const auto& b) {
      return ascending ? a.Size < b.Size : b.Size < a.Size;
    });
    return;
  }
  std::stable_sort(rows_.begin(), rows_.end(), [&](const auto& a, const auto& b) {
    const int order = QString::localeAwareCompare(key(a), key(b));
    // Descending order turns the test round instead of negating it: a negated test would hold for
    // equal keys, which std::stable_sort does not allow.
    return ascending ? order < 0 : order > 0;
  });
}

QStringList TMessageListModel::mimeTypes() const {
  return {QString::fromLatin1(kMessageIdsMimeType)};
}

QMimeData* TMessageListModel::mimeData(const QModelIndexList& indexes) const {
  QList<qint64> ids;
  // A selection has an index for each selected cell, so a row can turn up once per column; its Id
  // is taken the first time only.
  for (const QModelIndex& index : indexes) {
    const qint64 id = IdAt(index.row());
    if (id != 0 && !ids.contains(id)) ids << id;
  }
  // The Ids travel as decimal text with single blanks between them, such as "12 15 31".
  QByteArray text;
  for (const qint64 id : ids) {
    if (!text.isEmpty()) text += ' ';
    text += QByteArray::number(id);
  }
  // Ownership passes to the caller, as Qt's drag handling expects.
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kMessageIdsMimeType), text);
  return data;
}

Qt::DropActions TMessageListModel::supportedDragActions() const { return Qt::MoveAction; }
