#pragma once

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "compose/Unit1.h"
#include "mailbox/ReceivingAccounts.h"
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
class TIdleWatcher;
class TMessageListModel;
class TMessageView;
class TNewMailNotifier;
class TStoreWatcher;
class TValueLabel;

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

  // 收信 receives every account of the account file that names a
  // receiving server (ReceivingAccounts), one after the other: the IMAP
  // ones with the sync program, the POP3 ones with the fetch program, then
  // reads the store anew. By default the file is AccountFilePath() and the
  // programs hongyan-sync and hongyan-fetch beside this program, in the
  // build's tools folder or on the PATH. The file is read at each 收信, so
  // the settings dialog's changes count at once.
  void SetAccountFile(const QString& path) { accountFile_ = path; }
  const QString& AccountFile() const { return accountFile_; }
  void SetSyncProgram(const QString& program) { syncProgram_ = program; }
  const QString& SyncProgram() const { return syncProgram_; }
  void SetFetchProgram(const QString& program) { fetchProgram_ = program; }
  const QString& FetchProgram() const { return fetchProgram_; }
  // Told when a 收信 or a poll finds new unread mail in an INBOX; by
  // default the desktop's (DesktopNewMailNotifier), null for none.
  void SetNewMailNotifier(std::unique_ptr<TNewMailNotifier> notifier);
  // The IMAP accounts' hongyan-sync --idle children, started with the
  // window and ended with it.
  TIdleWatcher* IdleWatcher() const { return idle_; }
  QPushButton* CancelButton() const { return cancel_; }
  TValueLabel* StatusText() const { return statusText_; }

  // What the poll every few minutes does: 收信 for every account but the
  // IMAP ones an IDLE child keeps in step.
  void PollForNewMail();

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
  // change for each of ids off the GUI thread; a failure is shown after
  // failedCaption. ChangeDone follows either way.
  void ChangeIds(std::vector<int64_t> ids, std::function<void(TMailStore&, int64_t)> change,
                 const QString& failedCaption);
  void ToggleRead();
  void ToggleStar();
  void DeleteSelected();
  void MoveSelected();
  void MoveIds(const QList<qint64>& ids, const QString& folder);
  void GetMail();
  void ReceiveNext();
  void Receive(const QString& program, const QStringList& arguments, const QString& account,
               bool fetch);
  void ReadStoreAnew(const QString& done);
  TReplySource SourceOfShown();

  std::shared_ptr<TMailStore> store_;
  std::vector<std::string> own_;
  TComposeOpener composeOpener_;
  std::function<void()> draftOpener_;
  TFolderTreeModel* folders_;
  TMessageListModel* messages_;
  TStoreWatcher* watcher_;
  TIdleWatcher* idle_;
  QTreeView* folderTree_ = nullptr;
  QTableView* list_ = nullptr;
  TMessageView* view_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox* searchScope_ = nullptr;
  // The search text changed while the list was being read: it runs once
  // that read is in.
  bool searchPending_ = false;
  TValueLabel* statusText_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QString accountFile_;
  QString syncProgram_;
  QString fetchProgram_;
  // The accounts of this 收信, the next to receive, and the accounts that
  // failed with why ("NAME：reason").
  std::vector<TReceivingAccount> receiving_;
  size_t receivingNext_ = 0;
  QStringList receiveFailures_;
  // The last line the running program wrote to standard error.
  QString receiveLastLine_;
  QProcess* sync_ = nullptr;
  std::unique_ptr<TNewMailNotifier> notifier_;
  bool syncCancelled_ = false;
  // 收信 from the poll: accounts kept in step by their IDLE child are left.
  bool polling_ = false;
  QString folder_;
  std::vector<QAction*> actions_;
  std::vector<int64_t> keptSelection_;
  bool resetting_ = false;
};

// The compose window's fields for reply, forward or link fields: the Cc
// addresses join the recipients box, which is the window's only one.
TComposeFilled ComposeFilledOf(const TComposerFields& fields);

// The user's own addresses by the account file: the from and user values
// of every account.
std::vector<std::string> OwnAddressesFromAccountFile();
