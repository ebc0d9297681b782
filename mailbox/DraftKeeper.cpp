/*
 * Saves a compose window's contents as a draft file while the user works. Widget signals mark the
 * draft dirty and start a timer; the timer, or the window's close event, leads through Save to
 * Write, which does the file work in a task. One write runs at a time, and a request made
 * meanwhile waits in pending_. Sending the message turns the next write into a removal. The object
 * deletes itself once the window is destroyed and no write is running or waiting.
 */
#include "mailbox/DraftKeeper.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QTextEdit>
#include <QTimer>
#include <unistd.h>

#include "compose/Unit1.h"
#include "mailbox/DraftMessage.h"
#include "mailbox/StoreTask.h"
#include "maildir/IdMaildir.h"

TDraftKeeper* TDraftKeeper::Attach(TForm1* form, std::shared_ptr<TMailStore> store,
                                   const QString& draftsFolder, const std::string& draftPath) {
  return new TDraftKeeper(form, std::move(store), draftsFolder, draftPath);
}

// The parent is the application and not the form, so closing the window does not delete the keeper
// during a write. folderPath_ reads store_, which must therefore stay declared before it.
TDraftKeeper::TDraftKeeper(TForm1* form, std::shared_ptr<TMailStore> store,
                           const QString& draftsFolder, std::string draftPath)
    : QObject(QCoreApplication::instance()),
      window_(form),
      form_(form),
      store_(std::move(store)),
      folderPath_(store_->Root() + "/" + draftsFolder.toStdString()),
      draftPath_(std::move(draftPath)),
      timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setInterval(kSaveDelayMs);
  connect(timer_, &QTimer::timeout, this, [this] { Save(); });
  connect(form->Edit1, &QLineEdit::textChanged, this, [this] { Changed(); });
  connect(form->Edit3, &QLineEdit::textChanged, this, [this] { Changed(); });
  connect(form->RichEdit1, &QTextEdit::textChanged, this, [this] { Changed(); });
  connect(form->ListView1->model(), &QAbstractItemModel::rowsInserted, this, [this] { Changed(); });
  connect(form->ListView1->model(), &QAbstractItemModel::rowsRemoved, this, [this] { Changed(); });
  form->Logic().SetOnSent([this] {
    // Set first, so later changes and saves do nothing and cannot bring the draft back. If a save
    // is running, the removal waits and then deletes the file that save made.
    sent_ = true;
    dirty_ = false;
    timer_->stop();
    Write(std::nullopt);
  });
  form->installEventFilter(this);
  connect(form, &QObject::destroyed, this, [this] {
    closed_ = true;
    FinishIfDone();
  });
}

void TDraftKeeper::Changed() {
  if (sent_) return;
  dirty_ = true;
  // Not restarted by each key: a long stretch of typing is saved every few
  // seconds, not only once it stops.
  if (!timer_->isActive()) timer_->start();
}

bool TDraftKeeper::eventFilter(QObject* watched, QEvent* event) {
  // Saves at once, while the widgets can still be read, instead of waiting for the timer.
  // Returning false lets the window handle the event as usual.
  if (watched == window_.data() && event->type() == QEvent::Close && dirty_ && !sent_) Save();
  return false;
}

TComposerFields TDraftKeeper::Fields() const {
  TComposerFields fields;
  TForm1* form = Form();
  if (form == nullptr) return fields;
  fields.To = form->Edit1->text().toStdString();
  fields.Subject = form->Edit3->text().toStdString();
  fields.Body = form->TypedText().toStdString();
  for (int row = 0; row < form->ListView1->count(); ++row) {
    fields.Attachments.push_back(form->ListView1->item(row)->text().toStdString());
  }
  if (const auto& headers = form->Logic().FilledHeaders()) {
    fields.InReplyTo = headers->InReplyTo;
    fields.References = headers->References;
    fields.Bcc = headers->Bcc;
  }
  return fields;
}

void TDraftKeeper::Save() {
  timer_->stop();
  if (!dirty_ || sent_) return;
  // Cleared before the write, so a change made while it runs marks the draft dirty again.
  dirty_ = false;
  Write(Fields());
}

void TDraftKeeper::Write(std::optional<TComposerFields> fields) {
  if (saving_) {
    // A newer request replaces the waiting one. An empty fields still fills pending_, so a removal
    // is queued too.
    pending_ = std::move(fields);
    return;
  }
  saving_ = true;
  std::shared_ptr<TMailStore> store = store_;
  const std::string folder = folderPath_;
  // Read only when no write is running, so it names the file the last successful write left.
  const std::string previous = draftPath_;
  const bool saving = fields.has_value();
  RunOffGuiThread<std::string>(
      this,
      [store, folder, previous, fields] {
        std::string path;
        if (fields) {
          MakeMaildir(folder);
          path = DeliverToMaildir(folder, DraftMessageText(*fields, ::time(nullptr)), "DS");
        }
        // The new draft is durable before the old one goes.
        if (!previous.empty() && previous != path) ::unlink(previous.c_str());
        store->Update();
        return path;
      },
      [this, saving](TTaskResult<std::string> result) {
        saving_ = false;
        // After a removal this is empty, so the next write has no file to delete. After a failure
        // the old path stays.
        if (result.Value) draftPath_ = *result.Value;
        // What could not be kept is still to keep: the next change or the
        // close tries again.
        if (!result.Value && saving && !sent_) dirty_ = true;
        emit Saved();
        if (pending_) {
          std::optional<TComposerFields> next = std::move(*pending_);
          // Moving the value out leaves pending_ engaged; without the reset the same write would
          // repeat and the keeper would never finish.
          pending_.reset();
          Write(std::move(next));
          return;
        }
        FinishIfDone();
      });
}

void TDraftKeeper::FinishIfDone() {
  // Deferred, because this is reached from the keeper's own callbacks.
  if (closed_ && !saving_ && !pending_) deleteLater();
}
