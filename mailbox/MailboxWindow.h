#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compose/Unit1.h"
#include "mailbox/ReplyFields.h"
#include "store/IdMailStore.h"

class QAction;
class QProcess;
class QPushButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTreeView;
class TFolderTreeModel;
class TMessageListModel;
class TMessageView;
class TNewMailNotifier;
class TStoreWatcher;

// The mailbox window (信箱): the store's accounts and folders, the list of
// a folder or of a search, and the message chosen. It reads the store, never
// the network; every store read and change runs off the GUI thread.
class TMailboxWindow : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kPollIntervalMs = 5 * 60 * 1000;

  explicit TMailboxWindow(std::shared_ptr<TMailStore> store, QWidget* parent = nullptr);
  ~TMailboxWindow() override;

  // The user's own addresses (the account file's from and user), left out
  // of a reply to all.
  void SetOwnAddresses(std::vector<std::string> addresses) { own_ = std::move(addresses); }
  // Where 撰寫, 回覆 and 轉寄 open their compose window; by default a new
  // TForm1 filled with the fields.
  using TComposeOpener = std::function<void(const TComposeFilled&)>;
  void SetComposeOpener(TComposeOpener opener) { composeOpener_ = std::move(opener); }

  // A compose window, filled, whose work is kept in the account's 草稿;
  // draftPath: the draft it was opened from.
  TForm1* OpenCompose(const TComposeFilled& filled, const std::string& draftPath = {});
  // The draft shown opened in a compose window; false when the message
  // shown is no draft.
  bool OpenDraft();

  // The program that 收信 runs before reading the store anew (the IMAP
  // sync, with --progress); empty: 收信 only reads the store anew. By
  // default hongyan-sync beside this program or on the PATH, when the
  // account file names an IMAP server.
  void SetSyncProgram(const QString& program) { syncProgram_ = program; }
  const QString& SyncProgram() const { return syncProgram_; }
  // The POP3 fetcher that 收信 runs as `PROGRAM --account ACCOUNT --store
  // DIR` when there is no sync program; by default hongyan-fetch for the
  // account file's [account] group ("default") when it names a POP3 server
  // and no IMAP one.
  void SetFetchProgram(const QString& program, const QString& account = QStringLiteral("default")) {
    fetchProgram_ = program;
    fetchAccount_ = account;
  }
  // Told when a 收信 or a poll finds new unread mail in an INBOX; by
  // default the desktop's (DesktopNewMailNotifier), null for none.
  void SetNewMailNotifier(std::unique_ptr<TNewMailNotifier> notifier);
  QPushButton* CancelButton() const { return cancel_; }
  QLabel* StatusText() const { return statusText_; }

  void SelectFolder(const QString& folder);
  QString CurrentFolder() const { return folder_; }
  std::vector<int64_t> SelectedIds() const;

  // The compose fields of a reply to the message shown.
  std::optional<TComposeFilled> ReplyFilled(TReplyKind kind);
  // Opens the compose window with a forward of the message shown, once its
  // attachments are saved for it.
  void Forward(TForwardKind kind);

  TFolderTreeModel* Folders() const { return folders_; }
  TMessageListModel* Messages() const { return messages_; }
  TMessageView* View() const { return view_; }
  QTreeView* FolderTree() const { return folderTree_; }
  QTableView* MessageList() const { return list_; }
  QLineEdit* SearchBox() const { return search_; }
  // A change of the search text waits for the list read in flight.
  bool SearchPending() const { return searchPending_; }
  QAction* Action(const QString& name) const;

 signals:
  // A store change asked for by the window has been made (or has failed).
  void ChangeDone();

 private:
  void CreateActions();
  void CreateWidgets();
  QAction* AddAction(const QString& caption, const QKeySequence& shortcut,
                     std::function<void()> handler);
  void FolderChosen(const QModelIndex& index);
  void MessageChosen();
  void SearchChanged();
  void RunSearch();

  void ChangeSelected(std::function<void(TMailStore&, int64_t)> change);
  void ToggleRead();
  void ToggleStar();
  void DeleteSelected();
  void MoveSelected();
  void MoveIds(const QList<qint64>& ids, const QString& folder);
  void GetMail();
  void ReadStoreAnew(const QString& done);
  TReplySource SourceOfShown();

  std::shared_ptr<TMailStore> store_;
  std::vector<std::string> own_;
  TComposeOpener composeOpener_;
  std::function<void()> draftOpener_;
  TFolderTreeModel* folders_;
  TMessageListModel* messages_;
  TStoreWatcher* watcher_;
  QTreeView* folderTree_ = nullptr;
  QTableView* list_ = nullptr;
  TMessageView* view_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox* searchScope_ = nullptr;
  // The search text changed while the list was being read: it runs once
  // that read is in.
  bool searchPending_ = false;
  QLabel* statusText_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QString syncProgram_;
  QString fetchProgram_;
  QString fetchAccount_ = QStringLiteral("default");
  QProcess* sync_ = nullptr;
  std::unique_ptr<TNewMailNotifier> notifier_;
  bool syncCancelled_ = false;
  QString folder_;
  std::vector<QAction*> actions_;
  std::vector<int64_t> keptSelection_;
  bool resetting_ = false;
};

// The compose window's fields for reply, forward or link fields: the Cc
// addresses join the recipients box, which is the window's only one.
TComposeFilled ComposeFilledOf(const TComposerFields& fields);

// The user's own addresses by the account file: its from and user values.
std::vector<std::string> OwnAddressesFromAccountFile();
// hongyan-sync beside this program (or in the build's tools folder) or on
// the PATH, when the account file names an IMAP server; else empty.
QString DefaultSyncProgram();
// hongyan-fetch, found as hongyan-sync is, when the account file names a
// POP3 server and no IMAP one; else empty.
QString DefaultFetchProgram();
