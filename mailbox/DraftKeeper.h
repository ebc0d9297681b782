#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>

#include "mailbox/ReplyFields.h"
#include "store/IdMailStore.h"

class QTimer;
class TForm1;

// Keeps a compose window's work in 草稿: a few seconds after it changes
// (and every few seconds while it keeps changing) and when the window
// closes unsent, its fields, text and attachment list are written as one
// draft file, which replaces the one before; a sent message's draft goes.
// Files are written off the GUI thread. The keeper lives until its last
// write is done, also after the window is gone.
class TDraftKeeper : public QObject {
  Q_OBJECT
 public:
  static constexpr int kSaveDelayMs = 3000;

  // draftsFolder: the store folder ("Local/Drafts"); draftPath: the file of
  // the draft the window was opened from, if any.
  static TDraftKeeper* Attach(TForm1* form, std::shared_ptr<TMailStore> store,
                              const QString& draftsFolder, const std::string& draftPath = {});

  const std::string& DraftPath() const { return draftPath_; }
  bool Saving() const { return saving_; }

 signals:
  void Saved();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TDraftKeeper(TForm1* form, std::shared_ptr<TMailStore> store, const QString& draftsFolder,
               std::string draftPath);
  void Changed();
  TComposerFields Fields() const;
  TForm1* Form() const { return window_ ? form_ : nullptr; }
  void Save();
  void Write(std::optional<TComposerFields> fields);
  void FinishIfDone();

  // The window while it lives: watched as a widget, since a pointer to
  // TForm1 must not be formed while the window is being destroyed.
  QPointer<QWidget> window_;
  TForm1* form_;
  std::shared_ptr<TMailStore> store_;
  std::string folderPath_;
  std::string draftPath_;
  QTimer* timer_;
  bool dirty_ = false;
  bool sent_ = false;
  bool saving_ = false;
  bool closed_ = false;
  // A write asked for while one runs: the latest fields (nullopt: remove).
  std::optional<std::optional<TComposerFields>> pending_;
};
