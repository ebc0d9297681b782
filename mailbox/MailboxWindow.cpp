/*
 * Builds the mail window and joins its models, its view and the store. Choosing a folder or typing
 * a search refills messages_; choosing one row shows that message in view_, from which replies,
 * forwards and drafts take their fields. Moves, deletions and flag toggles go through ChangeIds to
 * a worker thread, and the lists catch up through the store watcher's signal. Receiving is a
 * chain: GetMail resets the run, ReceiveNext starts one process at a time, its end calls
 * ReceiveNext again, and ReadStoreAnew closes the run.
 */
#include "mailbox/MailboxWindow.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QVBoxLayout>

#include "compose/AccountSettings.h"
#include "mailbox/DraftKeeper.h"
#include "mailbox/DraftMessage.h"
#include "mailbox/FolderNames.h"
#include "mailbox/MailtoLink.h"
#include "mailbox/FolderTreeModel.h"
#include "mailbox/IdleWatcher.h"
#include "mailbox/MessageListModel.h"
#include "mailbox/MessageView.h"
#include "mailbox/NewMailNotifier.h"
#include "mailbox/ProjectProgram.h"
#include "mailbox/StoreTask.h"
#include "mailbox/StoreWatcher.h"
#include "mailbox/ValueLabel.h"

namespace {

std::vector<TReplyAddress> ReplyAddresses(const std::vector<TIdReadAddress>& list) {
  std::vector<TReplyAddress> addresses;
  for (const TIdReadAddress& address : list) addresses.push_back({address.Name, address.Address});
  return addresses;
}

// A box's text on one line, whatever a draft or a message held.
std::string OneLine(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: bytes of UTF-8 characters would be negative there,
    // compare below 0x20 and be blanked. Each control byte becomes one blank, so "a\r\nb" turns
    // into "a", two blanks and "b".
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace

TComposeFilled ComposeFilledOf(const TComposerFields& fields) {
  TComposeFilled filled;
  filled.To = OneLine(fields.To);
  // The separator goes in only between two filled parts: To "A" with Cc "B" gives "A, B", an empty
  // To gives just "B".
  if (!fields.Cc.empty()) filled.To += (filled.To.empty() ? "" : ", ") + OneLine(fields.Cc);
  filled.Subject = OneLine(fields.Subject);
  // The body alone keeps its line breaks; the boxes and header values around it hold one line
  // each.
  filled.Body = fields.Body;
  filled.Attachments = fields.Attachments;
  filled.Headers = {OneLine(fields.InReplyTo), OneLine(fields.References), OneLine(fields.Bcc)};
  return filled;
}

std::vector<std::string> OwnAddressesFromAccountFile() {
  const QString path = AccountFilePath();
  if (path.isEmpty()) return {};
  std::vector<TAccountSettings> accounts;
  try {
    accounts = LoadAllAccountSettings(path);
  } catch (const EIdComposeSettingsError&) {
    // A file that cannot be read names no address.
    return {};
  }
  std::vector<std::string> own;
  for (const TAccountSettings& account : accounts) {
    for (QString value : {account.From, account.User}) {
      value = value.trimmed();
      // "名字 <a@b>" gives its address.
      const int open = value.lastIndexOf(QLatin1Char('<'));
      const int close = value.lastIndexOf(QLatin1Char('>'));
      // Takes what stands between the last pair of brackets. In "名字 <x>" open is 3 and close is 5,
      // so mid(4, 1) gives "x". Without such a pair the trimmed value stays whole.
      if (open >= 0 && close > open) value = value.mid(open + 1, close - open - 1);
      const std::string address = value.toStdString();
      // A user value that is a bare login name has no @ and is skipped, and an account whose from
      // and user agree adds one entry, not two. The comparison is exact, so spellings that differ
      // in case both stay.
      if (value.contains(QLatin1Char('@')) &&
          std::find(own.begin(), own.end(), address) == own.end()) {
        own.push_back(address);
      }
    }
  }
  return own;
}

namespace {

// An account's name as one value of the query language: quoted, so that a
// name with blanks or parentheses stays one folder; in full-width quotes
// when it holds an ASCII one.
QString QuotedQueryValue(const QString& value) {
  return value.contains(QLatin1Char('"')) ? QStringLiteral("“%1”").arg(value)
                                          : QStringLiteral("\"%1\"").arg(value);
}

}  // namespace

// The models and watchers are made first because CreateWidgets hands them to the views. The signal
// handlers below use the tree and the status label, so they are connected after the widgets exist
// and before the first Reload.
TMailboxWindow::TMailboxWindow(std::shared_ptr<TMailStore> store, QWidget* parent)
    : QMainWindow(parent),
      store_(std::move(store)),
      folders_(new TFolderTreeModel(store_, this)),
      messages_(new TMessageListModel(store_, this)),
      watcher_(new TStoreWatcher(store_, this)),
      idle_(new TIdleWatcher(store_, this)),
      accountFile_(AccountFilePath()),
      syncProgram_(ProjectProgram(QStringLiteral("hongyan-sync"))),
      fetchProgram_(ProjectProgram(QStringLiteral("hongyan-fetch"))),
      notifier_(DesktopNewMailNotifier()) {
  setWindowTitle(QStringLiteral("信箱 - 鴻雁"));
  setAccessibleName(QStringLiteral("信箱"));
  resize(1100, 720);
  // Both openers are kept as functions so that the window they open can be replaced. This default
  // passes no draft path, so the compose window starts as new work rather than as an existing
  // draft.
  composeOpener_ = [this](const TComposeFilled& filled) { OpenCompose(filled); };
  draftOpener_ = [this] { OpenDraft(); };
  CreateWidgets();
  CreateActions();
  connect(watcher_, &TStoreWatcher::Changed, this, [this] {
    folders_->Reload();
    messages_->Reload();
  });
  connect(folders_, &TFolderTreeModel::MoveRequested, this, &TMailboxWindow::MoveIds);
  connect(folders_, &TFolderTreeModel::Reloaded, this, [this] {
    folderTree_->expandAll();
    // No folder has been chosen yet: the first inbox is taken, or else the first folder. With an
    // empty store folder_ stays empty, and the next reload tries again.
    if (folder_.isEmpty()) {
      const QStringList names = folders_->FolderNames();
      for (const QString& name : names) {
        if (IsInboxFolder(name)) {
          SelectFolder(name);
          return;
        }
      }
      if (!names.isEmpty()) SelectFolder(names.front());
    } else {
      const QModelIndex index = folders_->FolderIndex(folder_);
      if (index.isValid() && folderTree_->currentIndex() != index) {
        // The folder is the same one as before, only its index is new. Unblocked, currentChanged
        // would run FolderChosen, which clears the message shown and the search text on a mere
        // reload.
        const QSignalBlocker block(folderTree_->selectionModel());
        folderTree_->setCurrentIndex(index);
      }
    }
  });
  connect(messages_, &TMessageListModel::QueryFailed, this, [this](const QString& error) {
    statusText_->SetValue(QStringLiteral("無法列出郵件：") + error);
  });
  folders_->Reload();
  // New mail as the IMAP servers tell it; the counts follow the store.
  connect(idle_, &TIdleWatcher::NewMail, this, [this](const std::vector<TNewMail>& mail) {
    // The notifier may be null, which means that nobody is told; ReadStoreAnew makes the same
    // check.
    if (notifier_ != nullptr) notifier_->Notify(QStringLiteral("鴻雁：新郵件"), NewMailText(mail));
  });
  idle_->Start();
  // New mail is looked for every few minutes, as 收信 does.
  auto* poll = new QTimer(this);
  // 5 * 60 * 1000 is 300000 ms, so a poll is tried every five minutes. A tick that falls into a
  // running 收信 is dropped by PollForNewMail, not queued.
  poll->setInterval(kPollIntervalMs);
  connect(poll, &QTimer::timeout, this, [this] { PollForNewMail(); });
  poll->start();
}

// Defined here rather than in the header, where TNewMailNotifier is only declared: the unique_ptr
// needs the complete type to delete it.
TMailboxWindow::~TMailboxWindow() = default;

void TMailboxWindow::SetNewMailNotifier(std::unique_ptr<TNewMailNotifier> notifier) {
  notifier_ = std::move(notifier);
}

void TMailboxWindow::CreateWidgets() {
  folderTree_ = new QTreeView(this);
  folderTree_->setAccessibleName(QStringLiteral("資料夾"));
  folderTree_->setModel(folders_);
  folderTree_->setHeaderHidden(true);
  folderTree_->setAcceptDrops(true);
  folderTree_->setDropIndicatorShown(true);
  // The tree only takes drops and the list below only gives drags. A drop comes back as the folder
  // model's MoveRequested, which the constructor ties to MoveIds.
  folderTree_->setDragDropMode(QAbstractItemView::DropOnly);

  search_ = new QLineEdit(this);
  search_->setAccessibleName(QStringLiteral("搜尋"));
  search_->setPlaceholderText(QStringLiteral("搜尋（例如 from:王 subject:報告 is:unread）"));
  search_->setClearButtonEnabled(true);
  searchScope_ = new QComboBox(this);
  searchScope_->setAccessibleName(QStringLiteral("搜尋範圍"));
  searchScope_->addItem(QStringLiteral("目前帳號"));
  searchScope_->addItem(QStringLiteral("所有帳號"));
  // Each change searches at once, not after a pause in typing (a pause
  // long enough to tell typing from a finished word cost more than the
  // search itself). While the list is still being read, the latest text
  // waits for it, so at most one read runs and a fast typist's keys do not
  // queue searches behind each other.
  connect(search_, &QLineEdit::textChanged, this, [this] { SearchChanged(); });
  connect(searchScope_, &QComboBox::currentIndexChanged, this, [this] { SearchChanged(); });
  connect(messages_, &TMessageListModel::PageLoaded, this, [this] {
    // PageLoaded also follows reads that no search waits for; the flag keeps those from starting
    // another read, which would end in PageLoaded again.
    if (!searchPending_) return;
    searchPending_ = false;
    RunSearch();
  });

  list_ = new QTableView(this);
  list_->setAccessibleName(QStringLiteral("郵件列表"));
  list_->setModel(messages_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  list_->setSortingEnabled(true);
  // Newest messages come first until the user clicks another column.
  list_->sortByColumn(TMessageListModel::DateColumn, Qt::DescendingOrder);
  list_->setShowGrid(false);
  list_->setWordWrap(false);
  list_->verticalHeader()->hide();
  list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  list_->setDragEnabled(true);
  list_->setDragDropMode(QAbstractItemView::DragOnly);
  folderTree_->header()->setAccessibleName(QStringLiteral("資料夾欄位"));
  QHeaderView* header = list_->horizontalHeader();
  header->setAccessibleName(QStringLiteral("郵件欄位"));
  header->setSectionResizeMode(TMessageListModel::SubjectColumn, QHeaderView::Stretch);
  header->resizeSection(TMessageListModel::FlagColumn, 28);
  header->resizeSection(TMessageListModel::AttachmentColumn, 28);
  header->resizeSection(TMessageListModel::CorrespondentColumn, 200);
  header->resizeSection(TMessageListModel::DateColumn, 130);
  header->resizeSection(TMessageListModel::SizeColumn, 90);

  view_ = new TMessageView(store_, this);

  auto* listPane = new QWidget(this);
  auto* listLayout = new QVBoxLayout(listPane);
  listLayout->setContentsMargins(0, 0, 0, 0);
  auto* searchRow = new QHBoxLayout;
  auto* searchLabel = new QLabel(QStringLiteral("搜尋："), listPane);
  searchLabel->setBuddy(search_);
  searchRow->addWidget(searchLabel);
  searchRow->addWidget(search_, 1);
  searchRow->addWidget(searchScope_);
  listLayout->addLayout(searchRow);
  auto* right = new QSplitter(Qt::Vertical, listPane);
  right->addWidget(list_);
  right->addWidget(view_);
  right->setStretchFactor(0, 2);
  right->setStretchFactor(1, 3);
  listLayout->addWidget(right, 1);

  auto* main = new QSplitter(Qt::Horizontal, this);
  main->addWidget(folderTree_);
  main->addWidget(listPane);
  main->setStretchFactor(1, 1);
  main->setSizes({220, 880});
  setCentralWidget(main);

  statusText_ = new TValueLabel(QStringLiteral("狀態"), this);
  statusBar()->addWidget(statusText_, 1);
  cancel_ = new QPushButton(QStringLiteral("取消"), this);
  cancel_->setAccessibleName(QStringLiteral("取消收信"));
  cancel_->setVisible(false);
  statusBar()->addPermanentWidget(cancel_);
  connect(cancel_, &QPushButton::clicked, this, [this] {
    if (sync_ == nullptr) return;
    // Set before terminate(), so that the finished handler sees a cancelled run: it then records
    // no failure for the stopped program, and ReceiveNext starts no further account.
    syncCancelled_ = true;
    sync_->terminate();
  });

  // setModel gives a view a new selection model, so these connections have to come after it; made
  // earlier, they would hang on an object no longer in use. The handlers also need view_ to exist.
  connect(folderTree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this](const QModelIndex& index) { FolderChosen(index); });
  connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { MessageChosen(); });
  // A reload of the list keeps the messages chosen.
  connect(messages_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
    // The ids are taken while the old rows can still be read; row numbers would mean nothing after
    // the reset. resetting_ keeps MessageChosen from taking a selection that vanishes with the
    // rows for a choice of the user.
    keptSelection_ = SelectedIds();
    resetting_ = true;
  });
  connect(messages_, &QAbstractItemModel::modelReset, this, [this] {
    // Qt runs slots in the order they were connected. The list was given its model before this
    // connection was made, so it has already dropped its own selection when the kept one is put
    // back here.
    resetting_ = false;
    if (keptSelection_.empty()) return;
    QItemSelection selection;
    for (int row = 0; row < messages_->rowCount(); ++row) {
      const int64_t id = messages_->IdAt(row);
      if (std::find(keptSelection_.begin(), keptSelection_.end(), id) != keptSelection_.end()) {
        // The whole row is selected from first to last column, because selectedRows(), on which
        // SelectedIds and MessageChosen rest, reports only rows selected in full.
        selection.select(messages_->index(row, 0),
                         messages_->index(row, TMessageListModel::ColumnCount - 1));
      }
    }
    keptSelection_.clear();
    // This runs MessageChosen with resetting_ already false. When the one row put back is the
    // message on show, it finds the same id and leaves the view alone.
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  });
  // A draft opens in the compose window again.
  connect(list_, &QAbstractItemView::activated, this, [this] { draftOpener_(); });
  connect(view_, &TMessageView::MailtoClicked, this, [this](const QUrl& url) {
    // A link that does not parse opens nothing.
    if (auto fields = ParseMailtoLink(url.toEncoded().toStdString())) {
      composeOpener_(ComposeFilledOf(*fields));
    }
  });
  connect(view_, &TMessageView::LinkHovered, this,
          [this](const QString& target) { statusBar()->showMessage(target, 5000); });
}

// Makes an action and enters it in actions_. The caption doubles as the object name by which
// Action() finds it, so a changed caption needs the same change at each lookup, such as those of
// 收信.
QAction* TMailboxWindow::AddAction(const QString& caption, const QKeySequence& shortcut,
                                   std::function<void()> handler) {
  auto* action = new QAction(caption, this);
  action->setObjectName(caption);
  if (!shortcut.isEmpty()) action->setShortcut(shortcut);
  action->setShortcutContext(Qt::WindowShortcut);
  // An empty handler is allowed: the conversation toggle passes none and connects to toggled
  // instead, as it needs the on or off state.
  if (handler) {
    connect(action, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
  }
  // The action also belongs to the window itself, so its shortcut does not depend on a menu or
  // toolbar holding it.
  addAction(action);
  actions_.push_back(action);
  return action;
}

// Finds an action by its exact caption and gives null when there is none. GetMail and
// ReadStoreAnew use the result for 收信 unchecked, so that action has to stay registered.
QAction* TMailboxWindow::Action(const QString& name) const {
  for (QAction* action : actions_) {
    if (action->objectName() == name) return action;
  }
  return nullptr;
}

void TMailboxWindow::CreateActions() {
  QToolBar* tools = addToolBar(QStringLiteral("工具列"));
  tools->setAccessibleName(QStringLiteral("工具列"));
  tools->setMovable(false);
  QMenu* mailMenu = menuBar()->addMenu(QStringLiteral("郵件(&M)"));
  // Captures the menu and the toolbar by reference, so it may be used only within this method; the
  // handlers are moved into the actions and outlive it.
  const auto add = [&](const QString& caption, const QKeySequence& shortcut,
                       std::function<void()> handler, bool onToolbar) {
    QAction* action = AddAction(caption, shortcut, std::move(handler));
    mailMenu->addAction(action);
    if (onToolbar) tools->addAction(action);
    return action;
  };
  add(QStringLiteral("收信"), QKeySequence(Qt::Key_F5), [this] { GetMail(); }, true);
  add(QStringLiteral("撰寫"), QKeySequence::New, [this] { composeOpener_({}); }, true);
  add(QStringLiteral("回覆"), QKeySequence(Qt::CTRL | Qt::Key_R), [this] {
    if (auto filled = ReplyFilled(TReplyKind::Sender)) composeOpener_(*filled);
  }, true);
  add(QStringLiteral("全部回覆"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), [this] {
    if (auto filled = ReplyFilled(TReplyKind::All)) composeOpener_(*filled);
  }, true);
  add(QStringLiteral("轉寄"), QKeySequence(Qt::CTRL | Qt::Key_L), [this] {
    Forward(TForwardKind::Inline);
  }, true);
  add(QStringLiteral("以附件轉寄"), {}, [this] {
    Forward(TForwardKind::AsAttachment);
  }, false);
  mailMenu->addSeparator();
  add(QStringLiteral("標示為已讀/未讀"), QKeySequence(Qt::CTRL | Qt::Key_M),
      [this] { ToggleRead(); }, true);
  add(QStringLiteral("加上星號"), QKeySequence(Qt::CTRL | Qt::Key_D), [this] { ToggleStar(); },
      true);
  add(QStringLiteral("刪除"), QKeySequence(Qt::Key_Delete), [this] { DeleteSelected(); }, true);
  add(QStringLiteral("移至…"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V),
      [this] { MoveSelected(); }, true);
  QAction* threads = add(QStringLiteral("依對話串顯示"), QKeySequence(Qt::CTRL | Qt::Key_T), {},
                         false);
  threads->setCheckable(true);
  connect(threads, &QAction::toggled, this, [this](bool on) { messages_->SetThreaded(on); });
  mailMenu->addSeparator();
  QAction* find = add(QStringLiteral("搜尋"), QKeySequence::Find, [this] {
    search_->setFocus();
    search_->selectAll();
  }, false);
  // Replaces the single shortcut given just above, which is why the standard Find key is listed
  // again beside the slash.
  find->setShortcuts({QKeySequence::Find, QKeySequence(Qt::Key_Slash)});
  add(QStringLiteral("關閉"), QKeySequence::Quit, [this] { close(); }, false);
  // Qt makes the toolbar's buttons when the actions are added, so their accessible names can only
  // be set once all of them are in.
  for (QAction* action : tools->actions()) {
    if (QWidget* button = tools->widgetForAction(action)) button->setAccessibleName(action->text());
  }
}

// For a folder in the tree this only moves the current index; currentChanged then runs
// FolderChosen, which does the work. Choosing the folder that is already current therefore changes
// nothing. A folder the tree does not have is listed directly, and the Reloaded handler selects it
// if it turns up later.
void TMailboxWindow::SelectFolder(const QString& folder) {
  const QModelIndex index = folders_->FolderIndex(folder);
  if (index.isValid()) {
    folderTree_->setCurrentIndex(index);
  } else {
    folder_ = folder;
    messages_->ShowFolder(folder, IsSentFolder(folder));
  }
}

void TMailboxWindow::FolderChosen(const QModelIndex& index) {
  const QString folder = index.data(TFolderTreeModel::FolderRole).toString();
  // An index without a folder name, an invalid one included, leaves the present folder and list as
  // they are.
  if (folder.isEmpty()) return;
  folder_ = folder;
  view_->Clear();
  if (!search_->text().isEmpty()) {
    // Clearing the box would emit textChanged and so run SearchChanged, which would list the
    // folder a second time beside the ShowFolder below.
    const QSignalBlocker block(search_);
    search_->clear();
  }
  searchPending_ = false;  // the folder chosen replaces the search
  messages_->ShowFolder(folder, IsSentFolder(folder));
  statusText_->SetValue(FolderCaption(folder));
}

void TMailboxWindow::SearchChanged() {
  // With "a" being read, typing "b" and "c" only sets the flag twice; when the page arrives, one
  // search runs with the text as it then stands, "abc".
  if (messages_->Loading()) {
    searchPending_ = true;
    return;
  }
  RunSearch();
}

void TMailboxWindow::RunSearch() {
  searchPending_ = false;
  const QString text = search_->text().trimmed();
  view_->Clear();
  // An emptied box, or one with blanks only, brings back the folder that was listed before the
  // search.
  if (text.isEmpty()) {
    messages_->ShowFolder(folder_, IsSentFolder(folder_));
    return;
  }
  QString query = text;
  const QString account = FolderAccount(folder_);
  // Index 0 is 目前帳號, the first item added to the box. For an account X the text is:unread becomes
  // folder:"X" (is:unread); the parentheses keep the user's text together as one part of the
  // query. A folder without an account name is searched without this limit.
  if (searchScope_->currentIndex() == 0 && !account.isEmpty()) {
    query = QStringLiteral("folder:%1 (%2)").arg(QuotedQueryValue(account), text);
  }
  statusText_->SetValue(QStringLiteral("搜尋：") + text);
  messages_->ShowSearch(query);
}

std::vector<int64_t> TMailboxWindow::SelectedIds() const {
  std::vector<int64_t> ids;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    const int64_t id = messages_->IdAt(index.row());
    // Rows whose id is 0 are left out, so the result can be shorter than the selection, and empty
    // although rows are selected.
    if (id != 0) ids.push_back(id);
  }
  return ids;
}

void TMailboxWindow::MessageChosen() {
  if (resetting_) return;
  const QModelIndexList rows = list_->selectionModel()->selectedRows();
  // Only a single selected row changes the message shown. No row empties the view, while several
  // leave it as it was, so that extending a selection does not load message after message.
  if (rows.size() != 1) {
    if (rows.isEmpty()) view_->Clear();
    return;
  }
  const TMailSummary* summary = messages_->Summary(rows.front().row());
  if (summary == nullptr) return;
  // The message is already on show, as after a reload that put the selection back; showing it
  // again would only repeat the work.
  if (view_->Summary() && view_->Summary()->Id == summary->Id) return;
  view_->ShowMessage(*summary);
  if (summary->Unread) {
    // A message looked at is read.
    const int64_t id = summary->Id;
    // The worker gets its own share of the store, not this, so the store stays alive until the
    // flag is set even if the window goes first.
    std::shared_ptr<TMailStore> store = store_;
    RunOffGuiThread<bool>(
        this, [store, id] { store->SetFlags(id, "S"); return true; },
        [](TTaskResult<bool>) {});
  }
}

TReplySource TMailboxWindow::SourceOfShown() {
  TReplySource source;
  const auto& summary = view_->Summary();
  const auto& content = view_->Content();
  // Until a message is shown and its content has arrived, the source stays empty. ReplyFilled and
  // Forward therefore check Content() before they call this.
  if (!summary || !content) return source;
  const TIdReadResult& read = content->Result;
  source.From = ReplyAddresses(read.From);
  source.To = ReplyAddresses(read.To);
  source.Cc = ReplyAddresses(read.Cc);
  source.ReplyTo = ReplyAddresses(read.ReplyTo);
  source.Subject = read.Subject;
  source.Date = summary->Date;
  source.MessageId = summary->MessageId;
  source.InReplyTo = summary->InReplyTo;
  source.References = summary->References;
  source.Text = view_->PlainText().toStdString();
  // The path is asked for again because the summary dates from when its row was read, and the
  // message may have been moved since. If the message is gone, MessageFile stays empty.
  if (const std::optional<TMailSummary> now = store_->Message(summary->Id)) {
    source.MessageFile = now->Path;
  }
  return source;
}

std::optional<TComposeFilled> TMailboxWindow::ReplyFilled(TReplyKind kind) {
  if (!view_->Content()) return std::nullopt;
  return ComposeFilledOf(ReplyFields(SourceOfShown(), kind, own_));
}

void TMailboxWindow::Forward(TForwardKind kind) {
  if (!view_->Content()) return;
  const TReplySource source = SourceOfShown();
  // Without attachments to save, or with the whole message going along as one, the compose window
  // can open at once; otherwise it opens in the callback below.
  if (kind == TForwardKind::AsAttachment || view_->Content()->Result.Attachments.empty()) {
    composeOpener_(ComposeFilledOf(ForwardFields(source, kind)));
    return;
  }
  // The attachments go along: saved first, off the GUI thread.
  view_->SaveAttachmentsPrivately(-1, [this, source](std::vector<std::string> files) {
    TReplySource withFiles = source;
    withFiles.AttachmentFiles = std::move(files);
    composeOpener_(ComposeFilledOf(ForwardFields(withFiles, TForwardKind::Inline)));
  });
}

TForm1* TMailboxWindow::OpenCompose(const TComposeFilled& filled, const std::string& draftPath) {
  auto* form = new TForm1;
  // The form has no parent and deletes itself on closing, so the pointer returned holds only until
  // then.
  form->setAttribute(Qt::WA_DeleteOnClose);
  // Sent with the account of the folder it comes from, when the account
  // file has that account.
  form->SetSendingAccount(FolderAccount(folder_));
  // With nothing to put in, as for 撰寫, Fill is not called and the form keeps what it starts with.
  if (!filled.To.empty() || !filled.Subject.empty() || !filled.Body.empty() ||
      !filled.Attachments.empty()) {
    form->Fill(filled);
  }
  TDraftKeeper::Attach(form, store_, DraftsFolderOf(folder_), draftPath);
  form->show();
  return form;
}

bool TMailboxWindow::OpenDraft() {
  const auto& summary = view_->Summary();
  const auto& content = view_->Content();
  // A draft is known by its folder alone. The drafts folder is that of the account last chosen in
  // the tree, also while a search is listed, so a draft of another account found by the search
  // gives false.
  if (!summary || !content || summary->Folder != DraftsFolderOf(folder_).toStdString()) {
    return false;
  }
  // The draft's present path is needed, since the compose window is attached to it; a draft that
  // has gone from the store meanwhile opens nothing.
  const std::optional<TMailSummary> now = store_->Message(summary->Id);
  if (!now) return false;
  OpenCompose(ComposeFilledOf(DraftFields(content->Result, content->Raw)), now->Path);
  return true;
}

void TMailboxWindow::ChangeSelected(std::function<void(TMailStore&, int64_t)> change) {
  std::vector<int64_t> ids = SelectedIds();
  if (ids.empty()) return;
  ChangeIds(std::move(ids), std::move(change), QStringLiteral("無法變更郵件："));
}

// Runs all the changes as one task, in the order of ids. An exception from one ends the loop: if
// the second of three fails, the first stays changed and the third is not tried. The list is not
// refreshed here; that follows from the watcher's Changed signal.
void TMailboxWindow::ChangeIds(std::vector<int64_t> ids,
                               std::function<void(TMailStore&, int64_t)> change,
                               const QString& failedCaption) {
  std::shared_ptr<TMailStore> store = store_;
  RunOffGuiThread<bool>(
      this,
      [store, ids = std::move(ids), change = std::move(change)] {
        for (const int64_t id : ids) change(*store, id);
        return true;
      },
      [this, failedCaption](TTaskResult<bool> result) {
        // The task returns true when it got through all ids, so a missing value means failure, and
        // Error holds the reason.
        if (!result.Value) statusText_->SetValue(failedCaption + result.Error);
        emit ChangeDone();
      });
}

// One direction is picked for the whole selection: with one unread message among three, all become
// read, and only when none is unread do all become unread. The state is read from the list now,
// not in the worker.
void TMailboxWindow::ToggleRead() {
  bool anyUnread = false;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    anyUnread = anyUnread || index.data(TMessageListModel::UnreadRole).toBool();
  }
  ChangeSelected([anyUnread](TMailStore& store, int64_t id) {
    if (anyUnread) {
      store.SetFlags(id, "S");
    } else {
      store.SetFlags(id, "", "S");
    }
  });
}

// The star works the other way round from a per-message toggle: two starred messages and one
// without all end up starred, and only a fully starred selection loses its stars.
void TMailboxWindow::ToggleStar() {
  bool allFlagged = true;
  for (const QModelIndex& index : list_->selectionModel()->selectedRows()) {
    allFlagged = allFlagged && index.data(TMessageListModel::FlaggedRole).toBool();
  }
  ChangeSelected([allFlagged](TMailStore& store, int64_t id) {
    if (allFlagged) {
      store.SetFlags(id, "", "F");
    } else {
      store.SetFlags(id, "F");
    }
  });
}

void TMailboxWindow::DeleteSelected() {
  // The view is emptied first, so it does not go on showing a message that is being deleted.
  view_->Clear();
  ChangeSelected([](TMailStore& store, int64_t id) { store.Delete(id); });
}

void TMailboxWindow::MoveSelected() {
  if (SelectedIds().empty()) return;
  QStringList captions;
  const QStringList names = folders_->FolderNames();
  for (const QString& name : names) {
    // Caption and full name are shown together, so folders with the same caption in two accounts
    // can be told apart, and the text chosen leads back to one position in names.
    captions << QStringLiteral("%1 — %2").arg(FolderCaption(name), name);
  }
  bool ok = false;
  const QString chosen = QInputDialog::getItem(this, QStringLiteral("移至資料夾"),
                                               QStringLiteral("資料夾："), captions, 0, false, &ok);
  if (!ok) return;
  const QString folder = names.value(static_cast<int>(captions.indexOf(chosen)));
  if (folder.isEmpty()) return;
  // ChangeSelected reads the selection again here, after the dialog, so a list reload in the
  // meantime is taken into account.
  ChangeSelected([folder = folder.toStdString()](TMailStore& store, int64_t id) {
    store.Move(id, folder);
  });
}

// The ids come with the drop and are used as they are, whatever is selected by now.
void TMailboxWindow::MoveIds(const QList<qint64>& ids, const QString& folder) {
  ChangeIds(std::vector<int64_t>(ids.begin(), ids.end()),
            [target = folder.toStdString()](TMailStore& store, int64_t id) { store.Move(id, target); },
            QStringLiteral("無法移動郵件："));
}

// 收信: each account with a receiving server in turn, its sync or fetch in
// a process of its own, with its progress in the status bar and 取消 (which
// stops it and those after it); one that fails is reported and the others
// still run. Then the store's folders are read anew, for what they and
// other programs (the local sink) have put there.
void TMailboxWindow::PollForNewMail() {
  // Two checks for two phases: sync_ is set while a program runs, and the action stays disabled
  // until ReadStoreAnew has finished too. polling_ is set only past both, so a poll cannot turn a
  // run the user started into one that skips accounts.
  if (sync_ != nullptr || !Action(QStringLiteral("收信"))->isEnabled()) return;
  polling_ = true;
  GetMail();
}

// Starts a run by resetting everything the last one left. With no account to receive, ReceiveNext
// goes straight on to reading the store, so mail put there by other programs still appears.
void TMailboxWindow::GetMail() {
  if (sync_ != nullptr) return;
  // Stays disabled past the last program's end, until ReadStoreAnew's result is in, which keeps a
  // second run from starting in between.
  Action(QStringLiteral("收信"))->setEnabled(false);
  statusText_->SetValue(QStringLiteral("收信中…"));
  receiving_ = ReceivingAccounts(QFile::encodeName(accountFile_).toStdString(), store_->Root());
  receivingNext_ = 0;
  receiveFailures_.clear();
  syncCancelled_ = false;
  ReceiveNext();
}

void TMailboxWindow::ReceiveNext() {
  while (!syncCancelled_ && receivingNext_ < receiving_.size()) {
    // The index moves on before any continue or return, so no account is tried twice. With three
    // accounts of which the first has a Problem, the first call notes that, starts the second and
    // returns with receivingNext_ at 2; the second call starts the third.
    const TReceivingAccount& account = receiving_[receivingNext_++];
    const QString caption = AccountCaption(QString::fromStdString(account.Name));
    if (!account.Problem.empty()) {
      receiveFailures_ << caption + QStringLiteral("：帳號設定有誤（") +
                              QString::fromStdString(account.Problem) + QStringLiteral("）");
      continue;
    }
    const bool fetch = account.Kind == TReceiveKind::POP3;
    // An account its IDLE child keeps in step needs no poll.
    if (polling_ && !fetch && idle_->ProcessId(QString::fromStdString(account.Name)) != 0) continue;
    const QString program = fetch ? fetchProgram_ : syncProgram_;
    if (program.isEmpty()) {
      receiveFailures_ << caption + (fetch ? QStringLiteral("：找不到收信程式 hongyan-fetch")
                                           : QStringLiteral("：找不到同步程式 hongyan-sync"));
      continue;
    }
    QStringList arguments;
    for (const std::string& argument : account.Arguments) {
      arguments << QString::fromStdString(argument);
    }
    Receive(program, arguments, caption, fetch);
    return;
  }
  cancel_->setVisible(false);
  polling_ = false;
  const QString failures =
      receiveFailures_.isEmpty()
          ? QString()
          : QStringLiteral("（") + receiveFailures_.join(QStringLiteral("；")) + QStringLiteral("）");
  // A cancelled run is reported as such even when accounts failed before it; their reasons follow
  // in full-width parentheses, joined by "；".
  ReadStoreAnew(syncCancelled_            ? QStringLiteral("已取消收信") + failures
                : receiveFailures_.isEmpty() ? QStringLiteral("收信完成")
                                             : QStringLiteral("收信未完成") + failures);
}

// One account's sync or fetch; the next account follows when it ends.
void TMailboxWindow::Receive(const QString& program, const QStringList& arguments,
                             const QString& account, bool fetch) {
  statusText_->SetValue(QStringLiteral("收信中（%1）…").arg(account));
  // Cleared for each account, so that a program that fails silently is not blamed with the last
  // words of the one before.
  receiveLastLine_.clear();
  sync_ = new QProcess(this);
  sync_->setProgram(program);
  sync_->setArguments(arguments);
  sync_->setProcessChannelMode(QProcess::SeparateChannels);
  connect(sync_, &QProcess::readyReadStandardError, this, [this, account] {
    // An empty result leaves the last line standing, both in the status bar and as the reason for
    // a later failure.
    if (const QString line = LatestProgressLine(*sync_); !line.isEmpty()) {
      receiveLastLine_ = line;
      statusText_->SetValue(QStringLiteral("收信中（%1）：%2").arg(account, receiveLastLine_));
    }
  });
  connect(sync_, &QProcess::finished, this,
          [this, account, fetch](int code, QProcess::ExitStatus status) {
            // The process is the sender of this signal, so it is deleted later and not here. sync_
            // is cleared before ReceiveNext, which may at once store the next process in it.
            sync_->deleteLater();
            sync_ = nullptr;
            if (!syncCancelled_ && (status != QProcess::NormalExit || code != 0)) {
              // The program's last words say why.
              constexpr int kLongestReason = 160;
              const QString why = receiveLastLine_.isEmpty()
                                      ? QString()
                                      : QStringLiteral("，") + receiveLastLine_.left(kLongestReason);
              // The number goes into the literal alone, before the parts are joined, so a percent
              // sign in the account or in the program's words stays as it is. Code 2 with last
              // words "x" reads "X：同步程式結束碼 2，x".
              receiveFailures_ << account +
                                      (fetch ? QStringLiteral("：收信程式結束碼 %1")
                                             : QStringLiteral("：同步程式結束碼 %1"))
                                          .arg(code) +
                                      why;
            }
            ReceiveNext();
          });
  connect(sync_, &QProcess::errorOccurred, this, [this, account, fetch](QProcess::ProcessError error) {
    // A program that never started emits no finished signal, so the chain has to go on from here.
    // After a crash finished does come; handling that here too would call ReceiveNext twice for
    // one account.
    if (error != QProcess::FailedToStart) return;
    sync_->deleteLater();
    sync_ = nullptr;
    receiveFailures_ << account + (fetch ? QStringLiteral("：無法執行收信程式")
                                         : QStringLiteral("：無法執行同步程式"));
    ReceiveNext();
  });
  // Shown before start(), which can report a failure before it returns. ReceiveNext may then have
  // ended the run and hidden the button already, and showing it afterwards would leave it
  // standing.
  cancel_->setVisible(true);
  sync_->start();
}

void TMailboxWindow::ReadStoreAnew(const QString& done) {
  // The task hands back one value, so the counts and the new mail travel together.
  struct TReadAnew {
    TIdUpdateCounts Counts;
    std::vector<TNewMail> NewMail;
  };
  std::shared_ptr<TMailStore> store = store_;
  RunOffGuiThread<TReadAnew>(
      this,
      [store] {
        // The folders' unread counts before and after tell what came in.
        const std::vector<TMailFolder> before = store->Folders();
        TReadAnew read;
        read.Counts = store->Update();
        read.NewMail = NewUnreadInInboxes(before, store->Folders());
        return read;
      },
      [this, done](TTaskResult<TReadAnew> result) {
        // Enabled again whether or not the read succeeded, otherwise one failure would block 收信
        // and the poll for good.
        Action(QStringLiteral("收信"))->setEnabled(true);
        // With two messages added the line reads "收信完成：2 封新郵件". It counts what Update() added,
        // while the notice below covers only new unread mail in inboxes.
        statusText_->SetValue(result.Value
                                 ? QStringLiteral("%1：%2 封新郵件").arg(done).arg(result.Value->Counts.Added)
                                 : QStringLiteral("收信失敗：") + result.Error);
        if (result.Value && !result.Value->NewMail.empty() && notifier_ != nullptr) {
          notifier_->Notify(QStringLiteral("鴻雁：新郵件"), NewMailText(result.Value->NewMail));
        }
        folders_->Reload();
        messages_->Reload();
        emit ChangeDone();
      });
}
